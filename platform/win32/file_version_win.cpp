// Windows: version resources (stub).
#include "common/error.h"
#include "platform/file_version.h"

namespace quorlan::platform {
std::string FileVersionString(const std::filesystem::path&) {
  throw Error("FileVersionString: not yet on Windows");
}
std::array<std::uint16_t, 4> FixedFileVersion(const std::filesystem::path&) {
  throw Error("FixedFileVersion: not yet on Windows");
}
}  // namespace quorlan::platform
