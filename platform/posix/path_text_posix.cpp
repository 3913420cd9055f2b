// Linux: paths are bytes, and our text is UTF-8 bytes.
#include "platform/path_text.h"

namespace quorlan::platform {

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace quorlan::platform
