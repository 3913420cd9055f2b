// QuorlanHollwickUpdater: brings one module of the installation up to date per start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/event_log.h"
#include "common/http/http_client.h"
#include "common/http/proxy_config.h"
#include "common/ini_file.h"
#include "platform/package_crypto.h"
#include "updater/update_reply.h"
#include "updater/update_state.h"
#include "updater/updater_commands.h"

namespace quorlan {

// What the updater works with besides its own files; production takes the defaults.
struct UpdaterDependencies {
  // Every wait of the service sequence goes through it.
  Clock* clock = &RealClock();
  // Both requests (version and package) use these options; the proxy is chosen by the run.
  HttpOptions http = UpdaterHttpOptions();
  // The machine's proxy setting, asked for when QuorlanHollwick.ini names none.
  std::function<std::optional<platform::SystemProxySetting>()> system_proxy = platform::SystemProxy;
  // The version request's total time (its total_timeout); the package download has none, as
  // its size is not known: it is bounded by the stall and rate bounds of `http` alone.
  std::chrono::milliseconds version_request_timeout = std::chrono::minutes(2);
  std::shared_ptr<TUpdaterCommands> commands = std::make_shared<TUpdaterCommands>();
  // Standard output: the usage line and error reports.
  std::ostream* out = nullptr;  // nullptr: std::cout
  // The state file of a module's check (UpdateStateFile in the program); empty: no state is
  // recorded.
  std::function<std::filesystem::path(const std::string& module)> state_file;
  // Where a state file that cannot be written is told; nullptr: std::cerr.
  std::ostream* err = nullptr;
};

class TQuorlanHollwickUpdater {
 public:
  // Paths are UTF-8 text throughout.
  //
  // Construction: `executable` is the full path of the updater's executable; ExePath and
  // ApplicationRoot are its folder with a trailing separator, TmpDir is
  // ApplicationRoot + "tmp", and the installation-root QuorlanHollwick.ini is read (a
  // missing file reads as empty; an unreadable one throws quorlan::Error).
  // `arguments` are the command-line arguments after argument 0.
  TQuorlanHollwickUpdater(const std::string& executable, std::vector<std::string> arguments,
                          UpdaterDependencies dependencies = {});

  std::string ExePath;
  std::string LocalExeName;
  std::unique_ptr<quorlan::IniFile> IniFile;
  std::string TmpDir;
  std::string ApplicationRoot;
  TEventLog EventLog;

  // Sets up EventLog the way the program start does: a file, Debug lines, appended to
  // QuorlanHollwickUpdater.log beside the executable.
  void SetUpEventLog();

  // One run: the log size check, "Updater gestartet...", the work folder, the command
  // line, then help, the update of one module, or "Updater beendet.". Command-line errors
  // are reported on standard output here; errors that UpdateModule does not handle (and
  // log failures) propagate to the caller, which reports them (RunUpdaterProgram).
  void DoRun();

  // "Usage: " + LocalExeName + " -h" on standard output.
  void WriteHelp();

  // Asks the update server for the module's version and, when it is newer, downloads,
  // unpacks and puts the package into effect. False when no newer version is offered or
  // the download or the unpacking failed. Throws quorlan::Error for the failures that end
  // the run (connection, TLS, reply not readable, version texts not comparable, unpacking).
  bool UpdateModule(const std::string& ModuleName);

  // The "FileVersion" text of an executable; "0.0.0.0" when the file does not exist, empty
  // when its record has no such entry. Throws quorlan::Error when it cannot be read.
  std::string GetVersion(const std::string& FileName);

  // Stores the body of a GET request for `url` in `DstFile`. False after an HTTP-level
  // failure (logged); throws for every other failure once the file exists, and when the
  // file cannot be created.
  // `hash`, when given, is fed every byte written to the file.
  bool DownloadFile(const std::string& url, const std::string& DstFile,
                    platform::Sha256* hash = nullptr);

  // Unpacks the archive into the folder, then deletes the archive. False when the archive
  // does not exist; throws quorlan::Error when unpacking fails.
  bool UnzipFile(const std::string& ZipFile, const std::string& DstDir);

  // The error report for `error` on standard output.
  void ReportError(const std::exception& error);

 private:
  // UpdateModule without its state file.
  bool CheckModule(const std::string& ModuleName);
  // A failure of the current check, for its state file (nothing when none is recorded).
  void RecordFailure(const std::string& reason);
  std::string CheckUrl() const;
  // Chooses the proxy of this run's requests and logs it.
  void SetUpProxy();
  // Logs the line of a proxy that refused the login or could not be reached; returns it.
  std::string LogProxyFailure(const ProxyError& failure);
  std::string ModuleExecutable(const std::string& module) const;
  bool InstallPackage(const std::string& module, const UpdateReply& reply);
  void UpdateService();
  // The command's standard output as its log line, and a failure as a line of its own.
  void LogServiceCommand(const ServiceCommandResult& result);
  std::ostream& Out();

  std::vector<std::string> arguments_;
  UpdaterDependencies deps_;
  // The state of the check UpdateModule is running; null outside it.
  UpdateState* state_ = nullptr;
};

// The program: construction, log set-up and one run; every error that leaves the run is
// reported on standard output. Returns the exit code, which is always 0.
int RunUpdaterProgram(const std::string& executable, const std::vector<std::string>& arguments,
                      UpdaterDependencies dependencies = {});

}  // namespace quorlan
