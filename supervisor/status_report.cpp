// The judgement of the status facts: findings with their levels, the summary and the figures.
#include "supervisor/status_report.h"

#include <algorithm>

#include "base/text.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "common/run_state.h"

namespace quorlan {

namespace {

using Time = std::chrono::system_clock::time_point;
using nlohmann::json;

// Gives a pointer into `object`, so the result lives only as long as the document it came from. A
// value that is no object, an absent key and a JSON null all come back as nullptr; the readers
// below therefore treat `"pid": null` like a state without a pid.
const json* Member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

const json* ObjectMember(const json& object, const char* key) {
  const json* member = Member(object, key);
  return member != nullptr && member->is_object() ? member : nullptr;
}

// The type is checked before get(), which throws on a mismatch. A number where a text is expected
// counts as absent and is not converted.
std::optional<std::string> TextMember(const json& object, const char* key) {
  const json* member = Member(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Accepts integers only: 3 is read, while 3.0 and "3" give nullopt.
std::optional<std::int64_t> IntMember(const json& object, const char* key) {
  const json* member = Member(object, key);
  if (member == nullptr || !member->is_number_integer()) return std::nullopt;
  return member->get<std::int64_t>();
}

// Anything but a JSON true is false, also an absent key. An export without "enabled" is thus a
// disabled one, and a start without "ended_by_service" counts as one the service did not end.
bool BoolMember(const json& object, const char* key) {
  const json* member = Member(object, key);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

// A time of a state file, as written there.
std::optional<std::string> TimeText(const json& object, const char* key) {
  const std::optional<std::string> text = TextMember(object, key);
  // Text that does not parse is dropped here, so a time that reaches the report can be parsed
  // again later; JudgeExport does so with last_success_at.
  if (!text || !ParseStateTime(*text)) return std::nullopt;
  return text;
}

// Accepts the same texts as TimeText. Where both read one key, either both have a value or neither
// has, and JudgeUpdates dereferences one after testing the other.
std::optional<Time> TimeMember(const json& object, const char* key) {
  const std::optional<std::string> text = TextMember(object, key);
  return text ? ParseStateTime(*text) : std::nullopt;
}

// duration_cast cuts off fractions, so 59.9 s becomes 59.
std::int64_t Seconds(std::chrono::system_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// "2 d 3 h", "4 h 12 min", "12 min", "40 s".
std::string Duration(std::int64_t seconds) {
  // A time later than now_, for instance after the clock was set back, is shown as "0 s".
  if (seconds < 0) seconds = 0;
  // Each unit is cut off, not rounded, and at most two units are shown. 90000 s are 1500 minutes,
  // 25 hours and 1 day, which gives "1 d 1 h"; 14400 s give "4 h 0 min".
  const std::int64_t minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
  if (days > 0) return StringPrintf("%lld d %lld h", (long long)days, (long long)(hours % 24));
  if (hours > 0)
    return StringPrintf("%lld h %lld min", (long long)hours, (long long)(minutes % 60));
  if (minutes > 0) return StringPrintf("%lld min", (long long)minutes);
  return StringPrintf("%lld s", (long long)seconds);
}

// The enum values are the plugin's exit codes, where kUnknown (3) lies above kCritical (2). They
// cannot serve as the order of severity, so findings are compared by this rank instead.
int Rank(StatusLevel level) {
  switch (level) {
    case StatusLevel::kOk:
      return 0;
    case StatusLevel::kWarning:
      return 1;
    case StatusLevel::kUnknown:
      return 2;
    case StatusLevel::kCritical:
      return 3;
  }
  return 2;
}

constexpr char kStartService[] =
    "Start the service (Linux: systemctl start QuorlanHollwick; Windows: net start "
    "QuorlanHollwick); its log (logs/QuorlanHollwick.log in the data root) tells why it ended.";
constexpr char kAgentLog[] = "logs/Corvel.log in the data root";
// Used in two ways: as the whole action when a file exists but cannot be read, and appended to
// another action when the file seems to be missing.
constexpr char kAsAdministrator[] =
    "The data folder is for administrators only: run --status as an administrator (Linux: as "
    "root, e.g. with sudo).";

// One judgement from start to end. Run calls the Judge methods in turn; each reads its part of
// facts_, writes figures to report_ and adds findings through Add. Sorting, level and summary
// follow once all findings are there. Findings pile up in report_, so an object is good for one
// Run.
class Judge {
 public:
  Judge(const StatusFacts& facts, Time now) : facts_(facts), now_(now) {}

  StatusReport Run() {
    report_.checked_at = StateTime(now_);
    report_.data_root = facts_.data_root;
    report_.free_bytes = facts_.free_bytes;
    // The order of these calls is visible in the result: it is the order of the perfdata and,
    // within one level, of the findings.
    JudgeService();
    JudgeExports();
    JudgeUpdates();
    JudgeConfig();
    JudgeSpace();
    // The sort must be stable so that equal levels keep the order in which they were judged. If
    // the service is gone and an export is overdue, both are critical, and the service's finding
    // stays in front and becomes the summary.
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const StatusFinding& a, const StatusFinding& b) {
                       return Rank(a.level) > Rank(b.level);
                     });
    // Correct only after the sort, since it takes the first finding as the worst. Summary relies
    // on the same order.
    report_.level = report_.findings.empty() ? StatusLevel::kOk : report_.findings.front().level;
    report_.summary = Summary();
    return report_;
  }

 private:
  void Add(StatusLevel level, std::string reason, std::string text, std::string action) {
    report_.findings.push_back({level, std::move(reason), std::move(text), std::move(action)});
  }

  // Why a state file cannot be read, and what to do about it.
  void Unreadable(const StateDocument& document, const char* reason, const std::string& what,
                  const std::string& missing_action) {
    std::string action;
    if (document.missing) {
      // Also when this user may not look into the folder on some systems: say both.
      action = missing_action;
      if (!facts_.administrator) action += std::string(" ") + kAsAdministrator;
    } else if (!facts_.administrator) {
      action = kAsAdministrator;
    } else {
      action = "Check the file and its folder; the program rewrites it on its next run.";
    }
    Add(StatusLevel::kUnknown, reason,
        document.missing ? "no " + what + " yet: " + document.error
                         : "the " + what + " cannot be read: " + document.error,
        action);
  }

  void JudgeService() {
    // Without the state, service_running stays nullopt, which means unknown and not stopped. The
    // restarts are not judged either, as the starts are recorded in this same document.
    if (!facts_.service.state) {
      Unreadable(facts_.service, "service_state_unreadable", "service state",
                 "The service records its state when it starts: start it (Linux: systemctl "
                 "start QuorlanHollwick; Windows: net start QuorlanHollwick), then check again.");
      return;
    }
    const json& state = *facts_.service.state;
    report_.service_pid = IntMember(state, "pid");
    report_.service_started_at = TimeText(state, "started_at");
    report_.service_stopped_at = TimeText(state, "stopped_at");
    report_.service_version = TextMember(state, "version");
    const std::string pid =
        report_.service_pid ? std::to_string(*report_.service_pid) : std::string("?");
    // A recorded stop is decisive and the process is not looked at: after a stop the id may belong
    // to any program. A stopped_at that is null or does not parse leaves the decision to the
    // process check.
    if (report_.service_stopped_at) {
      report_.service_running = false;
      Add(StatusLevel::kCritical, "service_stopped",
          "the service is not running: it was stopped at " + *report_.service_stopped_at,
          kStartService);
    } else {
      // The cases that cannot tell whether the service runs, kNotChecked and kListFailed, leave
      // service_running at nullopt and report unknown. Those that show the process has ended set
      // it to false and report critical.
      switch (facts_.service_process) {
        case ServiceProcess::kRunning:
          report_.service_running = true;
          break;
        case ServiceProcess::kGone:
          report_.service_running = false;
          Add(StatusLevel::kCritical, "service_not_running",
              "the service is not running: its process " + pid +
                  " has ended without a stop (it crashed or was ended)",
              kStartService);
          break;
        // The recorded id is in use, but not by the service: systems hand out ids again after a
        // process has ended. Both cases mean the same for the service and differ only in whom the
        // text names.
        case ServiceProcess::kOtherProgram:
        case ServiceProcess::kSelf:
          report_.service_running = false;
          Add(StatusLevel::kCritical, "service_not_running",
              "the service is not running: its process " + pid + " has ended (the id is now " +
                  (facts_.service_process == ServiceProcess::kSelf
                       ? std::string("this status check's")
                       : "another program's, " + facts_.service_process_image) +
                  ")",
              kStartService);
          break;
        case ServiceProcess::kNotChecked:
          Add(StatusLevel::kUnknown, "service_state_unreadable",
              "the service state names no process: " + facts_.service.path,
              "Restart the service; it writes the state anew when it starts.");
          break;
        case ServiceProcess::kListFailed:
          Add(StatusLevel::kUnknown, "process_list_failed",
              "whether the service's process " + pid +
                  " runs cannot be told: the processes "
                  "cannot be listed",
              "Run --status as an administrator (Linux: as root).");
          break;
      }
    }
    // Also reached when the service has stopped or its process is gone, since the recorded starts
    // may explain what happened before.
    JudgeRestarts(state);
  }

  // A start of a module after an earlier one of the same service run, which did not end
  // because the service ended it (a stop, an update), is a restart. The first start of a
  // service run is none, even when an earlier run's starts were taken over.
  void JudgeRestarts(const json& state) {
    const json* modules = ObjectMember(state, "modules");
    if (modules == nullptr) return;
    // Without a readable start time the check against earlier service runs below is skipped, and
    // every pair of starts is considered.
    const std::optional<Time> service_started = TimeMember(state, "started_at");
    for (const auto& [name, module] : modules->items()) {
      // The updater as a module is started by every pass in which it does not run, and ends
      // at once: its starts are no restarts.
      if (name == kUpdaterModule) continue;
      const json* starts = Member(module, "starts");
      if (starts == nullptr || !starts->is_array()) continue;
      ModuleFigures figures;
      figures.module = name;
      // Each start is judged together with the one before it, so the loop begins at 1. A list with
      // no start or a single one gives no restarts.
      for (std::size_t i = 1; i < starts->size(); ++i) {
        const json& previous = (*starts)[i - 1];
        const std::optional<Time> at = TimeMember((*starts)[i], "at");
        const std::optional<Time> previous_at = TimeMember(previous, "at");
        // Both times are needed. The mark is looked up on the previous start, because it tells how
        // that run ended and so why this one began.
        if (!at || !previous_at || BoolMember(previous, "ended_by_service")) continue;
        // The previous start belongs to an earlier service run, so this start is the module's
        // first in the current one.
        if (service_started && *previous_at < *service_started) continue;
        // The hour is open at its far end: a start exactly 60 minutes ago is not counted. A start
        // within the hour also raises the count for the day.
        if (*at > now_ - kModuleRestartWindow) ++figures.restarts_last_hour;
        if (*at > now_ - std::chrono::hours(24)) ++figures.restarts_last_day;
      }
      // Written also when the count is 0, so that the monitoring system gets a value at each
      // check. The count for the day is a figure only; findings come from the count for the hour.
      report_.perfdata.push_back(
          {name + "_restarts_24h", figures.restarts_last_day, "", "", "", 0});
      // 5 restarts in the hour are still accepted, the sixth makes the finding.
      if (figures.restarts_last_hour > kMaxModuleRestartsPerHour) {
        Add(StatusLevel::kCritical, "module_restarting",
            StringPrintf("the module %s was started again %d times in the last hour (more "
                         "than %d): it keeps ending",
                         name.c_str(), figures.restarts_last_hour, kMaxModuleRestartsPerHour),
            name == kAgentModule ? std::string("See ") + kAgentLog +
                                       " for why it ends; check its configuration (Corvel.ini)."
                                 : "See the module's log for why it ends.");
      }
      report_.modules.push_back(std::move(figures));
    }
  }

  void JudgeExports() {
    if (!facts_.agent.state) {
      Unreadable(facts_.agent, "agent_state_unreadable", "export agent state",
                 "The export agent records its state when it starts: check that the service "
                 "runs and the module QuorlanCorvel is enabled, and see " +
                     std::string(kAgentLog) + ".");
      return;
    }
    const json& agent = *facts_.agent.state;
    // A null or absent interval counts as 0, which leaves the grace alone as the limit. With 60
    // minutes the limit is 3 x 60 + 60 = 240 minutes, without an interval 60 minutes.
    const std::int64_t interval = IntMember(agent, "interval_minutes").value_or(0);
    const auto limit = std::chrono::minutes(kExportOverdueIntervals * interval) +
                       std::chrono::duration_cast<std::chrono::minutes>(kExportOverdueGrace);
    const std::optional<Time> agent_started = TimeMember(agent, "started_at");
    const json* exports = ObjectMember(agent, "exports");
    // Both kinds are reported whatever the state file holds. One without an entry appears as
    // disabled with unknown values, which keeps the set of perfdata labels the same from check to
    // check.
    for (const char* kind : {"users", "computers"}) {
      const json* entry = exports != nullptr ? ObjectMember(*exports, kind) : nullptr;
      ExportFigures figures;
      figures.kind = kind;
      if (entry != nullptr) {
        figures.enabled = BoolMember(*entry, "enabled");
        figures.last_success_at = TimeText(*entry, "last_success_at");
        if (const json* run = ObjectMember(*entry, "last_run")) ReadRun(*run, figures);
      }
      report_.perfdata.push_back({std::string(kind) + "_rows", figures.rows, "", "", "", 0});
      // The warn range "0" covers 0 to 0 in the plugin notation, so one failed row is already
      // outside it. This matches the warning JudgeExport gives.
      report_.perfdata.push_back(
          {std::string(kind) + "_failed_rows", figures.failed_rows, "", "0", "", 0});
      report_.perfdata.push_back(
          {std::string(kind) + "_age", figures.seconds_since, "s", "", "", 0});
      // A disabled export keeps its figures but gets no findings. The call has to come before the
      // move below, which empties `figures`.
      if (figures.enabled) JudgeExport(figures, agent_started, limit);
      report_.exports.push_back(std::move(figures));
    }
  }

  void ReadRun(const json& run, ExportFigures& figures) {
    figures.result = TextMember(run, "result");
    figures.started_at = TimeText(run, "started_at");
    figures.ended_at = TimeText(run, "ended_at");
    figures.rows = IntMember(run, "rows");
    figures.failed_rows = IntMember(run, "failed_rows");
    figures.reason = TextMember(run, "reason");
    if (const json* failures = ObjectMember(run, "failures_by_status")) {
      for (const auto& [status, count] : failures->items()) {
        // A count that is no integer is left out; the other statuses are still taken.
        if (count.is_number_integer())
          figures.failures_by_status[status] = count.get<std::int64_t>();
      }
    }
    // A run in progress has no end yet, so its age is measured from its start.
    std::optional<Time> last = TimeMember(run, "ended_at");
    if (!last) last = TimeMember(run, "started_at");
    if (last) figures.seconds_since = Seconds(now_ - *last);
  }

  // The checks are independent and may each add a finding: an export can be overdue, have failed
  // as a whole and have failed rows at the same time.
  void JudgeExport(const ExportFigures& figures, const std::optional<Time>& agent_started,
                   std::chrono::minutes limit) {
    const std::string& kind = figures.kind;
    // Since the last success; an agent that never succeeded, since it started.
    std::optional<Time> since;
    if (figures.last_success_at) since = ParseStateTime(*figures.last_success_at);
    if (!since) since = agent_started;
    // If neither a success nor the agent's start is known, there is nothing to measure from and no
    // finding is made. With a limit of 240 minutes, 241 minutes are overdue and exactly 240 are
    // not.
    if (since && now_ - *since > limit) {
      Add(StatusLevel::kCritical, "export_overdue",
          "the " + kind + " export has not finished successfully for " +
              Duration(Seconds(now_ - *since)) +
              (figures.last_success_at ? " (last success " + *figures.last_success_at + ")"
                                       : std::string(" (no success since the agent started)")) +
              ", longer than " + std::to_string(kExportOverdueIntervals) +
              " x its interval + 1 h = " + Duration(Seconds(limit)),
          "See " + std::string(kAgentLog) +
              " for why; check that the backend (api-url in Corvel.ini) can be reached and "
              "that the service and the agent run.");
    }
    // An optional without a value is unequal to any string, so an export without a run does not
    // get here.
    if (figures.result == std::string("failed")) {
      Add(StatusLevel::kCritical, "export_failed",
          "the last " + kind + " export" +
              (figures.started_at ? " (" + *figures.started_at + ")" : std::string()) +
              " failed: " + figures.reason.value_or("no reason recorded"),
          "See " + std::string(kAgentLog) + "; the agent tries again in its next cycle.");
    }
    // The counts of a run in progress are not final and are left alone. The test for more than 0
    // also guarantees that failed_rows has a value when it is dereferenced below.
    if (figures.result && *figures.result != "running" && figures.failed_rows.value_or(0) > 0) {
      // Joined in the map's key order. {"500": 2, "no response": 1} becomes "HTTP 500: 2, no
      // response: 1"; that last key is no HTTP status and gets no prefix.
      std::string statuses;
      for (const auto& [status, count] : figures.failures_by_status) {
        if (!statuses.empty()) statuses += ", ";
        statuses +=
            (status == "no response" ? status : "HTTP " + status) + ": " + std::to_string(count);
      }
      Add(StatusLevel::kWarning, "export_failed_rows",
          StringPrintf("the last %s export could not send %lld of %lld rows", kind.c_str(),
                       (long long)*figures.failed_rows, (long long)figures.rows.value_or(0)) +
              (statuses.empty() ? std::string() : " (" + statuses + ")"),
          "The backend refused these rows or did not answer; " + std::string(kAgentLog) +
              " names them with the backend's reply. The next export sends the data again.");
    }
  }

  void JudgeUpdates() {
    // No return here: states that were gathered are still judged.
    if (!facts_.state_folder_error.empty()) {
      Add(StatusLevel::kUnknown, "state_folder_unreadable",
          "the state folder cannot be listed: " + facts_.state_folder_error,
          facts_.administrator ? "Check the data folder's access." : kAsAdministrator);
    }
    for (const StateDocument& document : facts_.updates) {
      if (!document.state) {
        Unreadable(document, "update_state_unreadable", "update state", "");
        // A state that cannot be read leaves a finding but no entry in report_.updates.
        continue;
      }
      const json& state = *document.state;
      UpdateFigures figures;
      figures.module = TextMember(state, "module").value_or("?");
      figures.result = TextMember(state, "result");
      figures.checked_at = TimeText(state, "checked_at");
      figures.failing_since = TimeText(state, "failing_since");
      figures.reason = TextMember(state, "reason");
      const std::optional<Time> since = TimeMember(state, "failing_since");
      // Both conditions are needed, since failing_since may still be set in a state whose last
      // result is a success. 25 h of failing give a warning with "1 d 1 h", 23 h give none.
      if (figures.result == std::string("failed") && since &&
          now_ - *since > kUpdateFailingWarning) {
        Add(StatusLevel::kWarning, "update_check_failing",
            "the update check of " + figures.module + " has failed since " +
                *figures.failing_since + " (" + Duration(Seconds(now_ - *since)) +
                "): " + figures.reason.value_or("no reason recorded"),
            "Check the update server's address (Updater/Url in the installation root's "
            "QuorlanHollwick.ini), the proxy and the network; QuorlanHollwickUpdater.log in "
            "the installation root tells more.");
      }
      report_.updates.push_back(std::move(figures));
    }
  }

  void JudgeConfig() {
    const ConfigFacts& config = facts_.config;
    const std::string file = config.agent_ini;
    // Tested before agent_ini_exists, because a failed read says more than a missing file. In both
    // cases the single settings are not judged, so one cause does not bring a row of follow-up
    // findings.
    if (!config.agent_ini_error.empty()) {
      Add(StatusLevel::kWarning, "agent_settings_unreadable",
          "the export agent's settings cannot be read: " + file + ": " + config.agent_ini_error,
          "Run --status as an administrator; check the file's access.");
    } else if (!config.agent_ini_exists) {
      Add(StatusLevel::kWarning, "agent_settings_missing",
          "the export agent has no settings file: " + file + " does not exist",
          "Enter the settings in the tray's export agent window (or write the file).");
    } else {
      if (!config.api_password_set) {
        Add(StatusLevel::kWarning, "no_api_password",
            "the export agent has no API password (Auth/Password in " + file + ")",
            "Enter it in the tray's export agent window, or store it with QuorlanHollwick.exe "
            "--protect-setting \"" +
                file + "\" Auth Password (the password on standard input).");
      }
      if (!config.task_interval_is_number) {
        // Two texts for one reason: a value that is no number is quoted, an absent one is named as
        // absent.
        Add(StatusLevel::kWarning, "task_interval_not_a_number",
            (config.task_interval ? "TaskInterval \"" + *config.task_interval + "\"" + " in " +
                                        file + " is no number"
                                  : file + " has no TaskInterval") +
                ": the agent starts its next cycle at once, without a pause",
            "Set Param/TaskInterval to the minutes between two exports (the settings window "
            "shows " +
                std::string(corvel_ini::kTaskInterval.form_default) + ").");
      }
      if (config.api_url.empty()) {
        Add(StatusLevel::kWarning, "api_url_not_https",
            "the export agent has no backend address (Auth/api-url in " + file + ")",
            "Enter the backend's https:// address in the tray's export agent window.");
      } else if (AsciiLower(config.api_url).rfind("https://", 0) != 0) {
        Add(StatusLevel::kWarning, "api_url_not_https",
            "the backend address " + config.api_url + " (Auth/api-url in " + file +
                ") is not HTTPS: the login and the exported data travel unencrypted",
            "Use the backend's https:// address.");
      }
    }
    // Outside the branches above: exposed files are reported even if the agent's settings are
    // missing or cannot be read.
    for (const std::string& exposed : config.exposed_secret_files) {
      Add(StatusLevel::kWarning, "secret_readable_by_others",
          exposed + " holds a password that others than the administrators can read",
          "Store the password protected (the tray's settings windows do; by hand: "
          "QuorlanHollwick.exe --protect-setting <file> <section> <key>, the value on standard "
          "input); the installation root's QuorlanHollwick.ini must be readable by "
          "administrators only.");
    }
  }

  void JudgeSpace() {
    // An unknown amount gives neither a figure nor a finding.
    if (facts_.free_bytes) {
      // The colon after the number makes it a lower bound in the plugin notation: "1073741824:"
      // warns below 1 GiB, not above it.
      report_.perfdata.push_back({"data_root_free", static_cast<std::int64_t>(*facts_.free_bytes),
                                  "B", std::to_string(kMinFreeBytes) + ":", "", 0});
      if (*facts_.free_bytes < kMinFreeBytes) {
        Add(StatusLevel::kWarning, "low_disk_space",
            StringPrintf("only %llu MiB are free for the data root %s (less than %llu MiB)",
                         (unsigned long long)(*facts_.free_bytes >> 20), facts_.data_root.c_str(),
                         (unsigned long long)(kMinFreeBytes >> 20)),
            "Free space on that drive: the exports, logs and state files are written there.");
      }
    }
  }

  // With findings, the worst one's text and the number of the others: three findings end in "(+2
  // more)". Without findings, the figures of the service and the enabled exports.
  std::string Summary() const {
    if (!report_.findings.empty()) {
      std::string text = report_.findings.front().text;
      if (report_.findings.size() > 1) {
        text += " (+" + std::to_string(report_.findings.size() - 1) + " more)";
      }
      return text;
    }
    // Can be said without a check: in JudgeService every path except a running process adds a
    // finding, so an empty list means that the service runs.
    std::string text = "service running";
    if (report_.service_pid) text += " (pid " + std::to_string(*report_.service_pid) + ")";
    for (const ExportFigures& figures : report_.exports) {
      if (!figures.enabled) continue;
      text += ", " + figures.kind + ": ";
      if (!figures.result) {
        text += "no export yet";
        continue;
      }
      text += StringPrintf("%lld rows, %lld failed", (long long)figures.rows.value_or(0),
                           (long long)figures.failed_rows.value_or(0));
      if (*figures.result == "running") text += ", running";
      if (figures.seconds_since) text += ", " + Duration(*figures.seconds_since) + " ago";
    }
    return text;
  }

  // A reference, not a copy: the facts must outlive this object. JudgeStatus keeps to this by
  // using the object within a single call.
  const StatusFacts& facts_;
  // Taken once, so that all ages in a report are measured from the same moment.
  const Time now_;
  StatusReport report_;
};

}  // namespace

const char* StatusLevelName(StatusLevel level) {
  switch (level) {
    case StatusLevel::kOk:
      return "OK";
    case StatusLevel::kWarning:
      return "WARNING";
    case StatusLevel::kCritical:
      return "CRITICAL";
    case StatusLevel::kUnknown:
      return "UNKNOWN";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int.
  return "UNKNOWN";
}

// Builds a new Judge for each call, so nothing carries over from one report to the next, and the
// caller's facts are not changed.
StatusReport JudgeStatus(const StatusFacts& facts, std::chrono::system_clock::time_point now) {
  return Judge(facts, now).Run();
}

}  // namespace quorlan
