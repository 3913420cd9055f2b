// The judgement of `QuorlanHollwick --status`: from the gathered facts and the time, what is
// wrong, how bad it is, and the figures a monitoring system keeps. A pure function, so every
// threshold can be tested with a table of fact sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "supervisor/status_facts.h"

namespace quorlan {

// The thresholds.
// An enabled export is overdue when it has not finished successfully for longer than this
// many of its intervals ...
inline constexpr int kExportOverdueIntervals = 3;
// ... plus this (an export that runs long, a backend that was down for a moment).
inline constexpr std::chrono::hours kExportOverdueGrace{1};
// More restarts of one module than this within an hour: it crashes again and again.
inline constexpr int kMaxModuleRestartsPerHour = 5;
inline constexpr std::chrono::hours kModuleRestartWindow{1};
// An update check that has failed for longer than this.
inline constexpr std::chrono::hours kUpdateFailingWarning{24};
// Less free space than this for the data root (the exports, logs and state lie there).
inline constexpr std::uintmax_t kMinFreeBytes = 1ull << 30;

// The monitoring-plugin levels; the value is the exit code.
enum class StatusLevel { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* StatusLevelName(StatusLevel level);

// One thing that is wrong.
struct StatusFinding {
  StatusLevel level = StatusLevel::kOk;
  std::string reason;  // a fixed name, e.g. "service_not_running" (for scripts and tests)
  std::string text;    // what is wrong, for a person
  std::string action;  // what to do
};

// One value of the plugin's performance data: 'label'=value[uom];warn;crit;min;max.
struct PerfValue {
  std::string label;
  std::optional<std::int64_t> value;  // nullopt: unknown ("U")
  std::string uom;                    // "", "s" or "B"
  std::string warn;                   // a range, or empty
  std::string crit;
  std::optional<std::int64_t> min;
};

// The figures of one export kind.
struct ExportFigures {
  std::string kind;  // "users" or "computers"
  bool enabled = false;
  std::optional<std::string> last_success_at;
  std::optional<std::string> result;  // of the last run: "running", "succeeded", "failed"
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::int64_t> rows;
  std::optional<std::int64_t> failed_rows;
  std::map<std::string, std::int64_t> failures_by_status;
  std::optional<std::int64_t> seconds_since;  // since the last run ended (started, while running)
  std::optional<std::string> reason;          // of a failed run
};

struct ModuleFigures {
  std::string module;
  int restarts_last_hour = 0;
  int restarts_last_day = 0;
};

struct UpdateFigures {
  std::string module;
  std::optional<std::string> result;
  std::optional<std::string> checked_at;
  std::optional<std::string> failing_since;
  std::optional<std::string> reason;
};

struct StatusReport {
  StatusLevel level = StatusLevel::kOk;
  std::string summary;  // one line
  std::string checked_at;
  std::vector<StatusFinding> findings;  // the worst first
  std::vector<PerfValue> perfdata;

  std::optional<bool> service_running;  // nullopt: unknown
  std::optional<std::int64_t> service_pid;
  std::optional<std::string> service_started_at;
  std::optional<std::string> service_stopped_at;
  std::optional<std::string> service_version;
  std::vector<ExportFigures> exports;
  std::vector<ModuleFigures> modules;
  std::vector<UpdateFigures> updates;
  std::string data_root;
  std::optional<std::uintmax_t> free_bytes;
};

// Judges `facts` at `now`. The level is the worst finding's, where CRITICAL ranks above
// UNKNOWN (something is known to be broken) and UNKNOWN above WARNING (a part could not be
// judged at all).
StatusReport JudgeStatus(const StatusFacts& facts, std::chrono::system_clock::time_point now);

}  // namespace quorlan
