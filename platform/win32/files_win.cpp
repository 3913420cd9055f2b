// Windows: atomic file replacement and the locked log file (stub).
#include "common/error.h"
#include "platform/files.h"

namespace quorlan::platform {
void WriteFileAtomically(const std::filesystem::path&, std::string_view) {
  throw Error("WriteFileAtomically: not yet on Windows");
}
void CopyFileAtomically(const std::filesystem::path&, const std::filesystem::path&) {
  throw Error("CopyFileAtomically: not yet on Windows");
}
ExclusiveWriteFile::~ExclusiveWriteFile() { Close(); }
std::string ExclusiveWriteFile::Open(const std::filesystem::path&, bool) { return "not yet"; }
bool ExclusiveWriteFile::Write(std::string_view) { return false; }
void ExclusiveWriteFile::Close() {}
}  // namespace quorlan::platform
