// The export agent's start-up, its cycle, the two exports and its log.
#include "exportagent/export_service.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/http/http_client.h"
#include "common/text.h"
#include "platform/app_data.h"
#include "platform/file_version.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

TQorVODurazadeService::TQorVODurazadeService(Clock& clock) : clock_(clock) {}

TQorVODurazadeService::~TQorVODurazadeService() = default;

void TQorVODurazadeService::Execute() {
  LogFileName = GetLogFilePath();
  GetAppFileVersion();
  InitializeLogger(LogFileName);
  // The TLS library is set up once, with the session cache of this run; a failure shows
  // later as requests that cannot be sent.
  try {
    tls_sessions_ = std::make_unique<TlsSessionCache>();
  } catch (const std::exception&) {
  }
  LogDebug("Starting VODurazade version :" + AppVersion);

  for (int cycle = 1;; ++cycle) {
    try {
      LoadSettings();
    } catch (const LogFileError&) {
      throw;
    } catch (const std::exception& error) {
      LogError(std::string("Configuration loading failed: ") + error.what());
      return;
    }
    try {
      RunCycleSteps();
    } catch (const LogFileError&) {
      throw;
    } catch (const std::exception& error) {
      LogError(std::string("Devices Export Failed. Error: ") + error.what());
    }
    clock_.Sleep(std::chrono::milliseconds(TaskIntervalInMiliseconds));
    if (cycle_limit_ > 0 && cycle >= cycle_limit_) return;
  }
}

void TQorVODurazadeService::RunCycleSteps() {
  LoadPaths();
  CheckLogFileSize(LogFileName);
  if (UsersTransferEnabled) UsersExport();
  if (ComputersTransferEnabled) ComputersExport();
}

void TQorVODurazadeService::UsersExport() {
  LogDebug("Starting Users Export. Running PowerShell script...");
  std::string Output;
  if (!RunPowerShellScript(UsersScriptPath, Output)) {
    LogError("Users Export Failed. PowerShell execution failed. Error: " + Output);
    return;
  }
  LogDebug("PowerShell succeeded. Output: " + Output);
  LogDebug("Searching for the generated CSV file for the users...");
  LatestUsersCsv = GetLatestCsvInDir(UsersCsvDir);
  if (LatestUsersCsv.empty()) {
    LogError("Users Export Failed. No CSV files found in " + UsersCsvDir);
    return;
  }
  if (!CsvToJsonAndSend(LatestUsersCsv, UsersApiUrl, UserTaskUuid, UserTaskName)) {
    LogError("Users Export Failed. No data sent to API.");
    return;
  }
  LogDebug("Users Export Succeeded. Users CSV data sent to API successfully.");
  std::error_code error;
  if (std::filesystem::remove(platform::PathFromUtf8(LatestUsersCsv), error)) {
    LogDebug("CSV file deleted: " + LatestUsersCsv);
  } else {
    LogError("Failed to delete CSV file: " + LatestUsersCsv);
  }
}

void TQorVODurazadeService::ComputersExport() {
  LogDebug("Starting Devices Export. Running PowerShell script...");
  std::string Output;
  if (!RunPowerShellScript(ComputersScriptPath, Output)) {
    LogError("Devices Export Failed. PowerShell execution failed. Error: " + Output);
    return;
  }
  LogDebug("PowerShell succeeded. Output: " + Output);
  LogDebug("Searching for the latest generated CSV file for the devices");
  LatestComputersCsv = GetLatestCsvInDir(ComputersCsvDir);
  if (LatestComputersCsv.empty()) {
    LogError("Devices Export Failed. No CSV files found in " + ComputersCsvDir);
    return;
  }
  if (!CsvToJsonAndSend(LatestComputersCsv, ComputersApiUrl, ComputerTaskUuid, ComputerTaskName)) {
    LogError("Devices Export Failed. No data sent to API.");
    return;
  }
  LogDebug("Devices Export Succeeded. Devices CSV data sent to API successfully.");
  std::error_code error;
  if (std::filesystem::remove(platform::PathFromUtf8(LatestComputersCsv), error)) {
    LogDebug("CSV file deleted: " + LatestComputersCsv);
  } else {
    LogError("Failed to delete CSV file: " + LatestComputersCsv);
  }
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
  // The writer exists even when its folder cannot be made: its first line then fails to
  // open the file, which ends the agent with a clear message instead of running unlogged.
  EventLogger = std::make_unique<TEventLog>();
  try {
    EventLogger->SetLogType(TLogType::ltFile);
    EventLogger->SetFileName(FileName);
    EventLogger->AppendContent = true;
    const auto folder = platform::PathFromUtf8(FileName).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
  } catch (const std::exception& error) {
    std::cout << "Error initializing logger: " << error.what() << std::endl;
  }
}

// The writer was set up on this file at start-up; it closes the file before deleting it.
void TQorVODurazadeService::CheckLogFileSize([[maybe_unused]] const std::string& FileName) {
  try {
    if (EventLogger && EventLogger->DeleteIfLarger(TEventLog::kSizeLimit)) {
      std::cout << "Log file exceeded 10 MB. Old file deleted." << std::endl;
    }
  } catch (const std::exception& error) {
    std::cout << "Error deleting old log file: " << error.what() << std::endl;
  }
}

void TQorVODurazadeService::LogDebug(const std::string& message) {
  Log(TEventType::etDebug, message);
}

void TQorVODurazadeService::LogError(const std::string& message) {
  Log(TEventType::etError, message);
}

void TQorVODurazadeService::Log(TEventType type, const std::string& message) {
  if (!EventLogger) return;
  try {
    EventLogger->Log(type, message);
  } catch (const std::exception& error) {
    throw LogFileError(error.what());
  }
}

}  // namespace quorlan::exportagent
