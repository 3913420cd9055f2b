// Update orchestration: the staged updater copy and the hourly updater runs.
#include <chrono>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/module_name.h"
#include "base/text.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "common/update_leftovers.h"
#include "common/version_compare.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "supervisor/worker_thread.h"

namespace quorlan {

namespace {
using hollwick_ini::kModulesSection;
// In seconds. UpdateModules compares with <=, so a pass exactly 3600 s after the last check still
// only logs the count-down, and one at 3601 s runs the updaters.
constexpr std::int64_t kUpdateInterval = 3600;

// A time bound as the service's log writes it: "30 Minuten", "1 Sekunde", "500 Millisekunden".
std::string GermanDuration(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  auto counted = [](long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  // Minutes are tried before seconds because every whole minute is also a whole number of seconds:
  // 1800000 ms gives "30 Minuten", 90000 ms "90 Sekunden", 1500 ms "1500 Millisekunden". Without
  // ms > 0, zero would pass the remainder test and read "0 Minuten".
  if (ms > 0 && ms % 60000 == 0) return counted(ms / 60000, "Minute", "Minuten");
  if (ms > 0 && ms % 1000 == 0) return counted(ms / 1000, "Sekunde", "Sekunden");
  return counted(ms, "Millisekunde", "Millisekunden");
}
}  // namespace

void TWorkerThread::RemoveUpdateLeftovers() {
  if (ApplicationRoot.empty()) return;  // not prepared: no root to clean
  // While a process with the updater's image name exists, nothing is removed, since that process
  // may still be using the files. RunPass calls this on each pass, so the clean-up is only put
  // off.
  if (!platform::FindProcessesByImageName(ExeNameUpdater).empty()) return;
  CleanUpUpdateLeftovers(platform::PathFromUtf8(ApplicationRoot + kModulesFolder),
                         /*new_content_too=*/false);
}

// Returns true when the staged updater was installed or is not newer, false when there is none or
// the installed one could not be replaced. A version that cannot be read throws instead; RunPass
// ignores the result and its RunStep logs the exception.
bool TWorkerThread::UpdateLocalUpdater() {
  const std::string staged =
      ApplicationRoot + kModulesFolder + kPathDelim + kUpdaterModule + kPathDelim + ExeNameUpdater;
  const std::string installed = ApplicationRoot + ExeNameUpdater;
  Log("Prüfe, ob lokaler Updater aktualisiert werden kann... ");
  Log("Prüfe auf neuen Updater: " + staged);
  std::error_code error;
  if (!std::filesystem::exists(staged, error)) return false;

  const bool installed_exists = std::filesystem::exists(installed, error);
  const std::string current_version =
      installed_exists ? VersionInfo.FileVersion(installed) : std::string("0.0.0.0");
  const std::string new_version = VersionInfo.FileVersion(staged);
  Log("Aktueller Updater: " + current_version);
  Log("Neuer Updater: " + new_version);
  if (!IsNewerVersion(current_version, new_version, log_)) return true;

  if (installed_exists) {
    Log("Lösche vorhandene Datei");
    std::error_code remove_error;
    std::filesystem::remove(installed, remove_error);
    if (remove_error) {
      LogError("Konnte alte Updater-Datei nicht löschen!");
      return false;
    }
  }
  Log("Verschiebe Datei: " + staged + " nach " + installed);
  try {
    platform::CopyFileAtomically(staged, installed);
  } catch (const Error&) {
    LogError("Konnte neue Updater-Datei nicht kopieren nach: " + installed);
    return false;
  }
  return true;
}

// Blocks until the updater exits or the run limit ends it. A platform Error becomes a log line and
// an empty result, so the loop in UpdateModules goes on to the next module.
std::string TWorkerThread::RunUpdater(const std::string& module) {
  const std::string program = ApplicationRoot + ExeNameUpdater;
  try {
    platform::ProcessOutput result =
        platform::RunAndCapture(program, {"-u", module}, settings_.updater_run_limit);
    if (result.timed_out) {
      LogError("Updater-Lauf nach " + GermanDuration(settings_.updater_run_limit) +
               " abgebrochen: " + program + " -u " + module);
    }
    // What the run wrote until it ended or was ended.
    return std::move(result.std_out);
  } catch (const Error& error) {
    // Not started, or its output could not be read: say why, or the admin sees an empty
    // output only.
    LogError(error.what());
    return std::string();
  }
}

void TWorkerThread::UpdateModules() {
  // Replaces the ini loaded in Prepare, even when no update is due. CurrentIniFile() keeps
  // whatever is set, so later passes read their module entries from this file.
  IniFile = std::make_unique<quorlan::IniFile>(ApplicationRoot + kServiceIniName);
  // It holds the proxy's and the directory's passwords.
  IniFile->KeepForAdministratorsOnly();
  Log("Aktualisiere Module... ");
  const std::int64_t now = NowSeconds();
  // Prepare sets LastUpdateCheck to 0, which makes the first pass due at once.
  const std::int64_t since = now - static_cast<std::int64_t>(LastUpdateCheck);
  if (since <= kUpdateInterval) {
    Log("Nächste Updateprüfung in " + std::to_string(kUpdateInterval - since) +
        " Sekunden fällig.");
    return;
  }
  // Stamped before the runs, so the time they take counts towards the hour, and a pass that throws
  // later is not repeated until the hour is over.
  LastUpdateCheck = static_cast<std::int32_t>(now);

  // Guards only the service's own update; the module loop below runs either way.
  if (!IsProcessRunning(ExeNameUpdater)) {
    Log("Prüfe auf neue Dienst-Version...");
    Log(ApplicationRoot + ExeNameUpdater + " -u " + kServiceModule);
    const std::string output = RunUpdater(kServiceModule);
    Log("Ausgabe: " + output);
    Sleep(std::chrono::milliseconds(10000));
  }

  std::vector<std::filesystem::path> files = ModuleExecutables();
  // Last in the list, so the updater's run for itself comes after those for the modules.
  files.emplace_back(ApplicationRoot + ExeNameUpdater);

  // The section is rebuilt from the programs found on disk, so an entry without a program
  // disappears.
  IniFile->EraseSection(kModulesSection);
  for (const std::filesystem::path& file : files) {
    const std::string name = file.stem().string();
    // The service had its turn above. A name that fails the check gets neither an ini key nor an
    // updater run.
    if (name == kServiceModule || !IsSafeModuleName(name)) continue;
    Log("Aktualisiere Modul: " + name);
    IniFile->WriteInteger(kModulesSection, name, 1);
    const std::string output = RunUpdater(name);
    Log("Ausgabe: " + output);
    Sleep(std::chrono::milliseconds(5000));
  }
}

}  // namespace quorlan
