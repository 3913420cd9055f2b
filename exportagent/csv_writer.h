// Writes CSV rows in the dialect the export scripts' Export-Csv writes and the agent reads.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quorlan::exportagent {

// Every field in double quotes (a double quote inside doubled), fields separated by ",",
// rows ended by CR LF. Line breaks and separators inside a value stay data. The caller writes
// the UTF-8 byte-order mark (kUtf8Bom) first, as Export-Csv -Encoding UTF8 does.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void WriteRow(const std::vector<std::string>& fields);

 private:
  std::ostream& out_;
  std::string line_;
};

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

}  // namespace quorlan::exportagent
