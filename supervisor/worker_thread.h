// The supervisor's worker: the pass that keeps modules running and up to date.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/event_log.h"
#include "common/ini_file.h"
#include "platform/process.h"

namespace quorlan {

class ServiceState;

// Where a worker finds its files. Production takes the running program and the data root;
// tests point both into temporary folders.
struct WorkerSettings {
  // Full path of the service executable; its folder is the installation root.
  std::filesystem::path LocalExeName;
  // The data-root copy of the supervisor configuration file.
  std::filesystem::path ConfigIniPath;
  // Starts the worker's thread with its body; empty: a std::thread. Tests put in one that
  // fails as the system does when it cannot create a thread.
  std::function<std::thread(std::function<void()>)> start_thread = nullptr;
  // The longest the worker waits for one updater run. A run still going then is ended and
  // the update pass goes on, so one stuck run never holds the supervision of the modules.
  std::chrono::milliseconds updater_run_limit = std::chrono::minutes(30);
  // Where the worker records its passes and the module starts and ends it causes; null:
  // nothing is recorded. Owned by the caller and outliving the worker.
  ServiceState* state = nullptr;
};

// The child-process runner that starts modules: it remembers the process it started last.
class TProcess {
 public:
  // Starts `program` detached, with no arguments and no redirection. Throws quorlan::Error
  // "Failed to execute <program> : <error code>" when the system refuses.
  void Execute(const std::filesystem::path& program);
  // Ends the process started last when it still runs (it is recognised by its id and its
  // executable, so an id reused by another program is left alone). On Windows it then
  // reports exit code 1, as TerminateProcess leaves it; Linux gives no say over that code.
  // Returns the id of the process it ended, 0 when it ended none.
  platform::ProcessId Terminate();
  // The id of the process started last; 0 before the first start and after Terminate.
  platform::ProcessId LastId() const { return last_id_; }

 private:
  platform::ProcessId last_id_ = 0;
  std::filesystem::path last_program_;
};

// Reads the "FileVersion" text of an executable's version record.
class TFileVersionInfo {
 public:
  // Empty when the record has no such text. Throws quorlan::Error when the file carries
  // no version record or is not a readable program.
  std::string FileVersion(const std::filesystem::path& executable) const;
};

// The one thread that does the supervisor's work. Execute prepares, repeats passes until
// terminated, then cleans up and calls OnTerminate as its very last action. Every step of a
// pass can also be run on its own, which is how the tests drive it in virtual time.
//
// An error that escapes a step is logged at level Error with its message and the pass goes
// on with its next step, keeping its sleeps: one unreadable file or one program that cannot
// be started never ends the supervision. The worker ends only when it is terminated.
class TWorkerThread {
 public:
  TWorkerThread(TEventLog& log, Clock& clock, WorkerSettings settings);
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Runs Execute on a new thread ("let it run").
  void Resume();
  // Sets the terminate flag; the worker sees it between passes (and at once while paused).
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Sets the pause flag; a paused worker starts no pass until it is cleared.
  void SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }
  // Waits until the thread has ended. Must not be called from the worker's own thread.
  void WaitFor();

  // Called with the worker as the last action of Execute, on the worker's thread.
  std::function<void(TWorkerThread&)> OnTerminate;

  // The thread body: preparation, passes until terminated, clean-up.
  void Execute();

  // The parts of Execute.
  void Prepare();
  // One pass: nothing when paused, else the log-size check, the module list and the three
  // supervisor steps with their sleeps of 10 s, 10 s and 60 s.
  void RunPass();
  void CleanUp();

  // Pass steps 3 and 4: the updater is listed in section Modules.
  void EnsureUpdaterEntry();
  // Pass steps 5 to 8: ModuleList from section Modules, disabled entries removed.
  void LoadModuleList();

  // Module process control.
  bool IsProcessRunning(const std::string& ExeName);
  // Ends every process whose image name equals ExeName (letters compared without case).
  void KillProcess(const std::string& ExeName);
  bool StartModules();
  bool StopModules();

  // Update orchestration.
  // Removes the old module files that updates moved aside (a running program's file can
  // only be moved aside on Windows) once no program holds them any more, and puts back one
  // that a killed updater left moved aside. Left alone while an updater runs: its
  // installation may still need them. Quiet: a file still in use is tried again next pass.
  void RemoveUpdateLeftovers();
  bool UpdateLocalUpdater();
  void UpdateModules();

  // Current time in whole seconds of the local wall clock taken as UTC.
  std::int64_t NowSeconds();

  // The worker's state, named as the service's description names it.
  std::unique_ptr<quorlan::IniFile> IniFile;
  std::vector<std::string> ModuleList;
  TProcess Process;
  std::string ApplicationRoot;  // with trailing separator
  std::string LocalExeName;
  std::string ExeNameUpdater;
  TFileVersionInfo VersionInfo;
  std::int32_t LastUpdateCheck = 0;
  std::int32_t LastModuleStart = 0;

 private:
  // Writes a Debug line; a line that cannot be written is lost and the work goes on.
  void Log(const std::string& message);
  void LogError(const std::string& message);
  // Runs one step; an error escaping it is logged at Error and swallowed.
  void RunStep(const std::function<void()>& step);
  void Sleep(std::chrono::milliseconds duration);
  // The data-root configuration, opened now if the preparation could not.
  quorlan::IniFile& CurrentIniFile();
  // Every *.exe below the modules folder, with full paths, in directory order.
  std::vector<std::filesystem::path> ModuleExecutables() const;
  // Runs the installed updater with "-u" and `module`; its standard output, empty when it
  // could not be started.
  std::string RunUpdater(const std::string& module);

  TEventLog& log_;
  Clock& clock_;
  WorkerSettings settings_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> paused_{false};
  std::mutex pause_mutex_;
  std::condition_variable pause_changed_;
  std::thread thread_;
};

}  // namespace quorlan
