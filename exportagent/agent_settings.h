// The export agent's settings: Corvel.ini, its task identifiers, the proxy, and the agent's
// paths and API addresses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "common/http/http_proxy.h"
#include "platform/system_proxy.h"

namespace quorlan::exportagent {

class AgentLog;

// Corvel.ini is missing: the agent ends as an agent without configuration (exit code 0).
class ConfigurationMissingError : public Error {
 public:
  using Error::Error;
};

// Corvel.ini exists but cannot be read or written (a folder in its place, a read-only
// folder or a full disk when a task UUID is written back): the agent cannot work and ends
// with a non-zero exit code.
class ConfigurationError : public Error {
 public:
  using Error::Error;
};

// The longest pause whose milliseconds fit a signed 32-bit number.
inline constexpr std::int32_t kMaxTaskIntervalMinutes = 35791;
// Row requests under way at once ("UploadConnections"): 1 sends one row after the other.
inline constexpr std::int32_t kMaxUploadConnections = 16;

// The installation root's QuorlanHollwick.ini as the running agent, a module, finds it
// (InstallRoot). Only admins can write it.
std::filesystem::path InstallationRootIni();

// The agent's paths, the same for its cycle and for its export mode.
// The common application data folder with a trailing separator, or "" when unknown: the
// config, log and data paths then begin with a separator, below the current drive's root.
std::string GetProgramDataPath();
// <program data>/Quorlan/Hollwick/config/Corvel.ini
std::string GetIniFilePath();
// <program data>/Quorlan/Hollwick/logs/Corvel.log
std::string GetLogFilePath();
// <folder of the running executable>/scripts/<Name>
std::string GetScriptPath(const std::string& Name);
// <program data>/Quorlan/Hollwick/data/Corvel/<Name>/
std::string GetDataDir(const std::string& Name);

// Where the agent finds its proxy setting; production takes the defaults.
struct ProxySources {
  // The installation root's QuorlanHollwick.ini; empty: InstallationRootIni(). The cycle's
  // line about Corvel.ini's ignored section "Directory" names it too.
  std::filesystem::path root_ini;
  // The machine's setting, asked for when that file names no proxy.
  std::function<std::optional<platform::SystemProxySetting>()> system = platform::SystemProxy;
};

// Reads Corvel.ini and the proxy setting anew for every cycle and holds what they say, with
// the paths and addresses built from them. The values keep the names the agent's
// description gives them.
class AgentSettings {
 public:
  // `log` takes the lines about refused values; it must outlive the object.
  explicit AgentSettings(AgentLog& log, ProxySources proxy_sources = {});

  // Reads Corvel.ini into the configuration values; generates and writes back missing task
  // UUIDs. Its section "Directory" steers nothing (every user of the tray may write the file):
  // when it has one, an Error line names the file where it belongs, every cycle. Throws
  // ConfigurationMissingError "Konfigurationsdatei nicht gefunden: <path>" when the file is
  // missing, or the INI object's error.
  void LoadSettings();
  // Script paths, data folders and API URLs; prints "paths loaded".
  void LoadPaths();
  // Chooses the proxy of this cycle's requests (the installation root's QuorlanHollwick.ini,
  // else the machine's setting) and logs it.
  void LoadProxySettings();
  const ProxySettings& proxy() const { return proxy_; }
  // The installation root's QuorlanHollwick.ini this agent reads.
  std::filesystem::path RootIniPath() const;

  // A new random UUID: 36 upper-case characters, 8-4-4-4-12, no braces.
  static std::string CreateGuidString();

  // Corvel.ini's values (LoadSettings).
  std::string Username;
  std::string Password;  // usable, unprotected form
  std::string TenantUuid;
  std::string ApiUrl;
  std::string UserTaskUuid;
  std::string ComputerTaskUuid;
  std::string UserTaskName;
  std::string ComputerTaskName;
  std::string ADSearchScope;
  std::string ClientName;
  std::int32_t TenantId = 0;
  std::int32_t TaskIntervalInMinutes = 0;
  std::int32_t TaskIntervalInMiliseconds = 0;
  // "TaskInterval" was a whole number (also one outside the range the agent waits); false when
  // it was missing, empty or no number, which the agent reads as 0.
  bool TaskIntervalIsNumber = false;
  bool UsersTransferEnabled = false;
  bool ComputersTransferEnabled = false;
  // Row requests under way at once, 1 to kMaxUploadConnections ("Param"/"UploadConnections",
  // 1 when missing or invalid). With 1 every row waits for the reply of the one before; with
  // more, each row is still its own request on its own connection, and the finished report
  // follows the last row's reply.
  std::int32_t UploadConnections = 1;

  // Paths and addresses (LoadPaths).
  std::string UsersCsvDir;
  std::string UsersScriptPath;
  std::string ComputersCsvDir;
  std::string ComputersScriptPath;
  std::string UsersApiUrl;
  std::string ComputersApiUrl;
  std::string TaskStatusApiUrl;

 private:
  AgentLog& log_;
  ProxySources proxy_sources_;
  // The proxy of this cycle's requests.
  ProxySettings proxy_;
  // The invalid "UploadConnections" text last reported, so that it is said once.
  std::optional<std::string> refused_upload_connections_;
};

}  // namespace quorlan::exportagent
