// The export agent's start-up, its cycle, the two exports and its log.
#include "exportagent/export_service.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "common/http/http_client.h"
#include "common/http/proxy_config.h"
#include "common/ini_file.h"
#include "common/layout.h"
#include "platform/app_data.h"
#include "platform/file_version.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

TQorVODurazadeService::TQorVODurazadeService(Clock& clock, ProxySources proxy_sources)
    : clock_(clock), proxy_sources_(std::move(proxy_sources)) {}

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
    } catch (const ConfigurationMissingError& error) {
      LogError(std::string("Configuration loading failed: ") + error.what());
      return;
    } catch (const std::exception& error) {
      // A configuration that is there but cannot be read or written back is a fault the
      // admin must see: the program ends with a non-zero exit code and says why.
      LogError(std::string("Configuration loading failed: ") + error.what());
      throw ConfigurationError(error.what());
    }
    try {
      RunCycleSteps();
    } catch (const LogFileError&) {
      throw;
    } catch (const std::exception& error) {
      LogError(std::string("Devices Export Failed. Error: ") + error.what());
    }
    std::chrono::milliseconds pause(TaskIntervalInMiliseconds);
    if (!UsersTransferEnabled && !ComputersTransferEnabled) {
      // A cycle without an export is over at once; without a floor it would reread the
      // configuration as fast as the machine allows.
      pause = std::max(pause, kNoExportPause);
      if (!no_export_reported_) {
        LogDebug(
            "No export is enabled in Corvel.ini (UsersTransferEnabled and "
            "ComputersTransferEnabled); the agent rereads it every minute at the least.");
        no_export_reported_ = true;
      }
    } else {
      no_export_reported_ = false;
    }
    clock_.Sleep(pause);
    if (cycle_limit_ > 0 && cycle >= cycle_limit_) return;
  }
}

void TQorVODurazadeService::RunCycleSteps() {
  LoadPaths();
  LoadProxySettings();
  CheckLogFileSize(LogFileName);
  if (UsersTransferEnabled) UsersExport();
  if (ComputersTransferEnabled) ComputersExport();
}

void TQorVODurazadeService::LoadProxySettings() {
  std::filesystem::path root_ini = proxy_sources_.root_ini;
  if (root_ini.empty()) {
    root_ini = platform::OwnExecutablePath().parent_path().parent_path().parent_path() /
               kServiceIniName;
  }
  // Read anew every cycle, as Corvel.ini is, so a change needs no restart.
  const ProxyChoice choice = ChooseProxy(IniFile(root_ini), proxy_sources_.system());
  proxy_ = choice.settings;
  const std::string line = ProxyLogLineEnglish(choice);
  if (!line.empty()) LogDebug(line);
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
  SupersedeOlderCsvFiles(UsersCsvDir, LatestUsersCsv);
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
  SupersedeOlderCsvFiles(ComputersCsvDir, LatestComputersCsv);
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

namespace {

bool HasCsvExtension(const std::filesystem::path& name) {
  std::string extension = platform::PathToUtf8(name.extension());
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".csv";
}

}  // namespace

// Only the newest file is ever uploaded, so the older ones of the folder would stay for
// good while the backend fails: one per cycle.
void TQorVODurazadeService::SupersedeOlderCsvFiles(const std::string& Dir,
                                                   const std::string& Latest) {
  const std::filesystem::path chosen = platform::PathFromUtf8(Latest).filename();
  std::vector<std::filesystem::path> older;
  std::error_code error;
  std::filesystem::directory_iterator it(platform::PathFromUtf8(Dir), error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error)) continue;
    const std::filesystem::path name = it->path().filename();
    if (name != chosen && HasCsvExtension(name)) older.push_back(name);
  }
  const std::string folder = IncludeTrailingPathDelimiter(Dir);
  for (const std::filesystem::path& name : older) {
    const std::string path = folder + platform::PathToUtf8(name);
    std::error_code remove_error;
    if (std::filesystem::remove(platform::PathFromUtf8(path), remove_error)) {
      LogDebug("Superseded CSV file deleted: " + path);
    } else if (remove_error) {
      LogError("Failed to delete superseded CSV file: " + path);
    }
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
    // Made for the system and administrators only: the log holds server replies.
    if (!folder.empty()) CreateDataRootFolder(folder);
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
