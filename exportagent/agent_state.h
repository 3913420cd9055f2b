// What the export agent did last, kept in its state file QuorlanCorvel.json in the data root:
// each export's last run with its figures, the last success, the interval and the next run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/clock.h"

namespace quorlan::exportagent {

// The key of failures_by_status for a row that got no HTTP answer at all. Failed rows that
// were never sent (a row with more fields than the header, rows left when a dead connection
// ended the upload) count in failed_rows but have no key: no request, no status.
inline constexpr char kNoResponse[] = "no response";

// The state file's name in the data root's state folder.
inline constexpr char kAgentStateName[] = "QuorlanCorvel";

// Holds the agent's state document and writes it whole at the moments an admin would ask
// about: start-up, the start and the end of each export, the start of the pause. The service
// and the uploader tell it the facts as they happen; the time of each comes from the agent's
// clock. A state file that cannot be written changes nothing the agent does: the failure goes
// to standard error (once, until a write succeeds again) and the agent goes on.
class AgentState {
 public:
  enum class Export { kUsers, kComputers };

  // `clock` must outlive the object. Nothing is written before Started.
  explicit AgentState(Clock& clock);

  // The agent has started: its state file (StateFile(kAgentStateName, AppDataFallback::kNone)
  // in production), version and process id. The interval and each export's last success, last
  // run and enabled flag come over from the file of the previous start, when there is one that
  // can be read. Writes the file.
  void Started(const std::filesystem::path& file, const std::string& version, long pid);
  // Corvel.ini was read: the enabled flags and the interval in minutes as the agent takes it
  // (nullopt when "TaskInterval" is no number).
  void SettingsRead(bool users_enabled, bool computers_enabled,
                    std::optional<std::int32_t> interval_minutes);

  // An export begins: a new last run, "running". Writes the file.
  void ExportStarted(Export kind);
  // The CSV file the running export uploads.
  void FileChosen(const std::string& file);
  // A data row request of the running export failed: `kind` is the HTTP status as text, or
  // kNoResponse.
  void RowFailed(const std::string& kind);
  // The running export's data rows and failed rows, as the upload counted them in the end.
  void RowsCounted(std::int32_t rows, std::int32_t failed);
  // The finished report of the running export was sent; `accepted`: with a 2xx answer.
  void FinishedReportSent(bool accepted);
  // The running export succeeded: its upload returned true. Writes the file.
  void ExportSucceeded();
  // The running export failed; `reason` is the text the agent logged. Writes the file. Nothing
  // happens when no export is running (an error before the first export of a cycle).
  void ExportFailed(const std::string& reason);

  // The cycle's pause of `pause` begins now: the next run is then. Writes the file.
  void PauseBegins(std::chrono::milliseconds pause);
  // The agent ends: there is no next run. Writes the file.
  void Ending();

  // The document as it stands (what the next write writes, but for "updated_at").
  const nlohmann::json& document() const { return state_; }

 private:
  nlohmann::json& ExportOf(Export kind);
  // The last run of the running export, or nullptr when none runs.
  nlohmann::json* RunningRun();
  void EndRun(const char* result, const nlohmann::json& reason);
  // Writes the document with "updated_at" `now`.
  void Write(std::chrono::system_clock::time_point now);

  Clock& clock_;
  std::filesystem::path file_;  // empty until Started
  nlohmann::json state_;
  std::optional<Export> running_;
  // A failure to write was reported and no write has succeeded since.
  bool write_failure_reported_ = false;
};

}  // namespace quorlan::exportagent
