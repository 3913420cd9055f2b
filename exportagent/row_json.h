// A CSV export's rows as the JSON objects the backend receives.
#pragma once

#include <string>

#include "exportagent/csv_reader.h"

namespace quorlan::exportagent {

// The member names for a CSV header: the column names with the byte order mark taken off the
// first and the letters a to z raised.
CsvRow MemberNames(CsvRow header);

// One data row's object: the fields under their member names, in column order, then
// "TASK_UUID". `row` has at most as many fields as `names` (the reader pads short rows).
// Throws quorlan::Error for a member name given twice (see JsonObject::Add).
std::string RowJson(const CsvRow& names, const CsvRow& row, const std::string& task_uuid);

}  // namespace quorlan::exportagent
