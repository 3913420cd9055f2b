// The facts of `QuorlanHollwick --status`, read from the state files, the INI files, the
// process list and the file system.
#include "supervisor/status_facts.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "base/text.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "common/run_state.h"
#include "common/secret_files.h"
#include "platform/app_data.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/folder_access.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quorlan {

namespace {

// Keeps a failed read as data, so that one bad file does not stop the gathering; `missing` lets
// the judgement tell a program that has not run from a file that could not be read.
StateDocument ReadDocument(const std::filesystem::path& path) {
  StateDocument document;
  document.path = platform::PathToUtf8(path);
  StateFileRead read = ReadStateFile(path);
  document.state = std::move(read.state);
  document.error = std::move(read.error);
  document.missing = read.missing;
  return document;
}

// A protected setting whose value stands in the file as it was typed.
bool HoldsClearTextSecret(const IniFile& ini, const IniSetting& setting) {
  // Protection is recognised by trying to undo it: a value that Unprotect cannot open counts as
  // typed. Blank text is no secret, so "Password=" followed by spaces gives false.
  const std::string stored(Trim(ini.ReadString(setting, "")));
  return !stored.empty() && !platform::Unprotect(stored).has_value();
}

// A password in clear text in a file that others may read. (The installation root's copy is
// for administrators only, whatever it holds: SecretFileIsExposed judges it.)
bool ExposesClearTextSecret(const std::filesystem::path& path, const IniSetting& setting) {
  // The content is parsed only after existence and access are settled, so a clear-text password in
  // a private file is not reported. The error_code form keeps exists() from throwing; a path that
  // cannot be examined gives false.
  std::error_code error;
  if (!std::filesystem::exists(path, error) || !platform::ReadableByOthers(path)) return false;
  try {
    return HoldsClearTextSecret(IniFile(path), setting);
  } catch (const std::exception&) {
    return false;  // unreadable for us: nothing to tell about it
  }
}

void GatherConfig(const StatusPlaces& places, ConfigFacts& config) {
  const std::filesystem::path config_folder = places.data_root / kConfigFolder;
  const std::filesystem::path agent_ini = config_folder / corvel_ini::kFileName;
  config.agent_ini = platform::PathToUtf8(agent_ini);
  std::error_code error;
  config.agent_ini_exists = std::filesystem::exists(agent_ini, error);
  // exists() clears the code for a path that is simply absent, so text here means the lookup
  // itself failed.
  if (error) config.agent_ini_error = error.message();
  if (config.agent_ini_exists) {
    // The fields are filled in reading order. If a read throws, those already set keep their
    // values and the rest keep their defaults, next to the error text.
    try {
      const IniFile ini(agent_ini);
      config.api_password_set = !Trim(ReadSetting(ini, corvel_ini::kPassword)).empty();
      config.api_url = std::string(Trim(ReadSetting(ini, corvel_ini::kApiUrl)));
      // Asked separately because ReadString with an empty default cannot tell the two cases apart:
      // "TaskInterval=" must give an empty string, a missing key nullopt.
      if (ini.ValueExists(corvel_ini::kTaskInterval.section, corvel_ini::kTaskInterval.key)) {
        config.task_interval = ini.ReadString(corvel_ini::kTaskInterval, "");
      }
      // The agent reads it as an integer with the INI file's number rules; a value that
      // gives neither of two different defaults is a number.
      config.task_interval_is_number =
          ini.ReadInteger(corvel_ini::kTaskInterval, INT_MIN) != INT_MIN ||
          ini.ReadInteger(corvel_ini::kTaskInterval, INT_MAX) != INT_MAX;
    } catch (const std::exception& failure) {
      config.agent_ini_error = failure.what();
    }
  }

  // Stands outside the block above because the helper does its own existence check and catches its
  // own errors. An agent file that failed to load there does not keep the other two files from
  // being examined.
  if (ExposesClearTextSecret(agent_ini, corvel_ini::kPassword)) {
    config.exposed_secret_files.push_back(config.agent_ini);
  }
  const std::filesystem::path data_ini = config_folder / kServiceIniName;
  if (ExposesClearTextSecret(data_ini, hollwick_ini::kQuorlanPassword)) {
    config.exposed_secret_files.push_back(platform::PathToUtf8(data_ini));
  }
  const std::filesystem::path root_ini = places.install_root / kServiceIniName;
  if (SecretFileIsExposed(root_ini)) {
    config.exposed_secret_files.push_back(platform::PathToUtf8(root_ini));
  }
}

void GatherServiceProcess(StatusFacts& facts) {
  // Needs facts.service, so the state must be read first. Leaving here or at the next check keeps
  // the default kNotChecked.
  if (!facts.service.state) return;
  const nlohmann::json& state = *facts.service.state;
  const auto pid = state.find("pid");
  // A pid stored as text, such as "42", is treated like no pid; get() below is reached only with
  // an integer.
  if (pid == state.end() || !pid->is_number_integer()) return;
  const platform::ProcessId id = pid->get<platform::ProcessId>();
  // Must come before the name comparison. This status process can carry the service program's
  // image name, so a stale id reused for it would otherwise be reported as a running service.
  if (id == platform::CurrentProcessId()) {
    facts.service_process = ServiceProcess::kSelf;
    return;
  }
  std::vector<platform::ProcessEntry> processes;
  try {
    processes = platform::ProcessSnapshot();
  } catch (const std::exception&) {
    // A value of its own, so that a failed listing is not mistaken for a service that has ended.
    facts.service_process = ServiceProcess::kListFailed;
    return;
  }
  const auto found = std::find_if(processes.begin(), processes.end(),
                                  [id](const platform::ProcessEntry& p) { return p.id == id; });
  // The id alone proves little, since the system reuses ids after a process ends; the image name
  // decides between kRunning and kOtherProgram.
  if (found == processes.end()) {
    facts.service_process = ServiceProcess::kGone;
  } else if (EqualsIgnoreCase(found->image_name, std::string(kServiceModule) + kExeSuffix)) {
    facts.service_process = ServiceProcess::kRunning;
  } else {
    facts.service_process = ServiceProcess::kOtherProgram;
    facts.service_process_image = found->image_name;
  }
}

void GatherUpdates(const StatusPlaces& places, StatusFacts& facts) {
  const std::filesystem::path folder = places.data_root / kDataFolder / kStateFolder;
  // The hyphen is part of the prefix, so a state file named after the updater alone does not count
  // as a module's record.
  const std::string prefix = std::string(kUpdaterModule) + "-";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    // No folder yet is no failure: nothing has run.
    if (error != std::errc::no_such_file_or_directory) facts.state_folder_error = error.message();
    return;
  }
  for (const auto& entry : entries) {
    const std::string name = platform::PathToUtf8(entry.path().filename());
    // The length test asks for something after the prefix. The suffix must end the name, which
    // leaves out files such as "...-QuorlanCorvel.json.tmp".
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        EndsWithIgnoreCase(name, ".json")) {
      files.push_back(entry.path());
    }
  }
  // A directory iterator gives no defined order; sorting keeps the updates in the same sequence
  // from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) facts.updates.push_back(ReadDocument(file));
}

}  // namespace

std::filesystem::path StateFileIn(const std::filesystem::path& data_root,
                                  const std::string& program) {
  return data_root / kDataFolder / kStateFolder / (program + ".json");
}

StatusPlaces DefaultStatusPlaces() {
  StatusPlaces places;
  places.data_root = platform::PathFromUtf8(GetDataRoot());
  // Follows the executable that is running, so a copy started from another folder examines the INI
  // file beside itself.
  places.install_root = platform::OwnExecutablePath().parent_path();
  return places;
}

StatusFacts GatherStatusFacts(const StatusPlaces& places) {
  StatusFacts facts;
  facts.data_root = platform::PathToUtf8(places.data_root);
  facts.install_root = platform::PathToUtf8(places.install_root);
  facts.administrator = platform::IsAdministrator();
  facts.service = ReadDocument(StateFileIn(places.data_root, kServiceModule));
  facts.agent = ReadDocument(StateFileIn(places.data_root, kAgentModule));
  GatherUpdates(places, facts);
  // Runs after the service state has been read above, because it takes the pid from there.
  GatherServiceProcess(facts);

  // The data root may not exist yet; its nearest existing folder holds its place.
  std::filesystem::path place = places.data_root;
  std::error_code error;
  // Climbs one level per turn: for /a/b/c with only /a present it tries c, then b, and stops at
  // /a. The has_relative_path() test ends the climb at the root, whose parent is itself and would
  // keep the loop going for ever.
  while (!place.empty() && !std::filesystem::exists(place, error) && place.has_relative_path()) {
    place = place.parent_path();
  }
  // A successful call clears `error`, so a code left by the climb does not count as a failure
  // here.
  const std::filesystem::space_info space = std::filesystem::space(place, error);
  if (error) {
    facts.free_bytes_error = error.message();
  } else {
    // `available` is what an unprivileged process may use, which can be less than the volume's
    // whole free space.
    facts.free_bytes = space.available;
  }

  GatherConfig(places, facts.config);
  return facts;
}

}  // namespace quorlan
