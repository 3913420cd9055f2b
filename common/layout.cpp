// The installation root, the data root and the names inside them.
#include "common/layout.h"

#include "base/error.h"
#include "base/text.h"
#include "platform/app_data.h"
#include "platform/folder_access.h"
#include "platform/path_text.h"

namespace quorlan {

namespace {

// The access of a data-root folder, by its name (any letter case: the service and the
// agent spell them differently on Windows).
platform::FolderAccess AccessOf(const std::filesystem::path& folder) {
  return EqualsIgnoreCase(platform::PathToUtf8(folder.filename()), kConfigFolder)
             ? platform::FolderAccess::kShared
             : platform::FolderAccess::kPrivate;
}

// `folder` without a trailing separator, so that its name and parent are the folder's.
std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

void CreateDataRootFolder(const std::filesystem::path& given) {
  const std::filesystem::path folder = WithoutTrailingSeparator(given);
  const std::filesystem::path data_root = folder.parent_path();
  try {
    if (!data_root.empty()) {
      if (data_root.has_parent_path() && data_root.parent_path() != data_root) {
        std::filesystem::create_directories(data_root.parent_path());
      }
      platform::CreateFolderWithAccess(data_root, platform::FolderAccess::kDataRoot);
    }
    platform::CreateFolderWithAccess(folder, AccessOf(folder));
  } catch (const std::exception& failure) {
    throw Error("Could not create directory \"" + platform::PathToUtf8(folder) + "\": " +
                failure.what());
  }
}

void ProtectDataRoot(const std::filesystem::path& given) {
  const std::filesystem::path data_root = WithoutTrailingSeparator(given);
  if (data_root.has_parent_path()) std::filesystem::create_directories(data_root.parent_path());
  if (!platform::CreateFolderWithAccess(data_root, platform::FolderAccess::kDataRoot)) {
    platform::ResetFolderAccess(data_root, platform::FolderAccess::kDataRoot);
  }
  for (const char* name : {kConfigFolder, kLogsFolder, kDataFolder}) {
    const std::filesystem::path folder = data_root / name;
    if (!platform::CreateFolderWithAccess(folder, AccessOf(folder))) {
      platform::ResetFolderAccess(folder, AccessOf(folder));
    }
  }
}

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

std::string DataRootIn(const std::string& common_app_data) {
  return IncludeTrailingPathDelimiter(common_app_data) + "Quorlan" + kPathDelim + "Hollwick" +
         kPathDelim;
}

std::string GetDataRoot() { return DataRootIn(GetCommonAppDataDir()); }

std::string GetConfigIniPath() {
  return GetDataRoot() + kConfigFolder + kPathDelim + kServiceIniName;
}


}  // namespace quorlan
