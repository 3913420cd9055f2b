// The installation root, the data root and the names inside them.
#include "common/layout.h"

#include "platform/app_data.h"
#include "platform/path_text.h"

namespace quorlan {

std::string IncludeTrailingPathDelimiter(std::string path) {
  if (path.empty() || path.back() != kPathDelim) path += kPathDelim;
  return path;
}

std::string GetApplicationRoot() {
  return IncludeTrailingPathDelimiter(
      platform::PathToUtf8(platform::OwnExecutablePath().parent_path()));
}

std::string GetCommonAppDataDir() {
  if (auto folder = platform::CommonAppDataDir()) {
    return IncludeTrailingPathDelimiter(platform::PathToUtf8(*folder));
  }
  return GetApplicationRoot();
}

std::string GetDataRoot() {
  return GetCommonAppDataDir() + "Quorlan" + kPathDelim + "Hollwick" + kPathDelim;
}

std::string GetConfigIniPath() {
  return GetDataRoot() + kConfigFolder + kPathDelim + kServiceIniName;
}

bool IsSafeModuleName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!safe) return false;
  }
  return true;
}

}  // namespace quorlan
