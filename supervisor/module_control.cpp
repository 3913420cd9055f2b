// Module processes: the running check, the start pass and the stop at the worker's end.
#include <system_error>

#include "base/error.h"
#include "base/module_name.h"
#include "base/text.h"
#include "common/layout.h"
#include "supervisor/service_state.h"
#include "supervisor/worker_thread.h"

namespace quorlan {

void TProcess::Execute(const std::filesystem::path& program) {
  last_id_ = platform::StartDetached(program, {});
  last_program_ = program;
}

platform::ProcessId TProcess::Terminate() {
  if (last_id_ <= 0) return 0;
  // Only the process this object started, and only while its id still names that program: an
  // id the system has since given to another program is left alone.
  const platform::ProcessId started = last_id_;
  platform::ProcessId ended = 0;
  for (const platform::KilledProcess& killed : platform::KillProcesses(
           last_program_.filename().string(),
           [started](const platform::ProcessEntry& entry) { return entry.id == started; })) {
    if (killed.ended) ended = killed.id;
  }
  last_id_ = 0;
  return ended;
}

bool TWorkerThread::IsProcessRunning(const std::string& ExeName) {
  const bool found = !platform::FindProcessesByImageName(ExeName).empty();
  Log("Prozess " + ExeName + (found ? " läuft bereits. " : " läuft nicht. "));
  return found;
}

void TWorkerThread::KillProcess(const std::string& ExeName) {
  // The whole image name must match: a module "a.exe" leaves "java.exe" alone. One that cannot
  // be ended is passed over.
  for (const platform::KilledProcess& killed : platform::KillProcesses(ExeName)) {
    if (killed.ended && settings_.state != nullptr) settings_.state->EndedByService(killed.id);
  }
}

bool TWorkerThread::StartModules() {
  Log("Starte Module...");
  Log("Aktivierte Module: " + std::to_string(ModuleList.size()));
  const std::int64_t now = NowSeconds();
  if (now - static_cast<std::int64_t>(LastModuleStart) <= 60) return false;
  LastModuleStart = static_cast<std::int32_t>(now);

  for (const std::string& name : ModuleList) {
    Log("Starte Modul: " + name);
    if (name == kServiceModule || name == kTrayModule || !IsSafeModuleName(name)) continue;
    const std::string path =
        ApplicationRoot + kModulesFolder + kPathDelim + name + kPathDelim + name + kExeSuffix;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      Log("Moduldatei existiert nicht: " + path);
      continue;
    }
    if (IsProcessRunning(name + kExeSuffix)) continue;
    Log("Starte Modulprozess: " + path);
    try {
      Process.Execute(path);
      if (settings_.state != nullptr) settings_.state->ModuleStarted(name, Process.LastId());
    } catch (const Error& failure) {
      // One module that cannot be started keeps none of the others from starting.
      LogError(failure.what());
    }
  }
  return true;
}

std::vector<std::filesystem::path> TWorkerThread::ModuleExecutables() const {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = ApplicationRoot + kModulesFolder;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return files;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (it->is_regular_file(type_error) &&
        EndsWithIgnoreCase(it->path().filename().string(), kExeSuffix)) {
      files.push_back(it->path());
    }
  }
  return files;
}

bool TWorkerThread::StopModules() {
  Log("Stoppe Module...");
  for (const std::filesystem::path& file : ModuleExecutables()) {
    const std::string file_name = file.filename().string();
    if (!IsProcessRunning(file_name)) continue;
    if (file.stem().string() == kServiceModule) continue;
    Log("Beende Prozess für Modul: " + file.string());
    KillProcess(file_name);
  }
  Log("Module gestoppt.");
  return true;
}

}  // namespace quorlan
