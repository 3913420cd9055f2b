// The installation root, the data root and the names inside them.
#include "common/layout.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "platform/app_data.h"
#include "platform/folder_access.h"
#include "platform/path_text.h"

namespace quorlan {

namespace {

// The access of a data-root folder, by its name in any letter case (a path given by hand on
// Windows may spell it "Config").
platform::FolderAccess AccessOf(const std::filesystem::path& folder) {
  return EqualsIgnoreCase(platform::PathToUtf8(folder.filename()), kConfigFolder)
             ? platform::FolderAccess::kShared
             : platform::FolderAccess::kPrivate;
}

// `folder` without a trailing separator, so that its name and parent are the folder's.
std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

std::string NameOf(const std::filesystem::path& folder) {
  return platform::PathToUtf8(folder.filename());
}

}  // namespace

void CreateDataRootFolder(const std::filesystem::path& given) {
  const std::filesystem::path folder = WithoutTrailingSeparator(given);
  // <vendor>/<data root>/<folder>, below the machine's folder; fewer levels where the path
  // is shorter (a folder named by hand).
  std::vector<platform::OwnFolder> chain;
  std::filesystem::path base = folder;
  while (chain.size() < 3 && base.has_filename() && base.has_parent_path() &&
         base.parent_path() != base) {
    chain.insert(chain.begin(), {NameOf(base), chain.empty() ? AccessOf(folder)
                                                             : platform::FolderAccess::kDataRoot});
    base = base.parent_path();
  }
  try {
    platform::SecureOwnFolders(base, chain);
  } catch (const std::exception& failure) {
    throw Error("Could not create directory \"" + platform::PathToUtf8(folder) +
                "\": " + failure.what());
  }
}

std::optional<ConfigWriters> ParseConfigWriters(std::string_view text) {
  if (Trim(text).empty()) return ConfigWriters::kUnchanged;
  if (EqualsIgnoreCase(Trim(text), "users")) return ConfigWriters::kUsers;
  if (EqualsIgnoreCase(Trim(text), "administrators")) return ConfigWriters::kAdministrators;
  return std::nullopt;
}

void ProtectDataRoot(const std::filesystem::path& given, ConfigWriters config_writers) {
  using platform::ExistingFolder;
  using platform::FolderAccess;
  const std::filesystem::path data_root = WithoutTrailingSeparator(given);
  const std::filesystem::path vendor = data_root.parent_path();
  const std::vector<platform::OwnFolder> above = {
      // The vendor's folder may hold other products' folders: checked, and secured only
      // when made here.
      {NameOf(vendor), FolderAccess::kDataRoot, ExistingFolder::kKeep},
      {NameOf(data_root), FolderAccess::kDataRoot, ExistingFolder::kResetFolder}};
  const auto with = [&](platform::OwnFolder folder) {
    std::vector<platform::OwnFolder> chain = above;
    chain.push_back(std::move(folder));
    return chain;
  };
  // Who may change the settings is decided once; an upgrade or repair keeps what the admin
  // chose or restricted since, unless it is given again.
  const platform::OwnFolder config =
      config_writers == ConfigWriters::kAdministrators
          ? platform::OwnFolder{kConfigFolder, FolderAccess::kPrivate, ExistingFolder::kResetTree}
      : config_writers == ConfigWriters::kUsers
          ? platform::OwnFolder{kConfigFolder, FolderAccess::kShared, ExistingFolder::kResetTree}
          : platform::OwnFolder{kConfigFolder, FolderAccess::kShared, ExistingFolder::kKeep};
  platform::SecureOwnFolders(vendor.parent_path(), with(config));
  for (const char* name : {kLogsFolder, kDataFolder}) {
    platform::SecureOwnFolders(vendor.parent_path(),
                               with({name, FolderAccess::kPrivate, ExistingFolder::kResetTree}));
  }
}

std::string IncludeTrailingPathDelimiter(std::string path) {
  if (path.empty() || path.back() != kPathDelim) path += kPathDelim;
  return path;
}

std::string InstallRoot(ProgramPlace place) {
  std::filesystem::path folder = platform::OwnExecutablePath().parent_path();
  // <root>/modules/<name>/<name>.exe
  if (place == ProgramPlace::kModule) folder = folder.parent_path().parent_path();
  return IncludeTrailingPathDelimiter(platform::PathToUtf8(folder));
}

std::string GetCommonAppDataDir(AppDataFallback fallback) {
  if (auto folder = platform::CommonAppDataDir()) {
    return IncludeTrailingPathDelimiter(platform::PathToUtf8(*folder));
  }
  return fallback == AppDataFallback::kProgramFolder ? InstallRoot() : std::string();
}

std::string DataRootIn(const std::string& common_app_data) {
  return IncludeTrailingPathDelimiter(common_app_data) + "Quorlan" + kPathDelim + "Hollwick" +
         kPathDelim;
}

std::string GetDataRoot() { return DataRootIn(GetCommonAppDataDir()); }

std::string DataRootPath(const std::string& common_app_data, std::string_view folder,
                         std::string_view name) {
  std::string path = DataRootIn(common_app_data) + std::string(folder);
  if (!name.empty()) path += kPathDelim + std::string(name);
  return path;
}

std::string ConfigFile(std::string_view name, AppDataFallback fallback) {
  return DataRootPath(GetCommonAppDataDir(fallback), kConfigFolder, name);
}

std::string LogFile(std::string_view name, AppDataFallback fallback) {
  return DataRootPath(GetCommonAppDataDir(fallback), kLogsFolder, name);
}

std::string DataFile(std::string_view name, AppDataFallback fallback) {
  return DataRootPath(GetCommonAppDataDir(fallback), kDataFolder, name);
}

std::string GetConfigIniPath() { return ConfigFile(kServiceIniName); }

}  // namespace quorlan
