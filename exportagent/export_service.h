// The export agent QuorlanCorvel: one object that holds its settings and runs its cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "common/clock.h"
#include "common/event_log.h"
#include "common/http/http_proxy.h"
#include "platform/system_proxy.h"

namespace quorlan {
class TlsSessionCache;
struct HttpOptions;
struct HttpOutcome;
struct HttpRequest;
}

namespace quorlan::exportagent {

// The log file could not be opened or created (another agent process holds it, or its
// folder cannot be written). The agent cannot report anything without its log, so this
// error is never handled by the cycle: it ends the program.
class LogFileError : public Error {
 public:
  using Error::Error;
};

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

// The pause the agent takes when "TaskInterval" holds no valid pause.
inline constexpr std::int32_t kFallbackTaskIntervalMinutes = 60;
// The shortest pause after a cycle that ran no export.
inline constexpr std::chrono::milliseconds kNoExportPause = std::chrono::minutes(1);
// The longest pause whose milliseconds fit a signed 32-bit number.
inline constexpr std::int32_t kMaxTaskIntervalMinutes = 35791;
// Row requests under way at once ("UploadConnections"): 1 sends one row after the other.
inline constexpr std::int32_t kMaxUploadConnections = 16;

// Where the agent finds its proxy setting; production takes the defaults.
struct ProxySources {
  // The installation root's QuorlanHollwick.ini; empty: the one two folders above the
  // agent's own folder (<root>/modules/QuorlanCorvel/QuorlanCorvel.exe).
  std::filesystem::path root_ini;
  // The machine's setting, asked for when that file names no proxy.
  std::function<std::optional<platform::SystemProxySetting>()> system = platform::SystemProxy;
};

// Runs the endless export cycle: reload Corvel.ini, check the log size, run the users and
// the computers export (script, newest CSV, upload), pause for the interval.
class TQorVODurazadeService {
 public:
  // `clock` paces the cycle and stamps the next run; it must outlive the object.
  explicit TQorVODurazadeService(Clock& clock = RealClock(), ProxySources proxy_sources = {});
  ~TQorVODurazadeService();
  TQorVODurazadeService(const TQorVODurazadeService&) = delete;
  TQorVODurazadeService& operator=(const TQorVODurazadeService&) = delete;

  // Start-up, then the cycle until the settings cannot be loaded (or, in tests, until the
  // cycle limit is reached). Returns when Corvel.ini is missing. Throws LogFileError when
  // the log cannot be written, ConfigurationError when Corvel.ini cannot be read or written.
  void Execute();

  // AppVersion := the fixed file version of the running executable, "0.0.0.0" when it
  // cannot be read.
  void GetAppFileVersion();
  // Creates the log writer (append mode, no identification) and its folder. A failure is
  // reported on standard output ("Error initializing logger: ").
  void InitializeLogger(const std::string& FileName);
  // Deletes the log when it is larger than 10 MiB and leaves the writer closed until the
  // next line; reports on standard output only.
  void CheckLogFileSize(const std::string& FileName);

  // Reads Corvel.ini into the configuration fields; generates and writes back missing task
  // UUIDs. Throws ConfigurationMissingError "Konfigurationsdatei nicht gefunden: <path>"
  // when the file is missing, or the INI object's error.
  void LoadSettings();
  // Script paths, data folders and API URLs; prints "paths loaded".
  void LoadPaths();
  // A new random UUID: 36 upper-case characters, 8-4-4-4-12, no braces.
  static std::string CreateGuidString();
  // The common application data folder with a trailing separator, or "" when unknown.
  std::string GetProgramDataPath();
  std::string GetIniFilePath();
  std::string GetLogFilePath();
  // <folder of the running executable>/scripts/<Name>
  std::string GetScriptPath(const std::string& Name);
  // <program data>/Quorlan/Hollwick/data/Corvel/<Name>/
  std::string GetDataDir(const std::string& Name);

  // Runs "powershell.exe -ExecutionPolicy Bypass -File <ScriptPath> -SearchScope "<scope>"
  // 2>&1" and waits for it. True when it ran and ended with exit code 0. Output receives
  // its standard output (standard error is read and dropped), or "Exception: <message>".
  bool RunPowerShellScript(const std::string& ScriptPath, std::string& Output);
  // The newest file (not folder) of Dir by its last-write time in 2-second steps; the first
  // listed wins a tie. "" when the folder is missing or holds no file.
  std::string GetLatestCsvInDir(const std::string& Dir);

  // Uploads the CSV file: started report, one PUT per data row, finished report with the
  // counts. True when the started report succeeded and at least one data row was accepted
  // with a 2xx status. A file that cannot be read or a repeated column name throws.
  bool CsvToJsonAndSend(const std::string& FilePath, const std::string& Url,
                        const std::string& TaskUuid, const std::string& TaskName);
  std::string GenerateStartStatusJson(const std::string& TaskUuid, const std::string& TaskName);
  // Also sets NextRun (now + TaskIntervalInMinutes) and NextRunFormatted.
  std::string GenerateTaskFinishedStatusJson(const std::string& TaskUuid,
                                             std::int32_t DatasetsProcessed,
                                             std::int32_t DatasetsFailed);
  // PUT of a status report; true for a 2xx reply. A request that cannot be sent is false
  // without a log line.
  bool SendTaskStatusToApi(const std::string& Url, const std::string& JsonData);
  // PUT of a data row; true for a 2xx reply; failures logged (never the credential).
  bool SendJsonToApi(const std::string& JsonData, const std::string& Url);

  // Configuration and state, in the order of the description.
  std::string Username;
  std::string Password;  // usable, unprotected form
  std::string LatestUsersCsv;
  std::string TenantUuid;
  std::string LatestComputersCsv;
  std::string UsersCsvDir;
  std::string UsersScriptPath;
  std::string ComputersCsvDir;
  std::string ComputersScriptPath;
  std::string ApiUrl;
  std::string UsersApiUrl;
  std::string ComputersApiUrl;
  std::string TaskStatusApiUrl;
  std::string UserTaskUuid;
  std::string ComputerTaskUuid;
  std::string NextRunFormatted;
  std::string UserTaskName;
  std::string ComputerTaskName;
  std::string ADSearchScope;
  std::string AppVersion;
  std::string LogFileName;
  std::string ClientName;
  std::chrono::system_clock::time_point NextRun{};
  std::int32_t TenantId = 0;
  std::int32_t TaskIntervalInMinutes = 0;
  std::int32_t TaskIntervalInMiliseconds = 0;
  std::unique_ptr<TEventLog> EventLogger;
  bool UsersTransferEnabled = false;
  bool ComputersTransferEnabled = false;
  // Row requests under way at once, 1 to kMaxUploadConnections ("Param"/"UploadConnections",
  // 1 when missing or invalid). With 1 every row waits for the reply of the one before; with
  // more, each row is still its own request on its own connection, and the finished report
  // follows the last row's reply.
  std::int32_t UploadConnections = 1;

  // Tests end Execute after this many cycles (each with its pause); 0 runs without end.
  void SetCycleLimitForTesting(int cycles) { cycle_limit_ = cycles; }
  // Whether requests resume the TLS sessions of earlier ones (on by default); the benchmark
  // measures both ways.
  void SetTlsSessionCacheEnabled(bool enabled) { tls_session_cache_enabled_ = enabled; }

 private:
  struct Reply {
    long status = 0;
    std::string reason;
  };

  // One cycle's guarded steps after the settings: paths, proxy, log size, the two exports.
  void RunCycleSteps();
  // Chooses the proxy of this cycle's requests and logs it.
  void LoadProxySettings();
  void UsersExport();
  void ComputersExport();
  // Deletes every CSV file of Dir other than Latest, the file the export has taken.
  void SupersedeOlderCsvFiles(const std::string& Dir, const std::string& Latest);
  // The PUT request of every report and row; throws when it cannot be sent or answered.
  Reply Put(const std::string& Url, const std::string& JsonData);
  HttpRequest PutRequest(const std::string& Url, const std::string& JsonData) const;
  HttpOptions RequestOptions(const std::string& Url);
  // What SendJsonToApi makes of a row's reply or error: true for 2xx, else logged and false.
  bool JudgeRowOutcome(const std::string& JsonData, const HttpOutcome& outcome);
  // Header lines as the "Headers: " log entry shows them (no credential).
  std::string LoggedHeaderLines() const;

  // Writes a log line; a log that cannot be opened becomes LogFileError.
  void LogDebug(const std::string& message);
  void LogError(const std::string& message);
  void Log(TEventType type, const std::string& message);

  Clock& clock_;
  ProxySources proxy_sources_;
  // The proxy of this cycle's requests.
  ProxySettings proxy_;
  int cycle_limit_ = 0;
  bool tls_session_cache_enabled_ = true;
  // The line that no export is enabled was written since the last cycle with an export.
  bool no_export_reported_ = false;
  // The invalid "UploadConnections" text last reported, so that it is said once.
  std::optional<std::string> refused_upload_connections_;
  // TLS sessions of this run, resumed by every later request to the same server.
  std::unique_ptr<TlsSessionCache> tls_sessions_;
};

}  // namespace quorlan::exportagent
