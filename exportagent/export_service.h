// The export agent QuorlanCorvel: the service object that runs its cycle, a coordinator of the
// agent's parts (log, settings, script run, CSV rows, row upload).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "exportagent/agent_log.h"
#include "exportagent/agent_settings.h"
#include "exportagent/agent_state.h"
#include "exportagent/export_script.h"
#include "exportagent/row_uploader.h"

namespace quorlan::exportagent {

// The shortest pause after a cycle that ran no export.
inline constexpr std::chrono::milliseconds kNoExportPause = std::chrono::minutes(1);

// The agent's two exports; they differ in their script, folder, URL, task and log texts.
enum class ExportTarget { kUsers, kComputers };

// Runs the endless export cycle: reload Corvel.ini, check the log size, run the users and
// the computers export (script, newest CSV, upload), pause for the interval. It holds the
// cycle and the upload of a file; the rest is done by the part that owns it: AgentLog
// (agent_log.h), AgentSettings (agent_settings.h), ExportScript (export_script.h),
// CsvRowReader (csv_row_reader.h) and RowUploader (row_uploader.h). The paths are free
// functions (agent_settings.h), which the export mode uses too. What each export did last goes
// into the agent's state file (AgentState, agent_state.h) as it happens.
class TQorVODurazadeService {
 public:
  // `clock` paces the cycle and stamps the next run; it must outlive the object.
  // `tls_resumption` is the uploader's (the benchmark measures full handshakes too).
  explicit TQorVODurazadeService(Clock& clock = RealClock(), ProxySources proxy_sources = {},
                                 TlsResumption tls_resumption = TlsResumption::kResume);
  ~TQorVODurazadeService();
  TQorVODurazadeService(const TQorVODurazadeService&) = delete;
  TQorVODurazadeService& operator=(const TQorVODurazadeService&) = delete;

  // StartUp, then RunCycle and its pause until RunCycle ends the agent. Returns when
  // Corvel.ini is missing. Throws LogFileError when the log cannot be written,
  // ConfigurationError when Corvel.ini cannot be read or written.
  void Execute();
  // Start-up: the log file name, the version, the log, the uploader with the TLS library,
  // the start line, the state file.
  void StartUp();
  // One cycle: the settings, then the paths, the proxy, the log size and the enabled exports,
  // an error of the exports logged. Returns the pause to take before the next cycle, or
  // nullopt when Corvel.ini is missing (logged; the agent ends). Throws as Execute.
  std::optional<std::chrono::milliseconds> RunCycle();

  // AppVersion := the fixed file version of the running executable, "0.0.0.0" when it
  // cannot be read.
  void GetAppFileVersion();
  // As AgentLog.
  void InitializeLogger(const std::string& FileName);
  // The writer was set up on FileName at start-up: AgentLog::CheckLogFileSize.
  void CheckLogFileSize(const std::string& FileName);

  // As AgentSettings.
  void LoadSettings();
  void LoadPaths();
  static std::string CreateGuidString();
  std::string GetProgramDataPath();
  std::string GetIniFilePath();
  std::string GetLogFilePath();
  std::string GetScriptPath(const std::string& Name);
  std::string GetDataDir(const std::string& Name);

  // As ExportScript, with the configured search scope.
  bool RunPowerShellScript(const std::string& ScriptPath, std::string& Output);
  std::string GetLatestCsvInDir(const std::string& Dir);

  // Uploads the CSV file: started report, one PUT per data row, finished report with the
  // counts. True when the started report succeeded and at least one data row was accepted
  // with a 2xx status, unless a dead connection ended the rows early (RowUploader) or rows
  // got no answer and the finished report did not get through either. A file that cannot be
  // read or a repeated column name throws.
  bool CsvToJsonAndSend(const std::string& FilePath, const std::string& Url,
                        const std::string& TaskUuid, const std::string& TaskName);
  std::string GenerateStartStatusJson(const std::string& TaskUuid, const std::string& TaskName);
  // Also sets NextRun (now + TaskIntervalInMinutes) and NextRunFormatted.
  std::string GenerateTaskFinishedStatusJson(const std::string& TaskUuid,
                                             std::int32_t DatasetsProcessed,
                                             std::int32_t DatasetsFailed);
  // As RowUploader.
  bool SendTaskStatusToApi(const std::string& Url, const std::string& JsonData);
  bool SendJsonToApi(const std::string& JsonData, const std::string& Url);

  // The parts: Corvel.ini's values and paths (Username, UsersApiUrl, ...), and the log
  // (EventLogger).
  AgentSettings& settings() { return settings_; }
  AgentLog& log() { return log_; }

  // The cycle's own state: the files it chose, the next run it reported, the version and the
  // log file it started with.
  std::string LatestUsersCsv;
  std::string LatestComputersCsv;
  std::string NextRunFormatted;
  std::string AppVersion;
  std::string LogFileName;
  std::chrono::system_clock::time_point NextRun{};

 private:
  // One cycle's guarded steps after the settings: paths, proxy, log size, the two exports.
  void RunCycleSteps();
  // The users or the computers export: script, newest CSV, upload, deletion of the file.
  void RunExport(ExportTarget target);
  // The uploader, made at start-up with AppVersion; made at the first request when start-up
  // did not run (a test or the benchmark that sets AppVersion itself).
  RowUploader& uploader();

  Clock& clock_;
  AgentLog log_;
  AgentSettings settings_;
  ExportScript script_;
  const TlsResumption tls_resumption_;
  std::unique_ptr<RowUploader> uploader_;
  AgentState state_;
  // The line that no export is enabled was written since the last cycle with an export.
  bool no_export_reported_ = false;
};

}  // namespace quorlan::exportagent
