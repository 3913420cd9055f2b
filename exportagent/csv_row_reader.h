// An export's CSV file read as the data rows the backend receives, one JSON object a row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "exportagent/csv_reader.h"

namespace quorlan::exportagent {

class AgentLog;

// One data row of the file.
struct CsvDataRow {
  // The row object's JSON text; nullopt for a row with more fields than the header, which
  // is not sent (and was logged).
  std::optional<std::string> json;
};

// Reads the file twice: once whole when constructed, so that a damaged file sends nothing
// and whether it holds a data row is said before anything is sent, then row by row, holding
// one row at a time.
class CsvRowReader {
 public:
  // Reads the whole file and its header; logs "CSV file is empty or has no data." when it
  // holds no data row. Throws quorlan::Error when the file cannot be opened or read, and
  // CsvDamagedError for a damaged file. `log` must outlive the object.
  CsvRowReader(const std::filesystem::path& file, std::string task_uuid, AgentLog& log);

  // The next data row, false at the end. A row object whose member names repeat throws the
  // duplicate-member error (see JsonObject::Add).
  bool Next(CsvDataRow& row);
  // Passes over the next data row without making or judging its object (a row that will not
  // be sent); false at the end.
  bool Skip();
  // The data rows read so far, the malformed ones included.
  std::int32_t data_rows() const { return data_rows_; }

 private:
  CsvFile file_;
  std::string task_uuid_;
  AgentLog& log_;
  CsvRow names_;  // the member names of the header's columns
  std::int32_t data_rows_ = 0;
};

}  // namespace quorlan::exportagent
