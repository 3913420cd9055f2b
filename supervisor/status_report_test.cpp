// The judgement of --status: each threshold from both sides, the unknown cases, and the
// plugin line and JSON built from a report.
#include "supervisor/status_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "common/run_state.h"
#include "supervisor/status_output.h"

namespace quorlan {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using Time = std::chrono::system_clock::time_point;
using std::chrono::hours;
using std::chrono::minutes;

// The fixed "now" of all tests. It is passed to JudgeStatus in place of the real clock, so cases
// one minute on either side of a limit give the same result on every run.
const Time kNow = *ParseStateTime("2026-12-18T12:00:00Z");

// Writes a time the way the state files do: At(minutes(10)) is "2026-12-18T11:50:00Z". A negative
// duration lies in the future, as used for next_run_at below.
std::string At(std::chrono::system_clock::duration before_now) {
  return StateTime(kNow - before_now);
}

// A suite that works: the service runs since yesterday, both exports succeeded 10 minutes
// ago with an interval of 60 minutes, the agent crashed once today, one update check is fine.
StatusFacts Healthy() {
  StatusFacts facts;
  facts.data_root = "/var/lib/Quorlan/Hollwick";
  facts.administrator = true;
  facts.service.path = "/var/lib/Quorlan/Hollwick/data/state/QuorlanHollwick.json";
  // The module's two starts, 20 h and 3 h ago, make one restart within the day and none within the
  // hour. The first start falls together with the service's own, so it is not taken for one of an
  // earlier service run.
  facts.service.state =
      json{{"schema", 1},
           {"program", "QuorlanHollwick"},
           {"updated_at", At(minutes(1))},
           {"version", "1.0.0.7"},
           {"pid", 1234},
           {"started_at", At(hours(20))},
           {"stopped_at", nullptr},
           {"pass", {{"count", 800}, {"started_at", At(minutes(1))}, {"ended_at", nullptr}}},
           {"modules",
            {{"QuorlanCorvel",
              {{"starts", json::array({{{"at", At(hours(20))},
                                        {"pid", 2000},
                                        {"ended_at", At(hours(3))},
                                        {"exit_code", 139}},
                                       {{"at", At(hours(3))},
                                        {"pid", 2001},
                                        {"ended_at", nullptr},
                                        {"exit_code", nullptr}}})}}}}}};
  facts.service_process = ServiceProcess::kRunning;
  // Shared by both exports. It ended 10 minutes ago, which is where the 600 seconds and "10 min
  // ago" in the output tests come from.
  const json run = {{"started_at", At(minutes(12))},
                    {"ended_at", At(minutes(10))},
                    {"result", "succeeded"},
                    {"reason", nullptr},
                    {"file", "/var/lib/Quorlan/Hollwick/data/Corvel/users/x.csv"},
                    {"rows", 3},
                    {"failed_rows", 0},
                    {"failures_by_status", json::object()},
                    {"finished_report_accepted", true}};
  facts.agent.path = "/var/lib/Quorlan/Hollwick/data/state/QuorlanCorvel.json";
  // The interval of 60 minutes sets the overdue limit that the cases work with: 3 x 60 + 60
  // minutes, or 4 h.
  facts.agent.state = json{
      {"schema", 1},
      {"program", "QuorlanCorvel"},
      {"updated_at", At(minutes(10))},
      {"version", "1.0.0.7"},
      {"pid", 2001},
      {"started_at", At(hours(3))},
      {"interval_minutes", 60},
      {"next_run_at", At(-minutes(50))},
      {"exports",
       {{"users", {{"enabled", true}, {"last_success_at", At(minutes(10))}, {"last_run", run}}},
        {"computers",
         {{"enabled", true}, {"last_success_at", At(minutes(10))}, {"last_run", run}}}}}};
  StateDocument update;
  update.path = "/var/lib/Quorlan/Hollwick/data/state/QuorlanHollwickUpdater-QuorlanCorvel.json";
  update.state = json{{"schema", 1},
                      {"program", "QuorlanHollwickUpdater"},
                      {"updated_at", At(minutes(30))},
                      {"module", "QuorlanCorvel"},
                      {"checked_at", At(minutes(30))},
                      {"installed_version", "1.0.0.7"},
                      {"offered_version", "1.0.0.7"},
                      {"result", "up_to_date"},
                      {"updated_from", nullptr},
                      {"updated_to", nullptr},
                      {"reason", nullptr},
                      {"failing_since", nullptr},
                      {"last_success_at", At(minutes(30))}};
  facts.updates.push_back(update);
  facts.free_bytes = 50ull << 30;
  facts.config.agent_ini = "/var/lib/Quorlan/Hollwick/config/Corvel.ini";
  facts.config.agent_ini_exists = true;
  facts.config.api_password_set = true;
  facts.config.api_url = "https://api.example.test/v2";
  facts.config.task_interval = "60";
  facts.config.task_interval_is_number = true;
  return facts;
}

// Returns a reference into `facts`, so an assignment changes the state itself. The agent's state
// must be present; do not call this after agent.state.reset().
json& Users(StatusFacts& facts) { return (*facts.agent.state)["exports"]["users"]; }

// n restarts of `module`, `spacing` apart, the last one `last` ago.
void Restarts(StatusFacts& facts, int n, std::chrono::system_clock::duration last,
              std::chrono::system_clock::duration spacing,
              const std::string& module = "QuorlanCorvel") {
  // Builds a new list that replaces the module's recorded starts, including the two from Healthy.
  json starts = json::array();
  // The start that the others follow. The judgement skips the first entry of the list, so without
  // this one n starts would count as n - 1 restarts.
  starts.push_back(
      {{"at", At(hours(20))}, {"pid", 1}, {"ended_at", nullptr}, {"exit_code", nullptr}});
  // Counts down to write the oldest start first, the order the judgement expects. With n = 6, last
  // = 1 min and spacing = 10 min the starts lie 51, 41, 31, 21, 11 and 1 minutes back; with a
  // spacing of 12 the oldest lies 61 minutes back and falls out of the hour.
  for (int i = n - 1; i >= 0; --i) {
    starts.push_back(
        {{"at", At(last + i * spacing)}, {"pid", 10 + i}, {"ended_at", nullptr}, {"exit_code", 1}});
  }
  (*facts.service.state)["modules"][module]["starts"] = starts;
}

// One row of the table: a change to the healthy facts and what the judgement must make of it.
struct Case {
  const char* name;
  // Gets a fresh copy of the healthy facts, so the rows do not affect each other and may stand in
  // any order.
  std::function<void(StatusFacts&)> change;
  // The level of the whole report, which can be that of another finding than the one named in
  // `reason`.
  StatusLevel level;
  const char* reason;  // a finding that must be there; "" for none at all
};

// Thresholds come in pairs, one row just inside the limit and one just beyond it. Moving a
// threshold in the header means moving both rows.
const Case kCases[] = {
    {"healthy", [](StatusFacts&) {}, StatusLevel::kOk, ""},
    // The service.
    {"stopped in order", [](StatusFacts& f) { (*f.service.state)["stopped_at"] = At(minutes(5)); },
     StatusLevel::kCritical, "service_stopped"},
    {"process gone", [](StatusFacts& f) { f.service_process = ServiceProcess::kGone; },
     StatusLevel::kCritical, "service_not_running"},
    {"id reused by another program",
     [](StatusFacts& f) {
       f.service_process = ServiceProcess::kOtherProgram;
       // The name only goes into the finding's text; the level follows from the process result
       // above.
       f.service_process_image = "bash";
     },
     StatusLevel::kCritical, "service_not_running"},
    {"id is the status check's own",
     [](StatusFacts& f) { f.service_process = ServiceProcess::kSelf; }, StatusLevel::kCritical,
     "service_not_running"},
    {"processes cannot be listed",
     [](StatusFacts& f) { f.service_process = ServiceProcess::kListFailed; }, StatusLevel::kUnknown,
     "process_list_failed"},
    // Exports overdue: 3 x 60 min + 1 h = 4 h since the last success.
    {"last success 3 h 59 min ago",
     [](StatusFacts& f) { Users(f)["last_success_at"] = At(hours(4) - minutes(1)); },
     StatusLevel::kOk, ""},
    {"last success 4 h 1 min ago",
     [](StatusFacts& f) { Users(f)["last_success_at"] = At(hours(4) + minutes(1)); },
     StatusLevel::kCritical, "export_overdue"},
    {"no pause: 1 h is the limit",
     [](StatusFacts& f) {
       (*f.agent.state)["interval_minutes"] = nullptr;
       // A null interval counts as 0, so the limit is the grace of 60 minutes, and 61 is beyond
       // it.
       Users(f)["last_success_at"] = At(minutes(61));
     },
     StatusLevel::kCritical, "export_overdue"},
    {"no pause, 59 min since the last success",
     [](StatusFacts& f) {
       (*f.agent.state)["interval_minutes"] = nullptr;
       // The other side of that limit: 59 of 60 minutes.
       Users(f)["last_success_at"] = At(minutes(59));
     },
     StatusLevel::kOk, ""},
    {"never succeeded, agent started 4 h 1 min ago",
     [](StatusFacts& f) {
       // Without a success the time is measured from the agent's start, which the last line of
       // this change sets to 241 minutes ago against a limit of 240.
       Users(f)["last_success_at"] = nullptr;
       Users(f)["last_run"] = nullptr;
       (*f.agent.state)["started_at"] = At(hours(4) + minutes(1));
     },
     StatusLevel::kCritical, "export_overdue"},
    {"never succeeded, agent started 1 h ago",
     [](StatusFacts& f) {
       // As above, but the agent has run for just 1 h of the 4 h it is given for its first
       // success.
       Users(f)["last_success_at"] = nullptr;
       Users(f)["last_run"] = nullptr;
       (*f.agent.state)["started_at"] = At(hours(1));
     },
     StatusLevel::kOk, ""},
    {"a disabled export is never overdue",
     [](StatusFacts& f) {
       Users(f)["enabled"] = false;
       // Far beyond the limit and, with the next line, also failed: either would be critical if
       // the export were enabled.
       Users(f)["last_success_at"] = At(hours(400));
       Users(f)["last_run"]["result"] = "failed";
     },
     StatusLevel::kOk, ""},
    {"last run failed as a whole",
     [](StatusFacts& f) {
       // last_success_at stays 10 minutes old, so the export is not overdue and the failure alone
       // brings the level.
       Users(f)["last_run"]["result"] = "failed";
       Users(f)["last_run"]["reason"] = "Users Export Failed. No data sent to API.";
     },
     StatusLevel::kCritical, "export_failed"},
    {"a run in progress",
     [](StatusFacts& f) {
       Users(f)["last_run"]["result"] = "running";
       // A run in progress has no end, so its age is taken from started_at.
       Users(f)["last_run"]["ended_at"] = nullptr;
       // Would be a warning for a finished run. While it runs, the count is not judged.
       Users(f)["last_run"]["failed_rows"] = 1;
     },
     StatusLevel::kOk, ""},
    // Failed rows.
    {"one failed row",
     [](StatusFacts& f) {
       // The result stays "succeeded": a run can finish and still have rows that were not sent.
       Users(f)["last_run"]["failed_rows"] = 1;
       Users(f)["last_run"]["failures_by_status"] = {{"500", 1}};
     },
     StatusLevel::kWarning, "export_failed_rows"},
    // Module restarts: more than 5 in the last hour.
    {"5 restarts in the last hour", [](StatusFacts& f) { Restarts(f, 5, minutes(1), minutes(10)); },
     StatusLevel::kOk, ""},
    {"6 restarts in the last hour", [](StatusFacts& f) { Restarts(f, 6, minutes(1), minutes(10)); },
     StatusLevel::kCritical, "module_restarting"},
    {"6 restarts, the first of them 61 min ago",
     [](StatusFacts& f) { Restarts(f, 6, minutes(1), minutes(12)); }, StatusLevel::kOk, ""},
    {"the updater as a module ends at once and is started by every pass",
     [](StatusFacts& f) { Restarts(f, 45, minutes(1), minutes(1), "QuorlanHollwickUpdater"); },
     StatusLevel::kOk, ""},
    {"6 restarts of another module",
     [](StatusFacts& f) { Restarts(f, 6, minutes(1), minutes(1), "QuorlanOther"); },
     StatusLevel::kCritical, "module_restarting"},
    {"starts after the service ended the module are no restarts",
     [](StatusFacts& f) {
       // Six starts between 26 minutes and 1 minute ago, which would be critical without the marks
       // set below.
       Restarts(f, 6, minutes(1), minutes(5));
       // Has to be a reference, or the marks would be set on copies. The judgement looks at the
       // mark of the start before each restart, so marking all of them clears every pair.
       for (auto& start : (*f.service.state)["modules"]["QuorlanCorvel"]["starts"]) {
         start["ended_by_service"] = true;
       }
     },
     StatusLevel::kOk, ""},
    {"starts of an earlier service run are no restarts",
     [](StatusFacts& f) {
       // The same six starts, but the service itself started 1 minute ago. The start before each
       // of them is older than that, so each pair is skipped.
       Restarts(f, 6, minutes(1), minutes(5));
       (*f.service.state)["started_at"] = At(minutes(1));
     },
     StatusLevel::kOk, ""},
    // Update checks.
    {"updates failing for 23 h",
     [](StatusFacts& f) {
       (*f.updates[0].state)["result"] = "failed";
       (*f.updates[0].state)["failing_since"] = At(hours(23));
       (*f.updates[0].state)["reason"] = "Fehler beim Abruf der Version";
     },
     StatusLevel::kOk, ""},
    {"updates failing for 25 h",
     [](StatusFacts& f) {
       (*f.updates[0].state)["result"] = "failed";
       (*f.updates[0].state)["failing_since"] = At(hours(25));
     },
     StatusLevel::kWarning, "update_check_failing"},
    {"failing_since kept after a success does not count",
     [](StatusFacts& f) { (*f.updates[0].state)["failing_since"] = At(hours(25)); },
     StatusLevel::kOk, ""},
    // Configuration.
    {"no API password", [](StatusFacts& f) { f.config.api_password_set = false; },
     StatusLevel::kWarning, "no_api_password"},
    {"TaskInterval no number",
     [](StatusFacts& f) {
       f.config.task_interval = "stündlich";
       // This flag decides; the text above is only quoted in the finding.
       f.config.task_interval_is_number = false;
     },
     StatusLevel::kWarning, "task_interval_not_a_number"},
    {"api-url over HTTP", [](StatusFacts& f) { f.config.api_url = "http://api.example.test/v2"; },
     StatusLevel::kWarning, "api_url_not_https"},
    {"api-url in capitals is HTTPS",
     [](StatusFacts& f) { f.config.api_url = "HTTPS://api.example.test/v2"; }, StatusLevel::kOk,
     ""},
    {"no api-url", [](StatusFacts& f) { f.config.api_url.clear(); }, StatusLevel::kWarning,
     "api_url_not_https"},
    {"no Corvel.ini", [](StatusFacts& f) { f.config.agent_ini_exists = false; },
     StatusLevel::kWarning, "agent_settings_missing"},
    {"a secret others can read",
     [](StatusFacts& f) { f.config.exposed_secret_files.push_back("/x/config/Corvel.ini"); },
     StatusLevel::kWarning, "secret_readable_by_others"},
    // Free space.
    {"1 GiB free", [](StatusFacts& f) { f.free_bytes = 1ull << 30; }, StatusLevel::kOk, ""},
    {"1 byte less than 1 GiB", [](StatusFacts& f) { f.free_bytes = (1ull << 30) - 1; },
     StatusLevel::kWarning, "low_disk_space"},
    // Unknown.
    {"no service state",
     [](StatusFacts& f) {
       f.service.state.reset();
       // Selects the wording "no service state yet" and the advice to start the service, instead
       // of "cannot be read".
       f.service.missing = true;
       f.service.error = f.service.path + " does not exist";
       // Has no influence here, since the judgement of the service ends as soon as its state is
       // absent.
       f.service_process = ServiceProcess::kNotChecked;
     },
     StatusLevel::kUnknown, "service_state_unreadable"},
    {"no agent state",
     [](StatusFacts& f) {
       f.agent.state.reset();
       f.agent.missing = true;
       f.agent.error = f.agent.path + " does not exist";
     },
     StatusLevel::kUnknown, "agent_state_unreadable"},
    {"a broken update state",
     [](StatusFacts& f) {
       f.updates[0].state.reset();
       // `missing` is not set: the file is there but its content is of no use, which gives the
       // wording "cannot be read".
       f.updates[0].error = f.updates[0].path + " holds no JSON object";
     },
     StatusLevel::kUnknown, "update_state_unreadable"},
    {"a state without a process id",
     [](StatusFacts& f) {
       f.service.state->erase("pid");
       // Decides the result. It gives the same reason as an absent state, though here the state
       // itself is readable.
       f.service_process = ServiceProcess::kNotChecked;
     },
     StatusLevel::kUnknown, "service_state_unreadable"},
    // The worst finding decides: critical over unknown over warning.
    {"unknown over warning",
     [](StatusFacts& f) {
       // Makes two findings, a warning for the password and an unknown for the agent's state. The
       // row expects the level of the one and the reason of the other, which shows that the lesser
       // finding is kept in the report.
       f.config.api_password_set = false;
       f.agent.state.reset();
       f.agent.missing = true;
     },
     StatusLevel::kUnknown, "no_api_password"},
    {"critical over unknown",
     [](StatusFacts& f) {
       // Critical has the smaller exit code, 2 against 3 for unknown, so this row fails if the
       // level is ever chosen by the enum's value.
       f.service_process = ServiceProcess::kGone;
       f.agent.state.reset();
       f.agent.missing = true;
     },
     StatusLevel::kCritical, "agent_state_unreadable"},
};

// The case's name, not its bytes, in the test's listing.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class JudgeStatusTest : public ::testing::TestWithParam<Case> {};

TEST_P(JudgeStatusTest, LevelAndReason) {
  const Case& c = GetParam();
  StatusFacts facts = Healthy();
  // Changes the local copy; kCases itself stays as it is.
  c.change(facts);
  const StatusReport report = JudgeStatus(facts, kNow);
  // Each reason is followed by a space, the last one too. The search below includes that space, so
  // "export_failed" is not found in "export_failed_rows ".
  std::string reasons;
  for (const auto& finding : report.findings) reasons += finding.reason + " ";
  EXPECT_EQ(report.level, c.level) << c.name << ": " << reasons;
  // An empty reason demands more than the level OK: there must be no finding whatsoever.
  if (*c.reason == '\0') {
    EXPECT_TRUE(report.findings.empty()) << c.name << ": " << reasons;
  } else {
    EXPECT_THAT(reasons, HasSubstr(std::string(c.reason) + " ")) << c.name;
  }
  // Holds for whatever findings a row brings up, also those it does not name: each needs a text
  // and an action for the reader.
  for (const auto& finding : report.findings) {
    EXPECT_FALSE(finding.text.empty()) << finding.reason;
    EXPECT_FALSE(finding.action.empty()) << finding.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JudgeStatusTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& case_info) {
                           // GoogleTest allows letters, digits and underscores in these names and
                           // requires them to be unique. "1 GiB free" becomes "1_GiB_free"; two
                           // names that differ only in punctuation would collide.
                           std::string name;
                           for (const char* c = case_info.param.name; *c != '\0'; ++c) {
                             // The cast is needed because isalnum has undefined behaviour for
                             // negative values, which a plain char can have.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(JudgeStatus, NoStateAtAllSaysWhyAndWhatToDo) {
  // Starts from empty facts and not from Healthy, as on a machine where nothing has run yet.
  StatusFacts facts;
  facts.service.path = "/x/data/state/QuorlanHollwick.json";
  facts.service.missing = true;
  facts.service.error = facts.service.path + " does not exist";
  facts.agent.missing = true;
  facts.config.agent_ini_exists = false;
  facts.administrator = false;
  const StatusReport report = JudgeStatus(facts, kNow);
  EXPECT_EQ(report.level, StatusLevel::kUnknown);
  ASSERT_FALSE(report.findings.empty());
  // The agent's state is unknown as well. The service comes first because it is judged first and
  // the sort keeps that order.
  EXPECT_EQ(report.findings[0].reason, "service_state_unreadable");
  EXPECT_THAT(report.findings[0].text,
              HasSubstr("/x/data/state/QuorlanHollwick.json does not exist"));
  // A missing file read without administrator rights gets both pieces of advice, since the folder
  // may merely be closed to this user.
  EXPECT_THAT(report.findings[0].action, HasSubstr("start it"));
  EXPECT_THAT(report.findings[0].action, HasSubstr("administrator"));
  EXPECT_THAT(report.summary, HasSubstr("no service state yet"));
}

TEST(JudgeStatus, AStateThisUserMayNotReadAsksForAnAdministrator) {
  StatusFacts facts = Healthy();
  facts.service.state.reset();
  // `missing` is left alone, so this is a file that exists and cannot be reached.
  facts.service.error = "cannot reach " + facts.service.path + ": Permission denied";
  facts.service_process = ServiceProcess::kNotChecked;
  facts.administrator = false;
  StatusReport report = JudgeStatus(facts, kNow);
  // Exactly one finding: the process result kNotChecked must not add a second one for the same
  // cause.
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].text, "the service state cannot be read: " + facts.service.error);
  EXPECT_THAT(report.findings[0].action, ::testing::StartsWith("The data folder is for "
                                                               "administrators only: run --status "
                                                               "as an administrator"));
  // The same facts with administrator rights: running as another user would no longer help, so the
  // advice turns to the file itself.
  facts.administrator = true;
  report = JudgeStatus(facts, kNow);
  EXPECT_THAT(report.findings[0].action, ::testing::StartsWith("Check the file"));
}

TEST(JudgeStatus, FailedRowsAreNamedWithTheirStatuses) {
  StatusFacts facts = Healthy();
  Users(facts)["last_run"]["rows"] = 5;
  Users(facts)["last_run"]["failed_rows"] = 3;
  // Two kinds of key: an HTTP status and the agent's own "no response". The expected text has
  // "500" first because the map sorts by key and digits come before letters.
  Users(facts)["last_run"]["failures_by_status"] = {{"500", 2}, {"no response", 1}};
  const StatusReport report = JudgeStatus(facts, kNow);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].text,
            "the last users export could not send 3 of 5 rows (HTTP 500: 2, no response: 1)");
}

TEST(StatusOutput, PluginLineAndPerfdata) {
  StatusFacts facts = Healthy();
  // Gives a finding, so that the line under test has a level other than OK and the lines after it
  // have something to explain.
  Users(facts)["last_run"]["failed_rows"] = 1;
  (*facts.agent.state)["exports"]["computers"]["last_run"] = nullptr;
  // 2 GiB, the 2147483648 in the expected line; the 1073741824 beside it is the threshold of 1
  // GiB.
  facts.free_bytes = 2ull << 30;
  const StatusReport report = JudgeStatus(facts, kNow);
  std::ostringstream out;
  PrintStatusText(report, out);
  const std::string text = out.str();
  // Monitoring systems read status and perfdata from the first line, so that one is compared as a
  // whole.
  const std::string first = text.substr(0, text.find('\n'));
  // The values follow the order of the judgement: module restarts, users, computers, free space.
  // The computers' missing run shows as U, which keeps unknown apart from 0.
  EXPECT_EQ(first,
            "QUORLAN WARNING - the last users export could not send 1 of 3 rows | "
            "'QuorlanCorvel_restarts_24h'=1;;;0 'users_rows'=3;;;0 'users_failed_rows'=1;0;;0 "
            "'users_age'=600s;;;0 'computers_rows'=U;;;0 'computers_failed_rows'=U;0;;0 "
            "'computers_age'=U;;;0 'data_root_free'=2147483648B;1073741824:;;0");
  EXPECT_THAT(text, HasSubstr("\nWARNING: the last users export could not send 1 of 3 rows "
                              "[export_failed_rows]\n  What to do: "));
}

TEST(StatusOutput, SummaryOfAWorkingSuiteAndOneLineOnly) {
  StatusFacts facts = Healthy();
  std::ostringstream out;
  PrintStatusText(JudgeStatus(facts, kNow), out);
  EXPECT_THAT(out.str(), ::testing::StartsWith(
                             "QUORLAN OK - service running (pid 1234), users: 3 rows, 0 failed, "
                             "10 min ago, computers: 3 rows, 0 failed, 10 min ago | "));
  // A reason from a log with a line break and a "|" cannot break the plugin line.
  Users(facts)["last_run"]["result"] = "failed";
  // The line break must not end the plugin line early, and the bar must not start the perfdata too
  // soon. Each of the two break characters becomes a space and the bar becomes "/", hence the
  // double space in the expected text.
  Users(facts)["last_run"]["reason"] = "first\r\nsecond | third";
  // Empties the stream, or the first line found below would still be that of the healthy report.
  out.str("");
  PrintStatusText(JudgeStatus(facts, kNow), out);
  const std::string first = out.str().substr(0, out.str().find('\n'));
  EXPECT_THAT(first, HasSubstr("failed: first  second / third | "));
}

TEST(StatusOutput, JsonCarriesTheFigures) {
  StatusFacts facts = Healthy();
  Users(facts)["last_run"]["failed_rows"] = 2;
  Users(facts)["last_run"]["failures_by_status"] = {{"500", 2}};
  const json document = StatusJson(JudgeStatus(facts, kNow));
  EXPECT_EQ(document["status"], "WARNING");
  // The exit code is the enum value of the level, 1 for a warning.
  EXPECT_EQ(document["exit_code"], 1);
  EXPECT_EQ(document["checked_at"], "2026-12-18T12:00:00Z");
  EXPECT_EQ(document["service"]["running"], true);
  EXPECT_EQ(document["service"]["pid"], 1234);
  EXPECT_EQ(document["exports"]["users"]["rows"], 3);
  EXPECT_EQ(document["exports"]["users"]["failed_rows"], 2);
  EXPECT_EQ(document["exports"]["users"]["failures_by_status"]["500"], 2);
  // The run ended 10 minutes before kNow; JSON carries the plain seconds and not the text "10
  // min".
  EXPECT_EQ(document["exports"]["users"]["seconds_since"], 600);
  // The restart 3 h ago from Healthy; the module's first start does not count.
  EXPECT_EQ(document["modules"]["QuorlanCorvel"]["restarts_last_24h"], 1);
  EXPECT_EQ(document["updates"]["QuorlanCorvel"]["result"], "up_to_date");
  EXPECT_EQ(document["findings"][0]["reason"], "export_failed_rows");
}

}  // namespace
}  // namespace quorlan
