// The export agent's service object: start-up, the cycle, the one export routine and the
// upload of a file, with the other work handed to the parts that own it.
#include "exportagent/export_service.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/text.h"
#include "common/layout.h"
#include "common/run_state.h"
#include "exportagent/csv_row_reader.h"
#include "exportagent/json_writer.h"
#include "platform/app_data.h"
#include "platform/file_version.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quorlan::exportagent {

TQorVODurazadeService::TQorVODurazadeService(Clock& clock, ProxySources proxy_sources,
                                             TlsResumption tls_resumption)
    : clock_(clock),
      settings_(log_, std::move(proxy_sources)),
      script_(log_),
      tls_resumption_(tls_resumption),
      state_(clock) {}

TQorVODurazadeService::~TQorVODurazadeService() = default;

void TQorVODurazadeService::Execute() {
  StartUp();
  while (const std::optional<std::chrono::milliseconds> pause = RunCycle()) {
    clock_.Sleep(*pause);
  }
}

void TQorVODurazadeService::StartUp() {
  LogFileName = GetLogFilePath();
  GetAppFileVersion();
  InitializeLogger(LogFileName);
  uploader_ = std::make_unique<RowUploader>(settings_, AppVersion, log_, clock_, tls_resumption_);
  log_.LogDebug("Starting VODurazade version :" + AppVersion);
  uploader_->ReportFailedRowsTo(&state_);
  std::filesystem::path state_file;
  try {
    state_file = platform::PathFromUtf8(StateFile(kAgentStateName, AppDataFallback::kNone));
  } catch (const std::exception& error) {
    // Without a place for it the agent works as it would without a state file.
    std::cerr << "QuorlanCorvel: no state file: " << error.what() << std::endl;
  }
  if (!state_file.empty()) state_.Started(state_file, AppVersion, platform::CurrentProcessId());
}

std::optional<std::chrono::milliseconds> TQorVODurazadeService::RunCycle() {
  try {
    LoadSettings();
  } catch (const LogFileError&) {
    throw;
  } catch (const ConfigurationMissingError& error) {
    log_.LogError(std::string("Configuration loading failed: ") + error.what());
    state_.Ending();
    return std::nullopt;
  } catch (const std::exception& error) {
    // A configuration that is there but cannot be read or written back is a fault the
    // admin must see: the program ends with a non-zero exit code and says why.
    log_.LogError(std::string("Configuration loading failed: ") + error.what());
    state_.Ending();
    throw ConfigurationError(error.what());
  }
  state_.SettingsRead(settings_.UsersTransferEnabled, settings_.ComputersTransferEnabled,
                      settings_.TaskIntervalIsNumber
                          ? std::optional<std::int32_t>(settings_.TaskIntervalInMinutes)
                          : std::nullopt);
  try {
    RunCycleSteps();
  } catch (const LogFileError& error) {
    // The agent ends: the export under way ends with it.
    state_.ExportFailed(error.what());
    state_.Ending();
    throw;
  } catch (const std::exception& error) {
    const std::string line = std::string("Devices Export Failed. Error: ") + error.what();
    log_.LogError(line);
    state_.ExportFailed(line);
  }
  std::chrono::milliseconds pause(settings_.TaskIntervalInMiliseconds);
  if (!settings_.UsersTransferEnabled && !settings_.ComputersTransferEnabled) {
    // A cycle without an export is over at once; without a floor it would reread the
    // configuration as fast as the machine allows.
    pause = std::max(pause, kNoExportPause);
    if (!no_export_reported_) {
      log_.LogDebug(
          "No export is enabled in Corvel.ini (UsersTransferEnabled and "
          "ComputersTransferEnabled); the agent rereads it every minute at the least.");
      no_export_reported_ = true;
    }
  } else {
    no_export_reported_ = false;
  }
  state_.PauseBegins(pause);
  return pause;
}

void TQorVODurazadeService::RunCycleSteps() {
  LoadPaths();
  settings_.LoadProxySettings();
  CheckLogFileSize(LogFileName);
  if (settings_.UsersTransferEnabled) RunExport(ExportTarget::kUsers);
  if (settings_.ComputersTransferEnabled) RunExport(ExportTarget::kComputers);
}

namespace {

// The log texts of one export, which differ in more than a word.
struct ExportTexts {
  const char* starting;
  const char* failed;  // followed by the reason
  const char* searching;
  const char* succeeded;
};

constexpr ExportTexts kUsersTexts{
    "Starting Users Export. Running PowerShell script...", "Users Export Failed. ",
    "Searching for the generated CSV file for the users...",
    "Users Export Succeeded. Users CSV data sent to API successfully."};
constexpr ExportTexts kComputersTexts{
    "Starting Devices Export. Running PowerShell script...", "Devices Export Failed. ",
    "Searching for the latest generated CSV file for the devices",
    "Devices Export Succeeded. Devices CSV data sent to API successfully."};

}  // namespace

void TQorVODurazadeService::RunExport(ExportTarget target) {
  const bool users = target == ExportTarget::kUsers;
  const ExportTexts& texts = users ? kUsersTexts : kComputersTexts;
  const std::string& script = users ? settings_.UsersScriptPath : settings_.ComputersScriptPath;
  const std::string& dir = users ? settings_.UsersCsvDir : settings_.ComputersCsvDir;
  const std::string& url = users ? settings_.UsersApiUrl : settings_.ComputersApiUrl;
  const std::string& task_uuid = users ? settings_.UserTaskUuid : settings_.ComputerTaskUuid;
  const std::string& task_name = users ? settings_.UserTaskName : settings_.ComputerTaskName;
  std::string& latest = users ? LatestUsersCsv : LatestComputersCsv;

  // The state hears of each failure with the text the log got.
  auto fail = [&](const std::string& line) {
    log_.LogError(line);
    state_.ExportFailed(line);
  };
  log_.LogDebug(texts.starting);
  state_.ExportStarted(users ? AgentState::Export::kUsers : AgentState::Export::kComputers);
  std::string Output;
  if (!RunPowerShellScript(script, Output)) {
    fail(std::string(texts.failed) + "PowerShell execution failed. Error: " + Output);
    return;
  }
  log_.LogDebug("PowerShell succeeded. Output: " + Output);
  log_.LogDebug(texts.searching);
  latest = GetLatestCsvInDir(dir);
  if (latest.empty()) {
    fail(std::string(texts.failed) + "No CSV files found in " + dir);
    return;
  }
  state_.FileChosen(latest);
  script_.SupersedeOlderCsvFiles(dir, latest);
  if (!CsvToJsonAndSend(latest, url, task_uuid, task_name)) {
    fail(std::string(texts.failed) + "No data sent to API.");
    return;
  }
  log_.LogDebug(texts.succeeded);
  std::error_code error;
  if (std::filesystem::remove(platform::PathFromUtf8(latest), error)) {
    log_.LogDebug("CSV file deleted: " + latest);
  } else {
    log_.LogError("Failed to delete CSV file: " + latest);
  }
  state_.ExportSucceeded();
}

void TQorVODurazadeService::GetAppFileVersion() {
  AppVersion = "0.0.0.0";
  try {
    const auto parts = platform::FixedFileVersion(platform::OwnExecutablePath());
    AppVersion = StringPrintf("%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  } catch (const std::exception&) {
    // Without a readable version record the agent reports "0.0.0.0".
  }
}

void TQorVODurazadeService::InitializeLogger(const std::string& FileName) {
  log_.InitializeLogger(FileName);
}

void TQorVODurazadeService::CheckLogFileSize([[maybe_unused]] const std::string& FileName) {
  log_.CheckLogFileSize();
}

void TQorVODurazadeService::LoadSettings() { settings_.LoadSettings(); }

void TQorVODurazadeService::LoadPaths() { settings_.LoadPaths(); }

std::string TQorVODurazadeService::CreateGuidString() { return AgentSettings::CreateGuidString(); }

std::string TQorVODurazadeService::GetProgramDataPath() {
  return exportagent::GetProgramDataPath();
}

std::string TQorVODurazadeService::GetIniFilePath() { return exportagent::GetIniFilePath(); }

std::string TQorVODurazadeService::GetLogFilePath() { return exportagent::GetLogFilePath(); }

std::string TQorVODurazadeService::GetScriptPath(const std::string& Name) {
  return exportagent::GetScriptPath(Name);
}

std::string TQorVODurazadeService::GetDataDir(const std::string& Name) {
  return exportagent::GetDataDir(Name);
}

bool TQorVODurazadeService::RunPowerShellScript(const std::string& ScriptPath,
                                                std::string& Output) {
  return script_.RunPowerShellScript(ScriptPath, settings_.ADSearchScope, Output);
}

std::string TQorVODurazadeService::GetLatestCsvInDir(const std::string& Dir) {
  return script_.GetLatestCsvInDir(Dir);
}

bool TQorVODurazadeService::CsvToJsonAndSend(const std::string& FilePath, const std::string& Url,
                                             const std::string& TaskUuid,
                                             const std::string& TaskName) {
  const std::string started = GenerateStartStatusJson(TaskUuid, TaskName);
  // The whole file is read before anything is sent; then the rows go out as they are read.
  CsvRowReader rows(platform::PathFromUtf8(FilePath), TaskUuid, log_);
  if (!SendTaskStatusToApi(settings_.TaskStatusApiUrl, started)) {
    log_.LogError("Failed to send Task started status to API, data sending stopped");
    return false;
  }
  log_.LogDebug("Sending exported data to API ...");
  const RowCounts counts = uploader().SendRows(rows, Url);
  state_.RowsCounted(counts.rows, counts.failed);
  const bool finished =
      SendTaskStatusToApi(settings_.TaskStatusApiUrl,
                          GenerateTaskFinishedStatusJson(TaskUuid, counts.rows, counts.failed));
  state_.FinishedReportSent(finished);
  // Rows that were never tried, or rows that got no answer while the finished report did not
  // get through either: the backend holds part of the file and does not know it, so the export
  // failed and its file stays for a later cycle. Where the backend answered every row, or took
  // the finished report with the counts, it knows what it has.
  if (counts.not_tried > 0) return false;
  if (counts.unanswered > 0 && !finished) return false;
  // Only rows the backend accepted count as sent: when every row was refused the export
  // failed, and its file stays for a later cycle.
  return counts.accepted;
}

std::string TQorVODurazadeService::GenerateStartStatusJson(const std::string& TaskUuid,
                                                           const std::string& TaskName) {
  JsonObject json;
  json.Add("TASK_NAME", TaskName);
  json.Add("TASK_UUID", TaskUuid);
  json.Add("STATUS_ID", 1);
  return json.ToString();
}

std::string TQorVODurazadeService::GenerateTaskFinishedStatusJson(const std::string& TaskUuid,
                                                                  std::int32_t DatasetsProcessed,
                                                                  std::int32_t DatasetsFailed) {
  NextRun = clock_.Now() + std::chrono::minutes(settings_.TaskIntervalInMinutes);
  const auto local = platform::ToLocalDateTime(NextRun);
  NextRunFormatted = StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                                  local.day, local.hour, local.minute, local.second);
  JsonObject json;
  json.Add("TASK_UUID", TaskUuid);
  json.Add("STATUS_ID", 4);
  json.Add("PROCESSED_RECORDS_ALL", DatasetsProcessed);
  json.Add("PROCESSED_RECORDS_ERRORS", DatasetsFailed);
  json.Add("NEXT_RUN", NextRunFormatted);
  return json.ToString();
}

bool TQorVODurazadeService::SendTaskStatusToApi(const std::string& Url,
                                                const std::string& JsonData) {
  return uploader().SendTaskStatusToApi(Url, JsonData);
}

bool TQorVODurazadeService::SendJsonToApi(const std::string& JsonData, const std::string& Url) {
  return uploader().SendJsonToApi(JsonData, Url);
}

RowUploader& TQorVODurazadeService::uploader() {
  if (!uploader_) {
    uploader_ = std::make_unique<RowUploader>(settings_, AppVersion, log_, clock_, tls_resumption_);
  }
  return *uploader_;
}

}  // namespace quorlan::exportagent
