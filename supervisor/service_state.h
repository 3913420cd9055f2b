// What the running service did last, kept in its state file (QuorlanHollwick.json) so that a
// status query can tell whether the supervision works without reading the service log.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/process.h"

namespace quorlan {

// Records the service's facts at the moments they happen and writes the whole document each
// time. A document that cannot be written is told on `err` (once per distinct reason, not on
// every pass) and changes nothing else: the service goes on as before. Every method may be
// called from the control thread and from the worker's thread.
class ServiceState {
 public:
  // How long a module start stays in the document, and how many starts of one module at most.
  static constexpr std::chrono::hours kStartsKept{24};
  static constexpr std::size_t kMaxStarts = 500;

  // `version`: the running program's version text; nullopt (or empty) when it cannot be read.
  ServiceState(std::filesystem::path file, Clock& clock, std::ostream& err,
               std::optional<std::string> version);

  // The service has started: its pid and start time; stopped_at and the pass figures are
  // cleared. Module starts of the last 24 hours are taken over from the previous document,
  // so that a restarted service still shows how often its modules were started.
  void Started();
  // The service has ended in order (its worker has cleaned up).
  void Stopped();
  // A worker pass began / ended (after its last sleep).
  void PassStarted();
  void PassEnded();
  // The service started `module` as process `pid`.
  void ModuleStarted(const std::string& module, platform::ProcessId pid);
  // The service itself ended process `pid`: a start entry of it that is still open is marked
  // as ended by the service, which is no crash of the module.
  void EndedByService(platform::ProcessId pid);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Start {
    std::chrono::system_clock::time_point at;
    platform::ProcessId pid = 0;
    std::optional<std::chrono::system_clock::time_point> ended_at;
    std::optional<int> exit_code;
    bool ended_by_service = false;
  };

  // Drops starts older than kStartsKept (and beyond kMaxStarts), then writes the document.
  // Called with mutex_ held.
  void WriteLocked();
  void TakeOverStarts();

  std::filesystem::path file_;
  Clock& clock_;
  std::ostream& err_;
  std::optional<std::string> version_;
  std::mutex mutex_;
  std::optional<std::chrono::system_clock::time_point> started_at_;
  std::optional<std::chrono::system_clock::time_point> stopped_at_;
  long long pass_count_ = 0;
  std::optional<std::chrono::system_clock::time_point> pass_started_at_;
  std::optional<std::chrono::system_clock::time_point> pass_ended_at_;
  std::map<std::string, std::vector<Start>> modules_;
  std::string last_failure_told_;
};

}  // namespace quorlan
