// The service framework: registration with the system's service manager, and the control
// dispatch of a service program running under it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorlan::platform {

// What the service manager is told about the one service of a program.
struct ServiceDefinition {
  std::string name;  // service (unit) name, letters, digits, "-" and "_"
  std::string display_name;
  std::string description;
  std::filesystem::path program;       // full path of the service program
  std::vector<std::string> arguments;  // what the registered command line adds, e.g. "--run"
  // How long the service manager waits for a stop before it ends the process (Linux; the
  // Windows service control manager takes no such setting).
  std::chrono::seconds stop_timeout{300};
  // The folders the service and the programs it starts write (the installation root, the
  // data root). Linux: the only writable places of the sandboxed unit; one that is missing
  // when the service starts is left out. Windows: not used.
  std::vector<std::filesystem::path> writable_folders;
  // Linux: where else than in the unit's environment the admin can name a proxy for the
  // programs the service starts, as the unit file's opening comment tells it; empty: nowhere.
  std::string proxy_setting_elsewhere;
};

// Where the service manager keeps its registrations and how it is driven. Empty members
// mean the system's own: /etc/systemd/system and "systemctl" found on PATH. Not used on
// Windows, where the service control manager is the only one.
struct ServiceManagerPaths {
  std::filesystem::path unit_folder;
  std::filesystem::path systemctl;
};

// The command line registered for the service: the program path, enclosed in double quotes
// when it holds a blank, followed by the arguments, each after one blank. Characters the
// service manager would read as its own syntax are escaped (Windows: arguments written by
// the command-line rules of the C runtime). Throws quorlan::Error for a path or argument
// holding a control character, which could not be registered safely; on Windows also for a
// line holding two "%", which the service control manager would replace by a variable.
std::string ServiceCommandLine(const ServiceDefinition& definition);

// The unit file text that InstallService writes (Linux); the service starts at system
// start and only its own process is ended when it is stopped. It runs sandboxed: the file
// system read-only but for `writable_folders`, no home folders, no kernel tunables, IP and
// Unix sockets only, and no capabilities beyond what the service and its updater use. Windows keeps
// no such file: the text is the registered command line.
std::string ServiceUnitText(const ServiceDefinition& definition);

// Registers the service so that it starts at system start (Windows: own process, automatic
// start, normal error control, the local system account, with its description). Throws
// quorlan::Error with the system's error text when the registration fails (no rights, no
// service manager, on Windows also a service of that name already registered).
void InstallService(const ServiceDefinition& definition, const ServiceManagerPaths& paths);

// Removes the registration. Throws quorlan::Error with the system's error text when it
// fails or when the service is not registered.
void UninstallService(const std::string& name, const ServiceManagerPaths& paths);

// The control requests a running service understands.
enum class ServiceControl { kStop, kPause, kContinue };

// Sends a control request to a service program running with RunService in the process
// `process` (Linux: SIGTERM, SIGUSR1, SIGUSR2; Windows: the control to the service that the
// service control manager runs in that process, as it takes controls by service name only).
// Returns false when it could not be sent, on Windows also when no service runs there.
bool SendServiceControl(ProcessId process, ServiceControl control);

// The handlers of a running service. Each runs on the thread that called RunService and
// returns whether it succeeded.
class ServiceHandlers {
 public:
  virtual ~ServiceHandlers() = default;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Continue() = 0;
  virtual bool ShutDown() = 0;
};

struct ServiceRunOptions {
  // Asked when a stop request arrives: true when it is the system shutting down, which is
  // then dispatched as ShutDown instead of Stop. Empty: under systemd, whether the service
  // manager reports that the system is stopping; otherwise false.
  std::function<bool()> system_shutting_down;
  // The systemctl program the default shutdown check asks; empty: found on PATH.
  std::filesystem::path systemctl;
};

enum class ServiceRunEnd {
  kStopped,   // a stop request was handled by Stop
  kShutDown,  // the system is shutting down; ShutDown was called, Stop was not
};

// Runs a service in the foreground of the calling thread: calls Start, tells the service
// manager (when there is one) that the service is ready, then dispatches control requests
// (Linux: SIGTERM and SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues) until a stop or the
// system's shutdown has been handled. The service manager is told when the service stops.
// Only one RunService may run at a time in a process. Windows: the service control manager
// must have started the process, else quorlan::Error; its stop, pause, continue and shutdown
// controls are dispatched, and the shutdown comes as a control of its own.
ServiceRunEnd RunService(ServiceHandlers& handlers, const ServiceRunOptions& options);

// Whether the service manager reports that the system is shutting down (Linux: under
// systemd, `systemctl is-system-running` answers "stopping"; Windows: the system's
// shutting-down flag). `systemctl` empty: found on PATH. Never waits longer than a few
// seconds.
bool SystemIsShuttingDown(const std::filesystem::path& systemctl);

}  // namespace quorlan::platform
