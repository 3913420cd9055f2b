// Where the settings windows find their INI files, and the checks they share.
#include "tray/settings_file.h"

#include <fstream>
#include <system_error>

#include "common/layout.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quorlan {

std::string GetProgramDataPath() {
  return platform::PathFromUtf8(GetCommonAppDataDir(AppDataFallback::kNone)).string();
}

std::string SettingsIniPath(const std::string& program_data, const std::string& file_name) {
  return DataRootPath(program_data, kConfigFolder, file_name);
}

namespace {

// The save writes a new file beside the old one and renames it over it, so it needs to
// create files in the folder, whatever the file itself allows.
bool CanCreateFileBeside(const std::filesystem::path& path) {
  const std::filesystem::path probe =
      path.parent_path() / ("." + path.filename().string() + ".write-check-" +
                            std::to_string(platform::CurrentProcessId()));
  std::ofstream file(probe, std::ios::out | std::ios::binary);
  if (!file.is_open()) return false;
  file.close();
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return true;
}

}  // namespace

bool IsIniFileWritable(const std::filesystem::path& path) {
  try {
    // The data root's folders are the installation's: a user's tray makes none of them
    // (CreateDataRootFolder refuses below the machine's folder), it only checks them.
    CreateDataRootFolder(path.parent_path());
    // Append mode creates a missing file and never truncates one that appeared meanwhile.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
    if (!file.is_open()) return false;
    file.close();
    return !file.fail() && CanCreateFileBeside(path);
  } catch (...) {
    return false;
  }
}

}  // namespace quorlan
