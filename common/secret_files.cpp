// Files that hold a secret, and whether others may read them.
#include "common/secret_files.h"

#include "base/text.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "platform/files.h"

namespace quorlan {

namespace {

// The passwords the installation root's copy holds.
constexpr const IniSetting* kInstallationRootSecrets[] = {&hollwick_ini::kProxyPassword,
                                                          &hollwick_ini::kDirectoryBindPassword};

}  // namespace

bool SecretFileIsExposed(const std::filesystem::path& path) {
  if (!platform::ReadableByOthers(path)) return false;
  try {
    const IniFile ini(path);
    for (const IniSetting* setting : kInstallationRootSecrets) {
      if (!Trim(ini.ReadString(*setting, "")).empty()) return true;
    }
  } catch (const std::exception&) {
    // Unreadable for us: nothing we could tell about it.
  }
  return false;
}

}  // namespace quorlan
