// The commands the updater runs to put a package into effect, on this system's tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorlan {

// What a service-manager command gave: its standard output, which the updater logs as the
// command's output, and, apart from it, why the command failed (empty when it did not).
struct ServiceCommandResult {
  std::string output;
  std::string failure;
};

// Ends processes by image name, stops and starts the service and copies the service
// executable. Each call returns the text the command would show (the updater logs some
// of them) and never throws: a failing command shows in its text only.
class TUpdaterCommands {
 public:
  struct Settings {
    // The program that stops and starts services; empty: the system's own ("systemctl" on
    // Linux, "sc" and "net" on Windows) found on PATH.
    std::filesystem::path service_manager;
  };

  TUpdaterCommands() = default;
  explicit TUpdaterCommands(Settings settings) : settings_(std::move(settings)) {}
  virtual ~TUpdaterCommands() = default;

  // "taskkill /f /im <image_name>": ends every process with that image name (this process
  // excepted) at once. Per process "SUCCESS: The process "<image>" with PID <n> has been
  // terminated." or an ERROR line when it could not be ended; "ERROR: The process
  // "<image>" not found." when there is none; "ERROR: " and the reason when the processes
  // cannot be listed. Each line ends with CR LF.
  std::string KillByImageName(const std::string& image_name);

  // "net stop <service>": asks the service manager to stop the service and returns at once,
  // without waiting for the stop to finish: the updater is a child of the service it stops,
  // and the service's stop waits for the updater (Linux "systemctl stop --no-block", Windows
  // "sc stop"). A failure is "<command line> ended with exit code <n>" (the service manager
  // gives its reasons on standard error), or why the command could not be run.
  ServiceCommandResult StopService(const std::string& service);

  // "net start <service>": starts the service and waits until the service manager has
  // started it (or given up). Failures as for StopService.
  ServiceCommandResult StartService(const std::string& service);

  // "xcopy /K /H /Y <source> <target>": copies the file over the target through a
  // temporary file and a rename, keeping its mode and modification time. Paths are UTF-8
  // text. Empty on success, else the reason.
  std::string CopyFile(const std::string& source, const std::string& target);

 protected:
  // Ends the processes of that image name, this process excepted: the forced end behind
  // KillByImageName. Throws quorlan::Error when the processes cannot be listed.
  virtual std::vector<platform::KilledProcess> EndProcesses(const std::string& image_name);

 private:
  ServiceCommandResult RunServiceManager(std::filesystem::path program,
                                         const std::vector<std::string>& arguments);

  Settings settings_;
};

}  // namespace quorlan
