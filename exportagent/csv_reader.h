// Reads the CSV files that the export scripts write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlan::exportagent {

using CsvRow = std::vector<std::string>;
using CsvTable = std::vector<CsvRow>;

// Text that is no whole CSV file (it ends inside a quoted field).
class CsvDamagedError : public Error {
 public:
  using Error::Error;
};

// Splits CSV text into rows of fields.
//
// "," separates fields, the double quote quotes them. CR LF, a lone LF and a lone CR each
// end a row; a line end at the very end of the text starts no further row, and a line end
// right after another gives a row with one empty field. Inside quotes, separators and line
// ends are data, two quotes stand for one, and every line end is stored as CR LF. A quote
// inside an unquoted field starts a quoted part of the same field. Blanks are kept. The
// first row (the header) defines the columns: a shorter row is padded with empty fields to
// its length, a longer row keeps all its fields (the header is not widened). Bytes are not
// converted: a byte order mark stays in the first field. Throws CsvDamagedError when the
// text ends inside a quoted field.
CsvTable ParseCsv(std::string_view text);

// Reads the whole file (other processes may go on reading and writing it) and parses it.
// Throws quorlan::Error "Unable to open file "<path>": <reason>" when it cannot be read, and
// CsvDamagedError "The CSV file "<path>" is damaged and is not sent: <what>" when it ends
// inside a quoted field.
CsvTable ReadCsvFile(const std::filesystem::path& path);

}  // namespace quorlan::exportagent
