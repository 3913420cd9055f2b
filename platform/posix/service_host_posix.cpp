// Linux: the service framework on systemd: a unit file, systemctl, signals and sd_notify.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/error.h"
#include "base/module_name.h"
#include "platform/files.h"
#include "platform/service_host.h"

namespace quorlan::platform {

namespace {

constexpr char kSystemUnitFolder[] = "/etc/systemd/system";
// systemctl asks the service manager over its bus; a wedged one must not hold us forever.
constexpr auto kSystemctlTimeout = std::chrono::seconds(90);
constexpr auto kShutdownCheckTimeout = std::chrono::seconds(5);

std::string SystemErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The sandbox of the unit. Each line is something the service, the updater (a child of
// the service that stops and starts it with systemctl and replaces programs) and the
// modules with their export scripts can live with. Left out on purpose:
// - PrivateTmp: systemd removes the private /tmp when the service stops, while the modules
//   and an updater run outlive that stop (KillMode=process) and would lose their /tmp.
// - ProtectProc=invisible, CAP_SYS_PTRACE dropped aside: the updater ends a module's
//   processes by image name, the tray's among them, which run as the desktop users.
// - MemoryDenyWriteExecute: modules and scripts may compile code at run time (PowerShell).
// - UMask=0027: files the updater unpacks into the installation root must stay readable
//   and runnable for the users (the tray); the agent restricts its own files itself.
// - PrivateUsers, PrivateNetwork, IPAddressDeny: the updates and the export need the
//   network and the real owners of files.
constexpr char kSandbox[] =
    "NoNewPrivileges=yes\n"
    "ProtectSystem=strict\n"
    "ProtectHome=yes\n"
    "PrivateDevices=yes\n"
    "PrivateMounts=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
    "RestrictNamespaces=yes\n"
    "LockPersonality=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallErrorNumber=EPERM\n"
    // Keep the owner of rewritten settings files (chown), read and replace files of the
    // tray's users (DAC, FOWNER), end the users' tray processes on its update (KILL).
    "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER CAP_KILL\n";

std::string TrimText(std::string text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

bool HasControlCharacter(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// One word of an ExecStart= line: backslash, quote, "%" (specifiers) and "$" (variables)
// escaped; enclosed in double quotes when it holds a blank or a quote character.
std::string ExecStartWord(const std::string& word) {
  if (HasControlCharacter(word)) {
    throw Error("The text \"" + word + "\" holds a control character and cannot be registered.");
  }
  std::string escaped;
  bool quote = false;
  for (char c : word) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        quote = true;
        break;
      case '"':
        escaped += "\\\"";
        quote = true;
        break;
      case '\'':
      case ' ':
        escaped += c;
        quote = true;
        break;
      case '%':
        escaped += "%%";
        break;
      case '$':
        escaped += "$$";
        break;
      default:
        escaped += c;
    }
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// One word of a path list (ReadWritePaths=): quoted and escaped as a command line word,
// but "$" is no variable there.
std::string PathListWord(const std::string& word) {
  if (HasControlCharacter(word)) {
    throw Error("The text \"" + word + "\" holds a control character and cannot be registered.");
  }
  std::string escaped;
  bool quote = false;
  for (char c : word) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '%') escaped += '%';
    if (c == '\\' || c == '"' || c == '\'' || c == ' ') quote = true;
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// A unit file value that is not a command line: only "%" is special there.
std::string UnitValue(const std::string& value) {
  if (HasControlCharacter(value)) {
    throw Error("The text \"" + value + "\" holds a control character and cannot be registered.");
  }
  std::string escaped;
  for (char c : value) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// Runs a systemd tool with its report on standard error in the output, standard input empty;
// one still running after `timeout` is ended. Throws quorlan::Error naming the program with
// the system's text when it cannot be started.
ProcessOutput RunSystemdTool(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             std::chrono::milliseconds timeout) {
  try {
    return RunAndCapture(program, arguments, timeout, ErrorOutput::kWithStdOutput);
  } catch (const ProcessStartError& error) {
    throw Error("Cannot start \"" + program.string() +
                "\": " + SystemErrorText(static_cast<int>(error.code())));
  }
}

std::filesystem::path ResolveSystemctl(const std::filesystem::path& given) {
  if (!given.empty()) return given;
  if (auto found = FindProgram("systemctl")) return *found;
  throw Error("systemctl was not found; is systemd the service manager of this machine?");
}

// Runs one systemctl command; throws quorlan::Error with its own report when it fails.
void RunSystemctl(const std::filesystem::path& systemctl,
                  const std::vector<std::string>& arguments) {
  std::string command = "systemctl";
  for (const std::string& argument : arguments) command += " " + argument;
  const ProcessOutput result = RunSystemdTool(systemctl, arguments, kSystemctlTimeout);
  if (result.timed_out) throw Error(command + " did not finish and was ended.");
  if (result.exit_code != 0) {
    std::string message = command + " failed with exit code " + std::to_string(result.exit_code);
    const std::string report = TrimText(result.std_out);
    if (!report.empty()) message += ": " + report;
    throw Error(message);
  }
}

std::filesystem::path UnitPath(const std::string& name, const ServiceManagerPaths& paths) {
  if (!IsSafeModuleName(name)) throw Error("Invalid service name \"" + name + "\".");
  const std::filesystem::path folder =
      paths.unit_folder.empty() ? std::filesystem::path(kSystemUnitFolder) : paths.unit_folder;
  return folder / (name + ".service");
}

// Sends one state line to the service manager when it gave us a socket for that.
void NotifyServiceManager(const char* state) {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  if (socket_path == nullptr || socket_path[0] == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socket_path);
  if ((socket_path[0] != '/' && socket_path[0] != '@') || length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socket_path, length);
  if (socket_path[0] == '@') address.sun_path[0] = '\0';  // abstract name
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const auto address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  // A service manager that does not listen changes nothing for the service itself.
  (void)::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), address_length);
  ::close(fd);
}

bool RunningUnderSystemd() {
  for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// The write end of the pipe that carries signal numbers from the handler to RunService.
std::atomic<int> g_signal_pipe{-1};
constexpr int kControlSignals[] = {SIGTERM, SIGINT, SIGUSR1, SIGUSR2};

void OnControlSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal_number);
    (void)::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

std::string ServiceCommandLine(const ServiceDefinition& definition) {
  std::string line = ExecStartWord(definition.program.string());
  for (const std::string& argument : definition.arguments) line += " " + ExecStartWord(argument);
  return line;
}

std::string ServiceUnitText(const ServiceDefinition& definition) {
  std::string text;
  // Where the admin names a proxy for the programs the service starts (used when their own
  // settings name none); the service passes its environment on to them.
  text +=
      "# A proxy for updates and uploads: \"systemctl edit " + definition.name +
      ".service\", then\n"
      "#   [Service]\n"
      "#   Environment=https_proxy=http://proxy.example:3128 no_proxy=localhost,.corp.example\n";
  if (!definition.proxy_setting_elsewhere.empty()) {
    text += "# (or " + definition.proxy_setting_elsewhere + ").\n";
  }
  text += "[Unit]\n";
  text += "Description=" + UnitValue(definition.description) + "\n";
  // The updates need the network; the supervision itself does not wait for it.
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + ServiceCommandLine(definition) + "\n";
  // Stopping the service ends only its own process: the modules it started and an
  // updater run in progress go on, as they do when the service ends otherwise.
  text += "KillMode=process\n";
  text += "TimeoutStopSec=" + std::to_string(definition.stop_timeout.count()) + "\n";
  text += kSandbox;
  // The updater replaces programs in the installation root; the service, the agent and
  // the export scripts write the data root. Everything else stays read-only. "-": a folder
  // missing at the start does not keep the service from starting.
  for (const std::filesystem::path& folder : definition.writable_folders) {
    text += "ReadWritePaths=" + PathListWord("-" + folder.string()) + "\n";
  }
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

void InstallService(const ServiceDefinition& definition, const ServiceManagerPaths& paths) {
  const std::filesystem::path unit = UnitPath(definition.name, paths);
  const std::string text = ServiceUnitText(definition);
  const std::filesystem::path systemctl = ResolveSystemctl(paths.systemctl);
  std::error_code error;
  if (!std::filesystem::is_directory(unit.parent_path(), error)) {
    throw Error("The unit folder \"" + unit.parent_path().string() +
                "\" does not exist; is systemd the service manager of this machine?");
  }
  const bool existed = std::filesystem::exists(unit, error);
  try {
    WriteFileAtomically(unit, text);
  } catch (const Error& failure) {
    throw Error("Cannot write \"" + unit.string() + "\": " + failure.what());
  }
  std::filesystem::permissions(
      unit,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
          std::filesystem::perms::group_read | std::filesystem::perms::others_read,
      error);
  try {
    RunSystemctl(systemctl, {"daemon-reload"});
    RunSystemctl(systemctl, {"enable", definition.name + ".service"});
  } catch (const Error&) {
    // A registration that did not take leaves nothing behind that was not there before.
    if (!existed) std::filesystem::remove(unit, error);
    throw;
  }
}

void UninstallService(const std::string& name, const ServiceManagerPaths& paths) {
  const std::filesystem::path unit = UnitPath(name, paths);
  std::error_code error;
  if (!std::filesystem::exists(unit, error)) {
    throw Error("The service \"" + name + "\" is not installed: \"" + unit.string() +
                "\" does not exist.");
  }
  const std::filesystem::path systemctl = ResolveSystemctl(paths.systemctl);
  RunSystemctl(systemctl, {"disable", name + ".service"});
  if (!std::filesystem::remove(unit, error) && error) {
    throw Error("Cannot delete \"" + unit.string() + "\": " + error.message());
  }
  RunSystemctl(systemctl, {"daemon-reload"});
}

bool SendServiceControl(ProcessId process, ServiceControl control) {
  if (process <= 0) return false;
  int signal_number = SIGTERM;
  if (control == ServiceControl::kPause) signal_number = SIGUSR1;
  if (control == ServiceControl::kContinue) signal_number = SIGUSR2;
  return ::kill(static_cast<pid_t>(process), signal_number) == 0;
}

bool SystemIsShuttingDown(const std::filesystem::path& systemctl) {
  try {
    const std::filesystem::path program = ResolveSystemctl(systemctl);
    const ProcessOutput result =
        RunSystemdTool(program, {"is-system-running"}, kShutdownCheckTimeout);
    if (result.timed_out) return false;
    std::string state = TrimText(result.std_out);
    state = state.substr(0, state.find('\n'));
    return state == "stopping";
  } catch (const Error&) {
    return false;
  }
}

ServiceRunEnd RunService(ServiceHandlers& handlers, const ServiceRunOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw Error("Cannot create the control pipe: " + SystemErrorText(errno));
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_signal_pipe.store(fds[1]);

  struct sigaction action {};
  action.sa_handler = OnControlSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the worker's waits and child-process pipes free of EINTR.
  action.sa_flags = SA_RESTART;
  struct sigaction previous[std::size(kControlSignals)];
  sigset_t unblock;
  sigemptyset(&unblock);
  for (std::size_t i = 0; i < std::size(kControlSignals); ++i) {
    ::sigaction(kControlSignals[i], &action, &previous[i]);
    sigaddset(&unblock, kControlSignals[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);

  handlers.Start();
  NotifyServiceManager("READY=1");

  ServiceRunEnd end = ServiceRunEnd::kStopped;
  for (;;) {
    unsigned char signal_number = 0;
    const ssize_t got = ::read(fds[0], &signal_number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) break;  // cannot happen while we hold the write end
    if (signal_number == SIGUSR1) {
      handlers.Pause();
      continue;
    }
    if (signal_number == SIGUSR2) {
      handlers.Continue();
      continue;
    }
    NotifyServiceManager("STOPPING=1");
    const bool shutting_down =
        options.system_shutting_down
            ? options.system_shutting_down()
            : RunningUnderSystemd() && SystemIsShuttingDown(options.systemctl);
    if (shutting_down) {
      handlers.ShutDown();
      end = ServiceRunEnd::kShutDown;
    } else {
      handlers.Stop();
      end = ServiceRunEnd::kStopped;
    }
    break;
  }

  for (std::size_t i = 0; i < std::size(kControlSignals); ++i) {
    ::sigaction(kControlSignals[i], &previous[i], nullptr);
  }
  g_signal_pipe.store(-1);
  ::close(fds[1]);
  ::close(fds[0]);
  return end;
}

}  // namespace quorlan::platform
