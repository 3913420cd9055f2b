// The worker's life: preparation, the pass, the clean-up.
#include "supervisor/worker_thread.h"

#include <system_error>

#include "base/error.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "common/secret_files.h"
#include "platform/file_version.h"
#include "platform/local_time.h"
#include "supervisor/service_state.h"

namespace quorlan {

namespace {
using hollwick_ini::kModulesSection;
}

std::string TFileVersionInfo::FileVersion(const std::filesystem::path& executable) const {
  return platform::FileVersionString(executable);
}

TWorkerThread::TWorkerThread(TEventLog& log, Clock& clock, WorkerSettings settings)
    : log_(log), clock_(clock), settings_(std::move(settings)) {}

// A thread cannot join itself, so when the worker is destroyed on its own thread it is detached
// instead. Otherwise the destructor waits for Execute to return; it does not request the stop, so
// Terminate() has to come first.
TWorkerThread::~TWorkerThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// The constructor starts nothing; this does. A second call has no effect while the thread is
// joinable, because assigning to a joinable std::thread would end the program.
void TWorkerThread::Resume() {
  if (thread_.joinable()) return;
  std::function<void()> body = [this] { Execute(); };
  thread_ = settings_.start_thread ? settings_.start_thread(std::move(body)) : std::thread(body);
}

void TWorkerThread::Terminate() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise the change could fall between
    // the check and the sleep of the wait in Execute, and the notification would be lost.
    // SetPaused does the same.
    std::lock_guard lock(pause_mutex_);
    terminated_.store(true);
  }
  pause_changed_.notify_all();
}

void TWorkerThread::SetPaused(bool paused) {
  {
    std::lock_guard lock(pause_mutex_);
    paused_.store(paused);
  }
  pause_changed_.notify_all();
}

// Returns at once when called on the worker's own thread, where a join could never finish.
void TWorkerThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWorkerThread::Log(const std::string& message) {
  try {
    log_.Log(TEventType::etDebug, message);
  } catch (const std::exception&) {
    // The log cannot be opened right now; the next line tries again.
  }
}

// Called from the handlers in RunStep and RunUpdater, so a failing log must not throw out of them
// and end the pass.
void TWorkerThread::LogError(const std::string& message) {
  try {
    log_.Log(TEventType::etError, message);
  } catch (const std::exception&) {
  }
}

// Keeps a failing step from ending the pass or the thread: the exception becomes an error line and
// the caller goes on.
void TWorkerThread::RunStep(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    LogError(error.what());
  } catch (...) {
    LogError("Unbekannter Fehler.");
  }
}

void TWorkerThread::Sleep(std::chrono::milliseconds duration) { clock_.Sleep(duration); }

std::int64_t TWorkerThread::NowSeconds() { return platform::LocalSecondsSinceEpoch(clock_.Now()); }

void TWorkerThread::Execute() {
  Prepare();
  while (!Terminated()) {
    if (Paused()) {
      // Idle until continue or stop; neither needs a pass to end first.
      std::unique_lock lock(pause_mutex_);
      pause_changed_.wait(lock, [this] { return !paused_.load() || terminated_.load(); });
      // The wait ends on continue or on stop, so the loop condition has to be looked at again
      // before a pass starts.
      continue;
    }
    RunPass();
  }
  CleanUp();
}

void TWorkerThread::Prepare() {
  LastUpdateCheck = 0;
  LastModuleStart = 0;
  LocalExeName = settings_.LocalExeName.string();
  // The trailing delimiter lets other code append a name directly, as in ApplicationRoot +
  // ExeNameUpdater.
  ApplicationRoot = IncludeTrailingPathDelimiter(settings_.LocalExeName.parent_path().string());
  ExeNameUpdater = std::string(kUpdaterModule) + kExeSuffix;
  // If this fails, IniFile stays null and CurrentIniFile() tries again at the next use.
  RunStep([this] { IniFile = std::make_unique<quorlan::IniFile>(settings_.ConfigIniPath); });
  RunStep([this] { CreateDataRootFolder(settings_.ConfigIniPath.parent_path()); });
  ModuleList.clear();
  Log("Entering worker thread Execute event");
  RunStep([this] {
    const std::string root_ini = ApplicationRoot + kServiceIniName;
    if (SecretFileIsExposed(root_ini)) {
      log_.Log(TEventType::etWarning,
               root_ini +
                   " enthält ein Passwort und ist für andere Benutzer lesbar; nur SYSTEM und "
                   "Administratoren (root) dürfen diese Datei lesen. Der Dienst schränkt sie "
                   "beim nächsten Schreiben ein.");
    }
  });
}

quorlan::IniFile& TWorkerThread::CurrentIniFile() {
  if (!IniFile) IniFile = std::make_unique<quorlan::IniFile>(settings_.ConfigIniPath);
  return *IniFile;
}

void TWorkerThread::RunPass() {
  if (Paused()) return;
  if (settings_.state != nullptr) settings_.state->PassStarted();
  // Each step is wrapped on its own, so a failure in one neither skips the later ones nor
  // PassEnded. The order matters: the updater's entry is ensured before the list is read, and a
  // staged updater is installed before UpdateModules runs it.
  RunStep([this] { RemoveUpdateLeftovers(); });
  RunStep([this] { log_.RotateIfAtLeast(TEventLog::kSizeLimit); });
  RunStep([this] { EnsureUpdaterEntry(); });
  RunStep([this] { LoadModuleList(); });
  RunStep([this] { UpdateLocalUpdater(); });
  Sleep(std::chrono::milliseconds(10000));
  RunStep([this] { UpdateModules(); });
  Sleep(std::chrono::milliseconds(10000));
  RunStep([this] { StartModules(); });
  Sleep(std::chrono::milliseconds(60000));
  if (settings_.state != nullptr) settings_.state->PassEnded();
}

void TWorkerThread::EnsureUpdaterEntry() {
  Log("Prüfe, ob modules-Section in ini existiert.");
  quorlan::IniFile& ini = CurrentIniFile();
  // Only a missing key is written. An existing 0 stays, so a disabled updater is not switched on
  // here.
  if (!ini.SectionHasEntries(kModulesSection) ||
      !ini.ValueExists(kModulesSection, kUpdaterModule)) {
    ini.WriteInteger(kModulesSection, kUpdaterModule, 1);
  }
}

void TWorkerThread::LoadModuleList() {
  Log("Lade aktivierte Module...");
  // Names are gathered in a local list and moved over at the end, so if reading throws, ModuleList
  // stays empty rather than half filled.
  ModuleList.clear();
  quorlan::IniFile& ini = CurrentIniFile();
  std::vector<std::string> enabled;
  for (const std::string& name : ini.ReadSection(kModulesSection)) {
    if (ini.ReadInteger(kModulesSection, name, 0) == 0) {
      // The name is only left out of the list; the ini keeps its entry.
      Log("Entferne Eintrag..." + name);
    } else {
      enabled.push_back(name);
    }
  }
  ModuleList = std::move(enabled);
  Log("Anzahl aktivierter Module: " + std::to_string(ModuleList.size()));
}

void TWorkerThread::CleanUp() {
  // Each part runs whatever the one before it did, so the end notification always comes.
  RunStep([this] { StopModules(); });
  Log("Leere Speicherallokationen...");
  // Released after StopModules has run.
  IniFile.reset();
  ModuleList.clear();
  RunStep([this] {
    // A nonzero id means that a process was ended here; it is reported to the state as ended by
    // the service.
    const platform::ProcessId ended = Process.Terminate();
    if (ended != 0 && settings_.state != nullptr) settings_.state->EndedByService(ended);
  });
  Log("Speicher geleert.");
  Log("Verlasse Worker-Thread.");
  // The last thing done on the worker's path, so the handler sees a worker whose ini and module
  // list are already released.
  if (OnTerminate) OnTerminate(*this);
}

}  // namespace quorlan
