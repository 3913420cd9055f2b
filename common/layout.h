// The installation root, the data root and the names inside them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorlan {

// Data-root folder names, spelled once so that every program meets in the same folders.
inline constexpr char kConfigFolder[] = "config";
inline constexpr char kLogsFolder[] = "logs";
inline constexpr char kDataFolder[] = "data";

inline constexpr char kServiceModule[] = "QuorlanHollwick";
inline constexpr char kUpdaterModule[] = "QuorlanHollwickUpdater";
inline constexpr char kTrayModule[] = "QuorlanTray";
inline constexpr char kAgentModule[] = "QuorlanCorvel";
inline constexpr char kExeSuffix[] = ".exe";
inline constexpr char kModulesFolder[] = "modules";
inline constexpr char kServiceIniName[] = "QuorlanHollwick.ini";

// The path separator of this platform, as paths of the suite are built as text ("\\" on
// Windows, so that the paths in logs and command lines read as the system writes them).
inline constexpr char kPathDelim = static_cast<char>(std::filesystem::path::preferred_separator);

// The machine's common application data folder with a trailing separator; when the system
// cannot tell, the folder of the running program.
std::string GetCommonAppDataDir();
// The data root below a common application data folder: `common_app_data` +
// "Quorlan/Hollwick/" (with this platform's separator and a trailing one). Every program
// builds the data root with this, so that they all meet in the same folders.
std::string DataRootIn(const std::string& common_app_data);
// DataRootIn(GetCommonAppDataDir()).
std::string GetDataRoot();
// The data-root copy of the supervisor configuration: <data root>config/QuorlanHollwick.ini
// (with this platform's separator).
std::string GetConfigIniPath();
// Folder of the running program with a trailing separator: the installation root.
std::string GetApplicationRoot();
// `path` with a trailing separator added when missing.
std::string IncludeTrailingPathDelimiter(std::string path);

// Creates the data-root folder `folder` (<data root>/config, logs or data) when it is
// missing, and the data root above it: each folder made here gets the suite's access
// (platform/folder_access.h: config for the users of the tray, logs and data for the system
// and administrators only), the folders above the data root the system's default. A folder
// that exists is left as it is. Throws Error "Could not create directory "<folder>"" with
// the system's reason.
void CreateDataRootFolder(const std::filesystem::path& folder);

// Gives the data root, and config, logs and data in it, the suite's access anew (made when
// missing): what the installer does, so that a data root someone else made or changed
// before belongs to the system again. Throws Error with the system's reason.
void ProtectDataRoot(const std::filesystem::path& data_root);

}  // namespace quorlan
