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
#include "exportagent/directory_settings.h"
#include "platform/app_data.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

std::filesystem::path InstallationRootIni() {
  return platform::OwnExecutablePath().parent_path().parent_path().parent_path() / kServiceIniName;
}

AgentSettings::AgentSettings(AgentLog& log, ProxySources proxy_sources)
    : log_(log), proxy_sources_(std::move(proxy_sources)) {}

std::string AgentSettings::GetProgramDataPath() const {
  const auto folder = platform::CommonAppDataDir();
  if (!folder) return "";
  return IncludeTrailingPathDelimiter(platform::PathToUtf8(*folder));
}

std::string AgentSettings::GetIniFilePath() const {
  return DataRootIn(GetProgramDataPath()) + kConfigFolder + kPathDelim + corvel_ini::kFileName;
}

std::string AgentSettings::GetLogFilePath() const {
  return DataRootIn(GetProgramDataPath()) + kLogsFolder + kPathDelim + "Corvel.log";
}

std::string AgentSettings::GetScriptPath(const std::string& Name) const {
  return IncludeTrailingPathDelimiter(
             platform::PathToUtf8(platform::OwnExecutablePath().parent_path())) +
         "scripts" + kPathDelim + Name;
}

std::string AgentSettings::GetDataDir(const std::string& Name) const {
  return DataRootIn(GetProgramDataPath()) + kDataFolder + kPathDelim + "Corvel" + kPathDelim +
         Name + kPathDelim;
}

std::string AgentSettings::CreateGuidString() {
  std::random_device random;
  unsigned char bytes[16];
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() & 0xFF);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4, random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text += StringPrintf("%02X", static_cast<unsigned>(bytes[i]));
  }
  return text;
}

void AgentSettings::LoadSettings() {
  const std::string path = GetIniFilePath();
  const std::filesystem::path file = platform::PathFromUtf8(path);
  CreateDataRootFolder(file.parent_path());
  if (!std::filesystem::exists(file)) {
    throw ConfigurationMissingError("Konfigurationsdatei nicht gefunden: " + path);
  }

  IniFile ini(file);
  if (const auto ignored = IgnoredDirectorySectionLine(ini, RootIniPath())) {
    log_.LogError(*ignored);
  }
  Username = ini.ReadString(corvel_ini::kUsername, "");
  const std::string stored_password = ini.ReadString(corvel_ini::kPassword, "");
  // Files written before passwords were protected hold the password as it stands.
  Password = platform::Unprotect(stored_password).value_or(stored_password);
  TenantId = ini.ReadInteger(corvel_ini::kTenantId, 0);
  TenantUuid = ini.ReadString(corvel_ini::kTenantUuid, "");
  ApiUrl = ini.ReadString(corvel_ini::kApiUrl, "");
  ADSearchScope = ini.ReadString(corvel_ini::kAdSearchScope, "");

  TaskIntervalInMinutes = ini.ReadInteger(corvel_ini::kTaskInterval, 0);
  if (TaskIntervalInMinutes < 0 || TaskIntervalInMinutes > kMaxTaskIntervalMinutes) {
    // Below 0 there is no pause to take, above the limit the milliseconds overflow; both
    // would make the agent cycle without pause. Take the settings window's default.
    log_.LogError(
        StringPrintf("TaskInterval %d is outside 0 to %d minutes; pausing %d minutes instead.",
                     TaskIntervalInMinutes, kMaxTaskIntervalMinutes, kFallbackTaskIntervalMinutes));
    TaskIntervalInMinutes = kFallbackTaskIntervalMinutes;
  }
  TaskIntervalInMiliseconds = TaskIntervalInMinutes * 60 * 1000;

  UploadConnections = 1;
  const std::string connections(Trim(ini.ReadString(corvel_ini::kUploadConnections, "")));
  if (!connections.empty()) {
    const std::optional<std::int32_t> value = ParseInt32(connections);
    if (value && *value >= 1 && *value <= kMaxUploadConnections) {
      UploadConnections = *value;
      refused_upload_connections_.reset();
    } else if (refused_upload_connections_ != connections) {
      // Said once, not every cycle: the value stays wrong until someone edits the file.
      log_.LogError(StringPrintf(
          "UploadConnections %s is not a number from 1 to %d; sending one row after the other.",
          connections.c_str(), kMaxUploadConnections));
      refused_upload_connections_ = connections;
    }
  } else {
    refused_upload_connections_.reset();
  }

  UsersTransferEnabled = ini.ReadBool(corvel_ini::kUsersTransferEnabled, false);
  ComputersTransferEnabled = ini.ReadBool(corvel_ini::kComputersTransferEnabled, false);
  ClientName = ini.ReadString(corvel_ini::kClientName, "");
  UserTaskName = ClientName + " " + "Benutzer";

  UserTaskUuid = ini.ReadString(corvel_ini::kUserTaskUuid, "");
  if (UserTaskUuid.empty()) {
    UserTaskUuid = CreateGuidString();
    ini.WriteString(corvel_ini::kUserTaskUuid, UserTaskUuid);
  }
  ComputerTaskName = ClientName + " " + "Geräte";
  ComputerTaskUuid = ini.ReadString(corvel_ini::kComputerTaskUuid, "");
  if (ComputerTaskUuid.empty()) {
    ComputerTaskUuid = CreateGuidString();
    ini.WriteString(corvel_ini::kComputerTaskUuid, ComputerTaskUuid);
  }
}

void AgentSettings::LoadPaths() {
  UsersScriptPath = GetScriptPath("users.ps1");
  ComputersScriptPath = GetScriptPath("computers.ps1");
  // The exports are written, read and deleted below data: it must be the suite's own
  // folder, not a link or another user's folder in its place.
  CreateDataRootFolder(platform::PathFromUtf8(DataRootIn(GetProgramDataPath()) + kDataFolder));
  UsersCsvDir = GetDataDir("users");
  ComputersCsvDir = GetDataDir("computers");
  UsersApiUrl = ApiUrl + "/hollwick/users?fields=EDIT_TIME";
  ComputersApiUrl = ApiUrl + "/hollwick/computers?fields=EDIT_TIME";
  TaskStatusApiUrl = ApiUrl + "/hollwick/tasks?fields=EDIT_TIME";
  std::cout << "paths loaded" << std::endl;
}

std::filesystem::path AgentSettings::RootIniPath() const {
  return proxy_sources_.root_ini.empty() ? InstallationRootIni() : proxy_sources_.root_ini;
}

void AgentSettings::LoadProxySettings() {
  // Read anew every cycle, as Corvel.ini is, so a change needs no restart.
  const ProxyChoice choice = ChooseProxy(IniFile(RootIniPath()), proxy_sources_.system());
  proxy_ = choice.settings;
  const std::string line = ProxyLogLineEnglish(choice);
  if (!line.empty()) log_.LogDebug(line);
}

}  // namespace quorlan::exportagent
