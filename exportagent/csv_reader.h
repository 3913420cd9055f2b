// Reads the CSV files that the export scripts write, one row at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorlan::exportagent {

using CsvRow = std::vector<std::string>;
using CsvTable = std::vector<CsvRow>;

// Text that is no whole CSV file (it ends inside a quoted field).
class CsvDamagedError : public Error {
 public:
  using Error::Error;
};

// Splits CSV bytes into rows of fields as they come, holding one row and one buffer at a time.
//
// "," separates fields, the double quote quotes them. CR LF, a lone LF and a lone CR each
// end a row; a line end at the very end of the text starts no further row, and a line end
// right after another gives a row with one empty field. Inside quotes, separators and line
// ends are data, two quotes stand for one, and every line end is stored as CR LF. A quote
// inside an unquoted field starts a quoted part of the same field. Blanks are kept. The
// first row (the header) defines the columns: a shorter row is padded with empty fields to
// its length, a longer row keeps all its fields (the header is not widened). Bytes are not
// converted: a byte order mark stays in the first field.
class CsvReader {
 public:
  // Fills `buffer` with up to `size` bytes and returns how many; 0 at the end of the text.
  // A read error is an exception, which leaves Next unchanged.
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

  explicit CsvReader(Source source);

  // The next row into `row`; false after the last one. Throws CsvDamagedError ("it ends
  // inside a quoted field") when the text ends inside a quoted field: the row in progress
  // is then no row at all.
  bool Next(CsvRow& row);
  // Rows returned so far, the header included.
  std::size_t rows_read() const { return rows_read_; }

 private:
  // The next byte, or -1 at the end of the text.
  int Get();
  int Peek();
  bool Fill();

  Source source_;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  bool at_end_ = false;
  std::size_t width_ = 0;  // fields of the header
  std::size_t rows_read_ = 0;
};

// A CSV file read row by row. The file is opened for reading while other processes may go
// on reading and writing it.
class CsvFile {
 public:
  // Throws quorlan::Error "Unable to open file "<path>": <reason>" when it cannot be opened.
  explicit CsvFile(const std::filesystem::path& path);
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // As CsvReader::Next. Throws quorlan::Error "Unable to read file "<path>": <reason>" on a
  // read error and CsvDamagedError "The CSV file "<path>" is damaged and is not sent: <what>"
  // when it ends inside a quoted field.
  bool Next(CsvRow& row);
  std::size_t rows_read() const { return reader_.rows_read(); }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
  CsvReader reader_;
};

// Every row of CSV text (tests and small texts). Throws CsvDamagedError as CsvReader.
CsvTable ParseCsv(std::string_view text);

// Every row of a CSV file, with the errors of CsvFile.
CsvTable ReadCsvFile(const std::filesystem::path& path);

}  // namespace quorlan::exportagent
