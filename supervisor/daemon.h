// The service host: the service's control handlers, its definition and the program's start.
#pragma once

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/event_log.h"
#include "platform/service_host.h"
#include "supervisor/worker_thread.h"

namespace quorlan {

// The service: its handlers create, pause, continue and end the one worker. Every handler
// logs at Debug and returns true.
class TDaemon : public platform::ServiceHandlers {
 public:
  TDaemon(TEventLog& log, Clock& clock, WorkerSettings settings);
  // Waits for a worker that has ended but not yet been released. A worker still running is
  // asked to end and waited for.
  ~TDaemon() override;

  // Creates a fresh worker, not paused, and lets it run. When its thread cannot be
  // created, nothing is kept and quorlan::Error "Cannot start the worker thread: <reason>"
  // is thrown, which ends the service program with an error.
  bool Start() override;
  // Asks the worker to end and waits until it has called WorkerTerminated.
  bool Stop() override;
  bool Pause() override;
  bool Continue() override;
  // Only logs: the modules and the worker are left as they are.
  bool ShutDown() override;

  // The worker's end notification, called on the worker's own thread: logs "Worker thread
  // terminated." and clears Worker. The object is released once its thread has ended.
  void WorkerTerminated(TWorkerThread& worker);

  // The running worker; null before the first start and after the worker has ended.
  TWorkerThread* Worker() const;

 private:
  void Log(const std::string& message);
  // Joins and releases a worker that has ended.
  void ReleaseEndedWorker();

  TEventLog& log_;
  Clock& clock_;
  WorkerSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable worker_cleared_;
  std::unique_ptr<TWorkerThread> worker_;
  std::unique_ptr<TWorkerThread> ended_worker_;
};

// Provides the service's definition; logs "Service successfully created." when made.
class TDaemonMapper {
 public:
  TDaemonMapper(TEventLog& log, const std::filesystem::path& program);
  const platform::ServiceDefinition& Definition() const { return definition_; }

 private:
  platform::ServiceDefinition definition_;
};

// What the program's environment supplies; tests replace parts of it.
struct ServiceProgramOptions {
  Clock* clock = nullptr;                 // null: the real clock
  std::filesystem::path program;          // empty: the running executable
  std::filesystem::path log_file;         // empty: <data root>logs/QuorlanHollwick.log
  std::filesystem::path config_ini;       // empty: GetConfigIniPath()
  platform::ServiceManagerPaths manager;  // unit folder and systemctl
  platform::ServiceRunOptions run;        // shutdown check
  std::ostream* out = nullptr;            // null: std::cout
  std::ostream* err = nullptr;            // null: std::cerr
  // Starts the worker's thread; empty: a std::thread.
  std::function<std::thread(std::function<void()>)> start_thread;
  // The service's state file; empty: data/state/QuorlanHollwick.json in the data root that
  // holds config_ini.
  std::filesystem::path state_file;
};

// The program QuorlanHollwick: sets up the service log, then does what the command line
// asks (-i/--install, -u/--uninstall, -r/--run, -h/--help). Returns the exit code. At the
// system's shutdown the process ends here without returning, leaving the modules running.
int RunServiceProgram(const std::vector<std::string>& arguments,
                      const ServiceProgramOptions& options = {});

}  // namespace quorlan
