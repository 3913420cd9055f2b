// An export's CSV file read as the data rows the backend receives, one JSON object a row.
#include "exportagent/csv_row_reader.h"

#include <utility>

#include "exportagent/agent_log.h"
#include "exportagent/row_json.h"

namespace quorlan::exportagent {

namespace {

// Reads the whole file one row at a time (a damaged file throws here, before anything is
// sent) and says when it holds no data row. Returns `file`.
const std::filesystem::path& ReadWhole(const std::filesystem::path& file, AgentLog& log) {
  CsvFile check(file);
  CsvRow row;
  while (check.Next(row)) {
  }
  if (check.rows_read() < 2) log.LogError("CSV file is empty or has no data.");
  return file;
}

}  // namespace

CsvRowReader::CsvRowReader(const std::filesystem::path& file, std::string task_uuid, AgentLog& log)
    : file_(ReadWhole(file, log)), task_uuid_(std::move(task_uuid)), log_(log) {
  CsvRow header;
  if (file_.Next(header)) names_ = MemberNames(std::move(header));
}

bool CsvRowReader::Next(CsvDataRow& row) {
  CsvRow fields;
  if (!file_.Next(fields)) return false;
  ++data_rows_;
  // The header defines the columns: a row with more fields is malformed and not sent, so
  // that it neither changes the other rows nor stops the export.
  if (fields.size() > names_.size()) {
    log_.LogError("CSV data row " + std::to_string(data_rows_) + " has " +
                  std::to_string(fields.size()) + " fields, more than the " +
                  std::to_string(names_.size()) + " columns of the header; the row is not sent.");
    row.json.reset();
    return true;
  }
  row.json = RowJson(names_, fields, task_uuid_);
  return true;
}

bool CsvRowReader::Skip() {
  CsvRow fields;
  if (!file_.Next(fields)) return false;
  ++data_rows_;
  return true;
}

}  // namespace quorlan::exportagent
