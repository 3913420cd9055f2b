// Corvel.ini, the task identifiers, and the agent's paths and API addresses.
#include <filesystem>
#include <iostream>
#include <random>

#include "base/text.h"
#include "common/ini_file.h"
#include "common/layout.h"
#include "exportagent/export_service.h"
#include "platform/app_data.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

// Works out where the agent keeps its files and turns the INI file into the fields that the rest
// of the service reads. The configuration, log and data paths all hang below the machine-wide
// application data folder, while scripts are looked up beside the executable. LoadSettings has to
// run before LoadPaths, because the API addresses are built from the ApiUrl it reads. Loading can
// also write: a task identifier that is still empty is generated and stored in the same file.
std::string TQorVODurazadeService::GetProgramDataPath() {
  const auto folder = platform::CommonAppDataDir();
  if (!folder) return "";
  return IncludeTrailingPathDelimiter(platform::PathToUtf8(*folder));
}

std::string TQorVODurazadeService::GetIniFilePath() {
  return DataRootIn(GetProgramDataPath()) + kConfigFolder +
         kPathDelim + "Corvel.ini";
}

std::string TQorVODurazadeService::GetLogFilePath() {
  return DataRootIn(GetProgramDataPath()) + kLogsFolder +
         kPathDelim + "Corvel.log";
}

// Resolved from the executable's own folder, so the current working directory has no influence on
// which script is found.
std::string TQorVODurazadeService::GetScriptPath(const std::string& Name) {
  return IncludeTrailingPathDelimiter(
             platform::PathToUtf8(platform::OwnExecutablePath().parent_path())) +
         "scripts" + kPathDelim + Name;
}

// The result ends in a delimiter, so a file name can be appended directly.
std::string TQorVODurazadeService::GetDataDir(const std::string& Name) {
  return DataRootIn(GetProgramDataPath()) + kDataFolder +
         kPathDelim + "Corvel" + kPathDelim + Name + kPathDelim;
}

// Hyphens go in before bytes 4, 6, 8 and 10, which gives upper-case hex digits grouped 8-4-4-4-12,
// without braces.
std::string TQorVODurazadeService::CreateGuidString() {
  std::random_device random;
  unsigned char bytes[16];
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() & 0xFF);
  // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4, random
  // Keeps the low six bits, so 0xFF becomes 0xBF and this group starts with 8, 9, A or B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text += StringPrintf("%02X", static_cast<unsigned>(bytes[i]));
  }
  return text;
}

void TQorVODurazadeService::LoadSettings() {
  const std::string path = GetIniFilePath();
  const std::filesystem::path file = platform::PathFromUtf8(path);
  CreateDataRootFolder(file.parent_path());
  // No field has been assigned yet, so a missing file leaves the previously loaded settings as
  // they were.
  if (!std::filesystem::exists(file)) {
    throw ConfigurationMissingError("Konfigurationsdatei nicht gefunden: " + path);
  }

  IniFile ini(file);
  Username = ini.ReadString("Auth", "Username", "");
  const std::string stored_password = ini.ReadString("Auth", "Password", "");
  // Files written before passwords were protected hold the password as it stands.
  Password = platform::Unprotect(stored_password).value_or(stored_password);
  TenantId = ini.ReadInteger("Auth", "x-tenant-id", 0);
  TenantUuid = ini.ReadString("Auth", "x-tenant-uuid", "");
  ApiUrl = ini.ReadString("Auth", "api-url", "");
  ADSearchScope = ini.ReadString("Param", "ADSearchScope", "");

  // A missing key reads as 0, which passes the range check and is kept.
  TaskIntervalInMinutes = ini.ReadInteger("Param", "TaskInterval", 0);
  if (TaskIntervalInMinutes < 0 || TaskIntervalInMinutes > kMaxTaskIntervalMinutes) {
    // Below 0 there is no pause to take, above the limit the milliseconds overflow; both
    // would make the agent cycle without pause. Take the settings window's default.
    LogError(StringPrintf("TaskInterval %d is outside 0 to %d minutes; pausing %d minutes instead.",
                          TaskIntervalInMinutes, kMaxTaskIntervalMinutes,
                          kFallbackTaskIntervalMinutes));
    TaskIntervalInMinutes = kFallbackTaskIntervalMinutes;
  }
  // Must stay behind the range check, which bounds the product; 15 minutes give 900000.
  TaskIntervalInMiliseconds = TaskIntervalInMinutes * 60 * 1000;

  // Set first so that a missing, blank or refused entry ends up as one connection.
  UploadConnections = 1;
  const std::string connections(Trim(ini.ReadString("Param", "UploadConnections", "")));
  if (!connections.empty()) {
    const std::optional<std::int32_t> value = ParseInt32(connections);
    if (value && *value >= 1 && *value <= kMaxUploadConnections) {
      UploadConnections = *value;
      // Forgetting the refused text means the same bad value is logged again if it returns after a
      // good one.
      refused_upload_connections_.reset();
    } else if (refused_upload_connections_ != connections) {
      // Said once, not every cycle: the value stays wrong until someone edits the file.
      LogError(StringPrintf("UploadConnections %s is not a number from 1 to %d; sending one row "
                            "after the other.",
                            connections.c_str(), kMaxUploadConnections));
      // Holds the text, not a flag: "abc" is logged once, and a later change to "0" is logged
      // anew.
      refused_upload_connections_ = connections;
    }
  } else {
    refused_upload_connections_.reset();
  }

  UsersTransferEnabled = ini.ReadBool("Param", "UsersTransferEnabled", false);
  ComputersTransferEnabled = ini.ReadBool("Param", "ComputersTransferEnabled", false);
  ClientName = ini.ReadString("Param", "ClientName", "");
  // Needs ClientName from the line before; an empty one leaves a name with a leading space.
  UserTaskName = ClientName + " " + "Benutzer";

  UserTaskUuid = ini.ReadString("Param", "UserTaskUuid", "");
  if (UserTaskUuid.empty()) {
    UserTaskUuid = CreateGuidString();
    // Stored at once so that the next load reads this identifier back instead of generating
    // another.
    ini.WriteString("Param", "UserTaskUuid", UserTaskUuid);
  }
  ComputerTaskName = ClientName + " " + "Geräte";
  ComputerTaskUuid = ini.ReadString("Param", "ComputerTaskUuid", "");
  // Handled apart from the user task, so clearing one key in the file renews only that identifier.
  if (ComputerTaskUuid.empty()) {
    ComputerTaskUuid = CreateGuidString();
    ini.WriteString("Param", "ComputerTaskUuid", ComputerTaskUuid);
  }
}

// Reads no file itself; after a reload that changes ApiUrl, the addresses stay old until this runs
// again.
void TQorVODurazadeService::LoadPaths() {
  UsersScriptPath = GetScriptPath("users.ps1");
  ComputersScriptPath = GetScriptPath("computers.ps1");
  UsersCsvDir = GetDataDir("users");
  ComputersCsvDir = GetDataDir("computers");
  UsersApiUrl = ApiUrl + "/hollwick/users?fields=EDIT_TIME";
  ComputersApiUrl = ApiUrl + "/hollwick/computers?fields=EDIT_TIME";
  TaskStatusApiUrl = ApiUrl + "/hollwick/tasks?fields=EDIT_TIME";
  std::cout << "paths loaded" << std::endl;
}

}  // namespace quorlan::exportagent
