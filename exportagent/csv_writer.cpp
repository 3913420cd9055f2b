// Writes CSV rows in the dialect the export scripts' Export-Csv writes and the agent reads.
#include "exportagent/csv_writer.h"

namespace quorlan::exportagent {

void CsvWriter::WriteRow(const std::vector<std::string>& fields) {
  line_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line_.push_back(',');
    line_.push_back('"');
    for (const char c : fields[i]) {
      if (c == '"') line_.push_back('"');
      line_.push_back(c);
    }
    line_.push_back('"');
  }
  line_ += "\r\n";
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

}  // namespace quorlan::exportagent
