// Writes CSV rows in the dialect the export scripts' Export-Csv writes and the agent reads.
#pragma once

#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace quorlan::exportagent {

// Every field in double quotes (a double quote inside doubled), fields separated by ",",
// rows ended by CR LF. Line breaks and separators inside a value stay data. The caller writes
// the UTF-8 byte-order mark (kUtf8Bom) first, as Export-Csv -Encoding UTF8 does.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  // False once the stream has failed (with this row or before); error() then says why.
  bool WriteRow(const std::vector<std::string>& fields);
  // Hands what the stream holds to the system; false when that failed.
  bool Flush();
  // The system's reason for the first failed write ("No space left on device"); empty when
  // the stream failed without one.
  const std::error_code& error() const { return error_; }

 private:
  // Takes the system's reason of a write that has just failed.
  void NoteFailure();

  std::ostream& out_;
  std::string line_;
  std::error_code error_;
};

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

}  // namespace quorlan::exportagent
