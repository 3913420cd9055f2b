// Writes CSV rows in the dialect the export scripts' Export-Csv writes and the agent reads.
#include "exportagent/csv_writer.h"

#include <cerrno>

namespace quorlan::exportagent {

bool CsvWriter::WriteRow(const std::vector<std::string>& fields) {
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
  if (!out_) return false;
  // The stream keeps no reason of its own; the C library's error number holds it right after
  // the write that failed. Code that ran before (a directory library between two rows) may
  // have left one there that means nothing.
  errno = 0;
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  if (!out_) NoteFailure();
  return static_cast<bool>(out_);
}

bool CsvWriter::Flush() {
  if (!out_) return false;
  errno = 0;
  out_.flush();
  if (!out_) NoteFailure();
  return static_cast<bool>(out_);
}

void CsvWriter::NoteFailure() {
  const int code = errno;
  if (!error_ && code != 0) error_ = std::error_code(code, std::generic_category());
}

}  // namespace quorlan::exportagent
