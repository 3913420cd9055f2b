// What the updater's last check of a module found, kept in a state file of that module
// (QuorlanHollwickUpdater-<module>.json), so that a status query sees failing updates without
// reading the updater's log.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "common/clock.h"

namespace quorlan {

// The state file of `module` in the data root: data/state/QuorlanHollwickUpdater-<module>.json.
std::filesystem::path UpdateStateFile(const std::string& module);

// One check of one module: the facts are collected while the check runs and written once,
// whole, when it ends. The run of failures (failing_since) and the last success are carried
// over from the module's previous file. A file that cannot be written is told on `err` and
// changes nothing else.
class UpdateState {
 public:
  // The check begins now.
  UpdateState(std::filesystem::path file, std::string module, Clock& clock, std::ostream& err);

  void Installed(const std::string& version);
  // The version the update server offers.
  void Offered(const std::string& version);
  // The check failed, with the reason as the updater logged it. The first reason of a check
  // is kept: later lines of the same failure are its consequences.
  void Failed(const std::string& reason);
  // The package of `to` has been put into effect over `from`.
  void Updated(const std::string& from, const std::string& to);

  // Writes the document: "failed" when a reason was given, else "updated" when Updated was
  // called, else "up_to_date".
  void Write();

 private:
  std::filesystem::path file_;
  std::string module_;
  Clock& clock_;
  std::ostream& err_;
  std::chrono::system_clock::time_point checked_at_;
  std::optional<std::string> installed_;
  std::optional<std::string> offered_;
  std::optional<std::string> reason_;
  std::optional<std::string> updated_from_;
  std::optional<std::string> updated_to_;
};

}  // namespace quorlan
