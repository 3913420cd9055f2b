// The service host: handlers, definition, command line and the program's start.
#include "supervisor/daemon.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "common/layout.h"
#include "common/run_state.h"
#include "platform/app_data.h"
#include "platform/event_source.h"
#include "platform/path_text.h"
#include "supervisor/service_state.h"

namespace quorlan {

namespace {

constexpr char kServiceDescription[] = "Überwachung von Quorlan-Client-Modulen.";
constexpr char kLogFileName[] = "QuorlanHollwick.log";
// A stop waits for the rest of a pass: up to 80 s of sleeps, 10 s and 5 s per module of an
// update pass, and the updater runs themselves.
constexpr std::chrono::seconds kStopTimeout{600};

// kProtectDataRoot is the installer's: it gives the data root the suite's access anew.
enum class Command { kNone, kInstall, kUninstall, kRun, kHelp, kProtectDataRoot };

bool Matches(const std::string& argument, const char* short_form, const char* long_name) {
  return (short_form != nullptr && argument == short_form) ||
         EqualsIgnoreCase(argument, std::string("--") + long_name) ||
         EqualsIgnoreCase(argument, std::string("/") + long_name);
}

Command ParseCommand(const std::vector<std::string>& arguments) {
  const struct {
    Command command;
    const char* short_form;
    const char* long_name;
  } switches[] = {{Command::kInstall, "-i", "install"},
                  {Command::kUninstall, "-u", "uninstall"},
                  {Command::kRun, "-r", "run"},
                  {Command::kHelp, "-h", "help"},
                  {Command::kProtectDataRoot, nullptr, "protect-data-root"}};
  for (const auto& candidate : switches) {
    for (const std::string& argument : arguments) {
      if (Matches(argument, candidate.short_form, candidate.long_name)) return candidate.command;
    }
  }
  return Command::kNone;
}

// The argument that follows the switch `long_name`, or "" when none follows (another switch
// is no value).
std::string ArgumentAfter(const std::vector<std::string>& arguments, const char* long_name) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (Matches(arguments[i], nullptr, long_name)) {
      const std::string& next = arguments[i + 1];
      return next.starts_with("-") || next.starts_with("/") ? std::string() : next;
    }
  }
  return {};
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [command]\n" +
         "Where command is one of the following:\n"
         "  -i --install   To install the program as a service\n"
         "  -u --uninstall To uninstall the service\n"
         "  -r --run       To run the service\n";
}

// Writes a line to the service log; a line that cannot be written is dropped (the log's
// state change is reported on the error stream by the writer's hook).
class ProgramLog {
 public:
  explicit ProgramLog(TEventLog& log) : log_(log) {}
  void Write(TEventType type, const std::string& message) {
    try {
      log_.Log(type, message);
    } catch (const std::exception&) {
    }
  }

 private:
  TEventLog& log_;
};

// The service's state file: in the data root of the configuration file the worker starts
// with, which is StateFile's place unless a caller named another configuration file.
std::filesystem::path ServiceStateFile(const ServiceProgramOptions& options,
                                       const std::filesystem::path& config_ini) {
  if (!options.state_file.empty()) return options.state_file;
  if (options.config_ini.empty()) return platform::PathFromUtf8(StateFile(kServiceModule));
  return config_ini.parent_path().parent_path() / kDataFolder / kStateFolder /
         (std::string(kServiceModule) + ".json");
}

}  // namespace

TDaemon::TDaemon(TEventLog& log, Clock& clock, WorkerSettings settings)
    : log_(log), clock_(clock), settings_(std::move(settings)) {}

TDaemon::~TDaemon() {
  {
    std::unique_lock lock(mutex_);
    if (worker_) worker_->Terminate();
    worker_cleared_.wait(lock, [this] { return worker_ == nullptr; });
  }
  ReleaseEndedWorker();
}

void TDaemon::Log(const std::string& message) {
  try {
    log_.Log(TEventType::etDebug, message);
  } catch (const std::exception&) {
    // The log cannot be opened right now; the service goes on.
  }
}

TWorkerThread* TDaemon::Worker() const {
  std::lock_guard lock(mutex_);
  return worker_.get();
}

void TDaemon::ReleaseEndedWorker() {
  std::unique_ptr<TWorkerThread> ended;
  {
    std::lock_guard lock(mutex_);
    ended = std::move(ended_worker_);
  }
  if (ended) ended->WaitFor();
}

bool TDaemon::Start() {
  Log("Service started.");
  ReleaseEndedWorker();
  std::lock_guard lock(mutex_);
  if (worker_) return true;  // one worker at a time
  worker_ = std::make_unique<TWorkerThread>(log_, clock_, settings_);
  worker_->SetPaused(false);
  worker_->OnTerminate = [this](TWorkerThread& worker) { WorkerTerminated(worker); };
  if (settings_.state != nullptr) settings_.state->Started();
  try {
    worker_->Resume();
  } catch (const std::exception& failure) {
    // A worker without its thread never clears itself: the stop and the program's end
    // would wait for it for ever.
    worker_.reset();
    throw Error(std::string("Cannot start the worker thread: ") + failure.what());
  }
  return true;
}

bool TDaemon::Stop() {
  {
    std::unique_lock lock(mutex_);
    if (worker_) worker_->Terminate();
    // Looks again every 500 ms, and at once when the worker reports its end.
    while (worker_) worker_cleared_.wait_for(lock, std::chrono::milliseconds(500));
  }
  ReleaseEndedWorker();
  if (settings_.state != nullptr) settings_.state->Stopped();
  Log("Service stopped.");
  return true;
}

bool TDaemon::Pause() {
  {
    std::lock_guard lock(mutex_);
    if (worker_) worker_->SetPaused(true);
  }
  Log("Service paused.");
  return true;
}

bool TDaemon::Continue() {
  {
    std::lock_guard lock(mutex_);
    if (worker_) worker_->SetPaused(false);
  }
  Log("Service resumed.");
  return true;
}

bool TDaemon::ShutDown() {
  Log("Service shutdown.");
  return true;
}

void TDaemon::WorkerTerminated(TWorkerThread& worker) {
  Log("Worker thread terminated.");
  {
    std::lock_guard lock(mutex_);
    // The worker's thread is still inside this call: the object is only moved aside here
    // and released after its thread has ended.
    if (worker_.get() == &worker) ended_worker_ = std::move(worker_);
  }
  worker_cleared_.notify_all();
}

TDaemonMapper::TDaemonMapper(TEventLog& log, const std::filesystem::path& program) {
  try {
    log.Log(TEventType::etDebug, "Service successfully created.");
  } catch (const std::exception&) {
  }
  definition_.name = kServiceModule;
  definition_.display_name = kServiceModule;
  definition_.description = kServiceDescription;
  definition_.program = program;
  definition_.arguments = {"--run"};
  definition_.stop_timeout = kStopTimeout;
  definition_.proxy_setting_elsewhere = std::string("Proxy= in section Network of ") +
                                        kServiceIniName + " in the installation folder";
  // The updater writes the installation root, the service and the agent the data root.
  definition_.writable_folders = {program.parent_path()};
  try {
    definition_.writable_folders.push_back(
        platform::PathFromUtf8(GetDataRoot()).parent_path());  // without the separator
  } catch (const std::exception&) {
    // No data root to name: the service then writes nothing but the installation root.
  }
}

int RunServiceProgram(const std::vector<std::string>& arguments,
                      const ServiceProgramOptions& options) {
  std::ostream& out = options.out != nullptr ? *options.out : std::cout;
  std::ostream& err = options.err != nullptr ? *options.err : std::cerr;

  std::filesystem::path program = options.program;
  std::string log_file = options.log_file.string();
  try {
    if (program.empty()) program = platform::OwnExecutablePath();
    if (log_file.empty()) log_file = LogFile(kLogFileName);
  } catch (const std::exception& failure) {
    err << failure.what() << "\n";
    return 1;
  }

  TEventLog event_log;
  event_log.SetLogType(TLogType::ltFile);
  event_log.DefaultEventType = TEventType::etDebug;
  event_log.AppendContent = true;
  event_log.SetFileName(log_file);
  event_log.Identification = program.stem().string();
  // A service runs without a terminal; its error stream is what the journal keeps. Without
  // this, a log folder that cannot be written leaves the admin with no trace at all.
  event_log.OnWritableChanged = [&err](const std::string& text) { err << text << std::endl; };
  ProgramLog log(event_log);
  const std::filesystem::path log_folder = std::filesystem::path(log_file).parent_path();
  const Command command = ParseCommand(arguments);
  if (command == Command::kHelp) {
    out << UsageText(program.string());
    return 0;
  }
  if (options.log_file.empty()) {
    // The data root's logs folder, made for the system and administrators only.
    try {
      CreateDataRootFolder(log_folder);
    } catch (const std::exception& failure) {
      // Nothing is written into a folder that is not the suite's own (a link, another
      // user's folder): the program stops here and says why.
      err << failure.what() << "\n";
      return 1;
    }
  } else {
    std::error_code folder_error;
    std::filesystem::create_directories(log_folder, folder_error);
    if (folder_error) {
      err << "Could not create directory \"" << log_folder.string()
          << "\": " << folder_error.message() << "\n";
    }
  }

  // Every run registers the program as an event source; without administrative rights this
  // fails, which changes nothing else.
  platform::RegisterEventLogSource(event_log.Identification, program);

  switch (command) {
    case Command::kHelp:
      return 0;  // answered above

    case Command::kNone: {
      const std::string message = StringPrintf("No command given, use '%s -h' for usage.",
                                               platform::PathToUtf8(program).c_str());
      log.Write(TEventType::etError, message);
      err << message << "\n";
      return 1;
    }

    case Command::kInstall:
    case Command::kUninstall: {
      const bool install = ParseCommand(arguments) == Command::kInstall;
      TDaemonMapper mapper(event_log, program);
      try {
        if (install) {
          platform::InstallService(mapper.Definition(), options.manager);
        } else {
          platform::RemoveEventLogSource(event_log.Identification);
          platform::UninstallService(mapper.Definition().name, options.manager);
        }
      } catch (const std::exception& failure) {
        log.Write(TEventType::etError, failure.what());
        err << failure.what() << "\n";
        return 1;
      }
      return 0;
    }

    case Command::kProtectDataRoot: {
      const std::string data_root = GetDataRoot();
      const std::optional<ConfigWriters> config_writers =
          ParseConfigWriters(ArgumentAfter(arguments, "protect-data-root"));
      if (!config_writers) {
        const std::string message =
            "--protect-data-root takes users, administrators or nothing (who may change the "
            "settings in config)";
        log.Write(TEventType::etError, message);
        err << message << "\n";
        return 1;
      }
      try {
        ProtectDataRoot(platform::PathFromUtf8(data_root), *config_writers);
      } catch (const std::exception& failure) {
        log.Write(TEventType::etError, failure.what());
        err << failure.what() << "\n";
        return 1;
      }
      log.Write(TEventType::etDebug,
                "Zugriffsrechte des Datenverzeichnisses gesetzt: " + data_root);
      return 0;
    }

    case Command::kRun: {
      TDaemonMapper mapper(event_log, program);
      WorkerSettings settings;
      settings.LocalExeName = program;
      settings.start_thread = options.start_thread;
      try {
        settings.ConfigIniPath = options.config_ini.empty()
                                     ? std::filesystem::path(GetConfigIniPath())
                                     : options.config_ini;
      } catch (const std::exception& failure) {
        log.Write(TEventType::etError, failure.what());
        err << failure.what() << "\n";
        return 1;
      }
      Clock& clock = options.clock != nullptr ? *options.clock : RealClock();
      std::optional<std::string> version;
      try {
        version = TFileVersionInfo().FileVersion(program);
      } catch (const std::exception&) {
        // A program without a readable version record: the state says so with null.
      }
      ServiceState state(ServiceStateFile(options, settings.ConfigIniPath), clock, err, version);
      settings.state = &state;
      platform::ServiceRunEnd end = platform::ServiceRunEnd::kStopped;
      {
        TDaemon daemon(event_log, clock, settings);
        try {
          end = platform::RunService(daemon, options.run);
        } catch (const std::exception& failure) {
          log.Write(TEventType::etError, failure.what());
          err << failure.what() << "\n";
          return 1;
        }
        if (end == platform::ServiceRunEnd::kShutDown) {
          // The system ends everything now; the worker and the modules are left as they are.
          out.flush();
          err.flush();
          std::_Exit(0);
        }
      }
      return 0;
    }
  }
  return 1;
}

}  // namespace quorlan
