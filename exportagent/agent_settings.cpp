// The export agent's settings: Corvel.ini, its task identifiers, the proxy, and the agent's
// paths and API addresses.
#include "exportagent/agent_settings.h"

#include <filesystem>
#include <iostream>
#include <random>

#include "base/text.h"
#include "common/http/proxy_config.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "exportagent/agent_log.h"
#include "exportagent/directory/directory_settings.h"
#include "platform/app_data.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

// Gathers what one agent cycle needs from Corvel.ini, the installation's root ini and the system
// proxy, and derives paths and API addresses from it. The free functions build locations;
// AgentSettings holds the values read. LoadSettings must run before LoadPaths, because the
// addresses are joined onto the ApiUrl it reads. LoadProxySettings depends on neither and takes
// its sources from the constructor. Loading also writes: missing task identifiers are created and
// put into Corvel.ini, and values out of range are logged and replaced.
std::filesystem::path InstallationRootIni() {
  return platform::PathFromUtf8(InstallRoot(ProgramPlace::kModule) + kServiceIniName);
}

// The log is held by reference, so it must outlive this object.
AgentSettings::AgentSettings(AgentLog& log, ProxySources proxy_sources)
    : log_(log), proxy_sources_(std::move(proxy_sources)) {}

std::string GetProgramDataPath() { return GetCommonAppDataDir(AppDataFallback::kNone); }

std::string GetIniFilePath() { return ConfigFile(corvel_ini::kFileName, AppDataFallback::kNone); }

std::string GetLogFilePath() { return LogFile("Corvel.log", AppDataFallback::kNone); }

// Looks beside the executable, not in the current directory, so the result does not depend on
// where the agent was started.
std::string GetScriptPath(const std::string& Name) {
  return IncludeTrailingPathDelimiter(
             platform::PathToUtf8(platform::OwnExecutablePath().parent_path())) +
         "scripts" + kPathDelim + Name;
}

// The result ends with a path delimiter, so a file name can be appended directly.
std::string GetDataDir(const std::string& Name) {
  return DataFile(std::string("Corvel") + kPathDelim + Name + kPathDelim, AppDataFallback::kNone);
}

// Draws 16 random bytes and formats them as 36 characters, upper-case hex without braces.
std::string AgentSettings::CreateGuidString() {
  std::random_device random;
  unsigned char bytes[16];
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() & 0xFF);
  // Only the high half is fixed: 0xA7 becomes 0x47, so the third group starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4, random
  // Keeps the low six bits: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text += StringPrintf("%02X", static_cast<unsigned>(bytes[i]));
  }
  return text;
}

void AgentSettings::LoadSettings() {
  const std::string path = GetIniFilePath();
  const std::filesystem::path file = platform::PathFromUtf8(path);
  // Comes before the existence check, so the folder is there even when the missing file ends the
  // load.
  CreateDataRootFolder(file.parent_path());
  if (!std::filesystem::exists(file)) {
    throw ConfigurationMissingError("Konfigurationsdatei nicht gefunden: " + path);
  }

  IniFile ini(file);
  if (const auto ignored = IgnoredDirectorySectionLine(ini, RootIniPath())) {
    log_.LogError(*ignored);
  }
  Username = ReadSetting(ini, corvel_ini::kUsername);
  Password = ReadSetting(ini, corvel_ini::kPassword);
  TenantId = ReadIntegerSetting(ini, corvel_ini::kTenantId);
  TenantUuid = ReadSetting(ini, corvel_ini::kTenantUuid);
  ApiUrl = ReadSetting(ini, corvel_ini::kApiUrl);
  ADSearchScope = ReadSetting(ini, corvel_ini::kAdSearchScope);

  TaskIntervalInMinutes = ReadIntegerSetting(ini, corvel_ini::kTaskInterval);
  // Judged on the file's own text, so a number out of range, such as -5, still counts as a number
  // although the minutes are replaced below.
  TaskIntervalIsNumber = ParseInt32(ini.ReadString(corvel_ini::kTaskInterval, "")).has_value();
  if (TaskIntervalInMinutes < 0 || TaskIntervalInMinutes > kMaxTaskIntervalMinutes) {
    // Below 0 there is no pause to take, above the limit the milliseconds overflow; both
    // would make the agent cycle without pause.
    log_.LogError(StringPrintf(
        "TaskInterval %d is outside 0 to %d minutes; pausing %d minutes instead.",
        TaskIntervalInMinutes, kMaxTaskIntervalMinutes, corvel_ini::kTaskIntervalWhenOutOfRange));
    TaskIntervalInMinutes = corvel_ini::kTaskIntervalWhenOutOfRange;
  }
  // Must follow the range check, which keeps the product from overflowing; 15 minutes give 900000.
  TaskIntervalInMiliseconds = TaskIntervalInMinutes * 60 * 1000;

  // Set afresh on each load, so a value removed from the file does not linger from the previous
  // cycle.
  UploadConnections = 1;
  const std::string connections(Trim(ReadSetting(ini, corvel_ini::kUploadConnections)));
  if (!connections.empty()) {
    const std::optional<std::int32_t> value = ParseInt32(connections);
    if (value && *value >= 1 && *value <= kMaxUploadConnections) {
      UploadConnections = *value;
      // Forgetting the refused text lets the same mistake be reported again if it returns after a
      // valid value.
      refused_upload_connections_.reset();
    } else if (refused_upload_connections_ != connections) {
      // Said once, not every cycle: the value stays wrong until someone edits the file.
      log_.LogError(StringPrintf(
          "UploadConnections %s is not a number from 1 to %d; sending one row after the other.",
          connections.c_str(), kMaxUploadConnections));
      // Compared as text: "abc" is logged once, and a change to "0" is logged anew.
      refused_upload_connections_ = connections;
    }
  } else {
    refused_upload_connections_.reset();
  }

  UsersTransferEnabled = ReadBoolSetting(ini, corvel_ini::kUsersTransferEnabled);
  ComputersTransferEnabled = ReadBoolSetting(ini, corvel_ini::kComputersTransferEnabled);
  ClientName = ReadSetting(ini, corvel_ini::kClientName);
  UserTaskName = ClientName + " " + "Benutzer";

  UserTaskUuid = ReadSetting(ini, corvel_ini::kUserTaskUuid);
  if (UserTaskUuid.empty()) {
    UserTaskUuid = CreateGuidString();
    // Stored so that the next load finds this identifier instead of creating another for the same
    // task.
    ini.WriteString(corvel_ini::kUserTaskUuid, UserTaskUuid);
  }
  ComputerTaskName = ClientName + " " + "Geräte";
  ComputerTaskUuid = ReadSetting(ini, corvel_ini::kComputerTaskUuid);
  if (ComputerTaskUuid.empty()) {
    ComputerTaskUuid = CreateGuidString();
    ini.WriteString(corvel_ini::kComputerTaskUuid, ComputerTaskUuid);
  }
}

// Needs ApiUrl from LoadSettings; it is joined unchanged, and the appended part brings its own
// leading slash.
void AgentSettings::LoadPaths() {
  UsersScriptPath = GetScriptPath("users.ps1");
  ComputersScriptPath = GetScriptPath("computers.ps1");
  // The exports are written, read and deleted below data: it must be the suite's own
  // folder, not a link or another user's folder in its place.
  CreateDataRootFolder(platform::PathFromUtf8(DataFile("", AppDataFallback::kNone)));
  UsersCsvDir = GetDataDir("users");
  ComputersCsvDir = GetDataDir("computers");
  UsersApiUrl = ApiUrl + "/hollwick/users?fields=EDIT_TIME";
  ComputersApiUrl = ApiUrl + "/hollwick/computers?fields=EDIT_TIME";
  TaskStatusApiUrl = ApiUrl + "/hollwick/tasks?fields=EDIT_TIME";
  std::cout << "paths loaded" << std::endl;
}

// A root ini given to the constructor wins; an empty path means the installation's own.
std::filesystem::path AgentSettings::RootIniPath() const {
  return proxy_sources_.root_ini.empty() ? InstallationRootIni() : proxy_sources_.root_ini;
}

void AgentSettings::LoadProxySettings() {
  // Read anew every cycle, as Corvel.ini is, so a change needs no restart.
  const ProxyChoice choice = ChooseProxy(IniFile(RootIniPath()), proxy_sources_.system());
  // Assigned before logging, so the choice is already in place if writing the line throws
  // LogFileError.
  proxy_ = choice.settings;
  const std::string line = ProxyLogLineEnglish(choice);
  if (!line.empty()) log_.LogDebug(line);
}

}  // namespace quorlan::exportagent
