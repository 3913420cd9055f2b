// Linux: the shared data folder and the path of the running executable.
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "platform/app_data.h"

namespace quorlan::platform {

namespace {

// The kernel marks the link of an executable whose file was removed or replaced (as an
// update does) with this suffix; the program's path is still the one without it.
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

std::optional<std::filesystem::path> CommonAppDataDir() {
  // The same variable names this folder on Windows; tests and the demo point it elsewhere.
  const char* value = std::getenv("PROGRAMDATA");
  if (value != nullptr && value[0] != '\0') return std::filesystem::path(value);
  return std::filesystem::path("/var/lib");
}

std::filesystem::path OwnExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Error("Cannot determine the path of the running program: " + error.message());
  }
  std::string text = path.string();
  if (text.size() > kDeletedSuffix.size() && text.ends_with(kDeletedSuffix) &&
      !std::filesystem::exists(path, error)) {
    text.resize(text.size() - kDeletedSuffix.size());
  }
  return std::filesystem::path(text);
}

}  // namespace quorlan::platform
