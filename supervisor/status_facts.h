// What `QuorlanHollwick --status` looks at, gathered without writing anything: the programs'
// state files, the settings the programs read, whether the service's process runs, and the
// free space of the data root. The judgement of these facts is status_report.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorlan {

// One state file as read (common/run_state.h).
struct StateDocument {
  std::string path;
  std::optional<nlohmann::json> state;  // nullopt: not read, `error` says why
  std::string error;
  bool missing = false;  // no such file: the program has not recorded anything yet
};

// What the process list says about the process the service's state names.
enum class ServiceProcess {
  kNotChecked,    // no state, or a state without a process id
  kRunning,       // alive, and it is the service program
  kGone,          // no such process
  kOtherProgram,  // alive, but another program (the id was reused)
  kSelf,          // the id is this status process's own
  kListFailed,    // the processes could not be listed
};

// The settings that the programs read and that can leave them unable to work well.
struct ConfigFacts {
  std::string agent_ini;  // Corvel.ini of the data root
  bool agent_ini_exists = false;
  std::string agent_ini_error;  // when it exists but could not be read
  bool api_password_set = false;
  std::string api_url;
  std::optional<std::string> task_interval;  // as written; nullopt when the key is missing
  bool task_interval_is_number = false;
  // Files that hold a secret that others than the administrators can read.
  std::vector<std::string> exposed_secret_files;
};

struct StatusFacts {
  std::string data_root;
  std::string install_root;
  bool administrator = false;  // this process runs with administrative rights
  StateDocument service;
  StateDocument agent;
  std::vector<StateDocument> updates;  // one per module the updater checked
  std::string state_folder_error;      // the state folder could not be listed
  ServiceProcess service_process = ServiceProcess::kNotChecked;
  std::string service_process_image;  // the image name found for the id, when another program
  std::optional<std::uintmax_t> free_bytes;  // available to the data root; nullopt: unknown
  std::string free_bytes_error;
  ConfigFacts config;
};

// Where the facts lie.
struct StatusPlaces {
  std::filesystem::path data_root;     // <common application data>/Quorlan/Hollwick
  std::filesystem::path install_root;  // the folder of the service program
};

// The places of this installation: the data root as the service finds it, the installation
// root as the folder of the running program.
StatusPlaces DefaultStatusPlaces();

// Reads every fact. Writes nothing, opens no log; every failure is kept as a fact.
StatusFacts GatherStatusFacts(const StatusPlaces& places);

// The state file of `program` below `data_root`.
std::filesystem::path StateFileIn(const std::filesystem::path& data_root,
                                  const std::string& program);

}  // namespace quorlan
