// The installation root, the data root and the names inside them.
#pragma once

#include <filesystem>
#include <optional>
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

// What a path of the data root begins with when the system cannot name the machine's common
// application data folder. Each program keeps the place its description gives it.
enum class AppDataFallback {
  // The running program's folder: the service's data root then lies in the installation root.
  kProgramFolder,
  // Nothing: the export agent's and the settings windows' paths then begin with a separator,
  // below the root of the current drive.
  kNone,
};

// The machine's common application data folder with a trailing separator; when the system
// cannot tell, what `fallback` says.
std::string GetCommonAppDataDir(AppDataFallback fallback = AppDataFallback::kProgramFolder);
// The data root below a common application data folder: `common_app_data` +
// "Quorlan/Hollwick/" (with this platform's separator and a trailing one). Every program
// builds the data root with this, so that they all meet in the same folders.
std::string DataRootIn(const std::string& common_app_data);
// DataRootIn(GetCommonAppDataDir()).
std::string GetDataRoot();
// <data root>`folder`/`name` below `common_app_data`, with this platform's separator; the
// folder alone when `name` is empty. A separator is added after `common_app_data` when it has
// none, so "" gives a path below the root of the current drive.
std::string DataRootPath(const std::string& common_app_data, std::string_view folder,
                         std::string_view name);
// A file of the data root's config, logs or data folder (DataRootPath below
// GetCommonAppDataDir(fallback)).
std::string ConfigFile(std::string_view name,
                       AppDataFallback fallback = AppDataFallback::kProgramFolder);
std::string LogFile(std::string_view name,
                    AppDataFallback fallback = AppDataFallback::kProgramFolder);
std::string DataFile(std::string_view name,
                     AppDataFallback fallback = AppDataFallback::kProgramFolder);
// The data-root copy of the supervisor configuration: ConfigFile("QuorlanHollwick.ini").
std::string GetConfigIniPath();

// Where a program of the suite lies in the installation root.
enum class ProgramPlace {
  kRoot,    // in the root itself: the service and the updater
  kModule,  // a module, in <root>/modules/<name>/: the export agent
};
// The installation root with a trailing separator, found from the running program's folder
// and its `place`.
std::string InstallRoot(ProgramPlace place = ProgramPlace::kRoot);
// `path` with a trailing separator added when missing.
std::string IncludeTrailingPathDelimiter(std::string path);

// Makes the data-root folder `folder` (<data root>/config, logs or data) when it is missing,
// and the data root and the folder above it: each folder made here gets the suite's access
// (platform/folder_access.h: config for the users of the tray, logs and data for the system
// and administrators only). A folder that exists is left as it is, once checked: a link in
// the place of one of these folders, or a folder another user owns, is refused; a program
// without administrative rights makes none of them below the machine's folder. Throws Error
// "Could not create directory "<folder>"" with the reason.
void CreateDataRootFolder(const std::filesystem::path& folder);

// Who may change the files in config (the tray's settings), as the installer chooses it.
enum class ConfigWriters {
  kUnchanged,       // the local group Users when config is made now; else left as it is
  kUsers,           // the local group Users (the tray runs as the user and saves there)
  kAdministrators,  // administrators only
};
// "" (unchanged), "users" or "administrators", in any letter case; nullopt for anything else.
std::optional<ConfigWriters> ParseConfigWriters(std::string_view text);

// Gives the data root, and logs and data in it, the suite's access anew (made when missing,
// as the folder above the data root), and config as `config_writers` says: what the installer
// does, so that a data root an earlier version made or left open belongs to the system
// again. A link or a folder another user owns in the chain is refused, never secured in
// place. Throws Error with the reason.
void ProtectDataRoot(const std::filesystem::path& data_root,
                     ConfigWriters config_writers = ConfigWriters::kUnchanged);

}  // namespace quorlan
