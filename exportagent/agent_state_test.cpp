// The agent's state file after real cycles against the stand-in backend: its figures against
// what the backend received, failed exports, the interval as read, a new start, and a state
// file that cannot be written.
#include "exportagent/agent_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "common/run_state.h"
#include "exportagent/export_service.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/standins/standin_server.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/exportagent/run_cycles.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using test::ScopedEnv;
using ::testing::Contains;

// Virtual time that moves on by a second at every reading, so that the facts of a cycle get
// times of their own in the order they happened; Sleep moves it by the pause.
class TickingClock final : public Clock {
 public:
  // The time is advanced first and then returned, so two readings are never equal. Two facts with
  // the same time therefore came from one reading, which the checks on last_success_at and
  // next_run_at rely on.
  std::chrono::system_clock::time_point Now() override { return now_ += seconds(1); }
  // Nothing waits for real; a five-minute pause only adds five minutes to now_.
  void Sleep(milliseconds duration) override {
    now_ += duration;
    // The hook runs inside the agent's pause, after the cycle's work and before the next cycle, so
    // a test can read the files and change the plan there.
    if (on_sleep) on_sleep();
  }

  std::function<void()> on_sleep;

 private:
  // 438000 hours after the epoch, a day in December 2019: a fixed start, so the times in the file
  // do not depend on the machine's clock.
  std::chrono::system_clock::time_point now_{std::chrono::hours(24 * 365 * 50)};
};

// Turns a time from the state file back into a time point. Null or a text of another form is
// reported as a failure and gives the epoch, so the test goes on to its other checks.
std::chrono::system_clock::time_point Time(const json& value) {
  // The type is checked first, because get<std::string> throws on a null value.
  const auto time = value.is_string() ? ParseStateTime(value.get<std::string>()) : std::nullopt;
  if (!time) {
    ADD_FAILURE() << "no state time: " << value.dump();
    return {};
  }
  return *time;
}

// What the backend received for one kind of row.
struct Received {
  int rows = 0;
  int failed = 0;
  std::map<std::string, int> by_status;  // the state file's keys
};

class AgentStateFile : public ::testing::Test {
 protected:
  AgentStateFile() {
    quorlan::test::TestCa();
    // A byte order mark, a header and the rows u1 to u6, so that a rule can pick out single rows
    // by name.
    std::string users = "\xEF\xBB\xBFSamAccountName,Mail\r\n";
    for (int i = 1; i <= 6; ++i) users += "u" + std::to_string(i) + ",u@x\r\n";
    quorlan::test::WriteFileBytes(Csv("users.csv"), users);
    quorlan::test::WriteFileBytes(Csv("computers.csv"), "Name\r\nPC1\r\n");
    // The two headers differ only in case, which makes the upload throw an error for a duplicate
    // member.
    quorlan::test::WriteFileBytes(Csv("duplicate.csv"), "Mail,MAIL\r\na,b\r\n");
  }

  fs::path Csv(const std::string& name) const { return files_.path() / "sources" / name; }
  // Writes a working Corvel.ini, with the users export on, the computers export off and a
  // five-minute interval, changed by the given keys. The agent reads the file anew in every cycle,
  // so a call during the pause takes effect in the next one.
  void WriteCorvel(std::map<std::string, std::string> param_changes = {}) {
    std::map<std::string, std::string> param = {
        {"ClientName", "Example"},     {"TaskInterval", "5"},
        {"UsersTransferEnabled", "1"}, {"ComputersTransferEnabled", "0"},
        {"UserTaskUuid", "USER-TASK"}, {"ComputerTaskUuid", "COMPUTER-TASK"}};
    for (const auto& [key, value] : param_changes) {
      // A marker that removes the key, since an empty value has to stay possible as a case of its
      // own.
      if (value == "(none)") {
        param.erase(key);
      } else {
        param[key] = value;
      }
    }
    test::WriteIni(test::CorvelIniPath(data_.path()), {{"Auth",
                                                        {{"Username", "u"},
                                                         {"Password", "p"},
                                                         {"x-tenant-id", "1"},
                                                         {"x-tenant-uuid", "T"},
                                                         {"api-url", server_.Url("/v2")}}},
                                                       {"Param", param}});
  }
  std::string Dir(const std::string& name) {
    return test::DataRootText(data_.path(), "data/Corvel/" + name + "/");
  }
  fs::path StatePath() const { return test::CorvelStatePath(data_.path()); }
  // An unreadable file is recorded as a failure and yields an empty object; at() on it then
  // throws, which ends the test instead of comparing nothing.
  static json Read(const fs::path& file) {
    const StateFileRead read = ReadStateFile(file);
    if (!read.state) {
      ADD_FAILURE() << read.error;
      return json::object();
    }
    return *read.state;
  }
  json State() { return Read(StatePath()); }
  std::vector<std::string> Log() { return test::LogEntries(test::CorvelLogPath(data_.path())); }
  // Start-up and `cycles` cycles, each with its pause; returns the standard output.
  std::string RunCycles(int cycles) { return test::RunCycles(*agent_, clock_, cycles); }
  // The rows the backend received at `path` from the request `from` on, counted as the state
  // file counts them.
  Received ReceivedAt(const std::string& path, std::size_t from = 0) {
    Received received;
    const auto requests = server_.Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].path != path) continue;
      ++received.rows;
      const long status = requests[i].status;
      // Any 2xx answer counts as accepted, not only 200.
      if (status >= 200 && status <= 299) continue;
      ++received.failed;
      // Status 0 stands for a request that got no answer; it goes under the same key the agent
      // uses. Statuses 500, 500, 503 and 0 give {"500": 2, "503": 1, "no response": 1}.
      ++received.by_status[status == 0 ? std::string(kNoResponse) : std::to_string(status)];
    }
    return received;
  }
  // Compares the whole map, so a status the backend did not send would fail as well. An empty map
  // becomes an empty JSON object, which matches a run without failures.
  static void ExpectFigures(const json& run, const Received& received) {
    EXPECT_EQ(run.at("rows"), received.rows);
    EXPECT_EQ(run.at("failed_rows"), received.failed);
    EXPECT_EQ(run.at("failures_by_status"), json(received.by_status));
  }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // powershell_ needs files_, path_ needs powershell_, and agent_ comes last because it works with
  // clock_ and has to find PATH and the data folder already set.
  test::AgentProgramData data_;
  quorlan::test::TempDir files_;
  test::PowershellStandin powershell_{files_.path() / "bin"};
  ScopedEnv path_{"PATH", test::PathWithFirst(powershell_.folder())};
  quorlan::test::StandinServer server_{test::BackendOptions()};
  TickingClock clock_;
  // Held by pointer, so a test can end the agent and start another one in the same folders.
  std::unique_ptr<TQorVODurazadeService> agent_ = std::make_unique<TQorVODurazadeService>(clock_);
};

// Rows answered 500, 503 and not at all, sent one after the other and side by side.
class FiguresOfACycle : public AgentStateFile, public ::testing::WithParamInterface<int> {};

TEST_P(FiguresOfACycle, EqualWhatTheBackendReceived) {
  // The parameter is the number of connections; the checks compare totals, so they hold whatever
  // order parallel rows arrive in.
  WriteCorvel(
      {{"ComputersTransferEnabled", "1"}, {"UploadConnections", std::to_string(GetParam())}});
  // Four of the six rows fail: u2 and u3 with 500, u4 with 503, and u5 gets its connection closed.
  // The quotes in the pattern make it match a whole field value.
  server_.SetRules(test::BackendRules(
      R"({"path": "/v2/hollwick/users", "body_contains": "\"u2\"", "status": 500},
         {"path": "/v2/hollwick/users", "body_contains": "\"u3\"", "status": 500},
         {"path": "/v2/hollwick/users", "body_contains": "\"u4\"", "status": 503},
         {"path": "/v2/hollwick/users", "body_contains": "\"u5\"", "close": true})"));
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("users.csv")));
  // What the state file held while the users script ran.
  const fs::path during = files_.path() / "state-during-users.json";
  // The script copies the state file while it runs, which catches the result "running" on disk
  // before the export's end overwrites it.
  powershell_.Set("users.ps1", "CopyFile", test::PathText(StatePath()));
  powershell_.Set("users.ps1", "CopyTo", test::PathText(during));
  powershell_.Set("computers.ps1", "CsvFile", test::PathText(Csv("computers.csv")));
  EXPECT_EQ(RunCycles(1), "paths loaded\n");

  // A copy and not a reference, because the object Read returns is gone at the end of this
  // statement.
  const json running = Read(during).at("exports").at("users").at("last_run");
  EXPECT_EQ(running.at("result"), "running");
  EXPECT_EQ(running.at("ended_at"), nullptr);
  // Null means not sent yet; false would mean sent and refused.
  EXPECT_EQ(running.at("finished_report_accepted"), nullptr);

  const json state = State();
  EXPECT_EQ(state.at("schema"), 1);
  EXPECT_EQ(state.at("program"), "QuorlanCorvel");
  EXPECT_EQ(state.at("version"), "0.0.0.0");  // the test program carries no version record
  // The agent runs inside the test process, so its process id is the test's.
  EXPECT_EQ(state.at("pid"), platform::CurrentProcessId());
  EXPECT_EQ(state.at("interval_minutes"), 5);

  const Received users = ReceivedAt("/v2/hollwick/users");
  // Fixed numbers first: without them, a backend that received nothing and a state file with zeros
  // would pass the comparison below.
  EXPECT_EQ(users.rows, 6);
  EXPECT_EQ(users.failed, 4);
  const json& users_export = state.at("exports").at("users");
  const json& users_run = users_export.at("last_run");
  EXPECT_EQ(users_export.at("enabled"), true);
  EXPECT_EQ(users_run.at("result"), "succeeded");
  EXPECT_EQ(users_run.at("reason"), nullptr);
  EXPECT_EQ(users_run.at("file"), Dir("users") + "users-1.csv");
  ExpectFigures(users_run, users);
  EXPECT_EQ(users_run.at("failures_by_status"),
            json({{"500", 2}, {"503", 1}, {std::string(kNoResponse), 1}}));
  EXPECT_EQ(users_run.at("finished_report_accepted"), true);
  // Same start time as in the copy made during the run: the end fills in the run and does not
  // create a new one.
  EXPECT_EQ(users_run.at("started_at"), running.at("started_at"));
  // EndRun takes one clock reading for both fields, so they are equal even on a clock that ticks
  // at every reading.
  EXPECT_EQ(users_export.at("last_success_at"), users_run.at("ended_at"));

  const json& computers_run = state.at("exports").at("computers").at("last_run");
  EXPECT_EQ(computers_run.at("result"), "succeeded");
  ExpectFigures(computers_run, ReceivedAt("/v2/hollwick/computers"));
  EXPECT_EQ(computers_run.at("rows"), 1);

  // The finished reports carried the same counts.
  std::vector<std::string> finished;
  for (const auto& request : server_.Requests()) {
    // The finished reports are picked out of all requests by the status in their body.
    if (request.body.find("\"STATUS_ID\" : 4") != std::string::npos) {
      finished.push_back(request.body);
    }
  }
  // ASSERT stops here on another count, since finished[0] would read past an empty vector.
  ASSERT_EQ(finished.size(), 2u);
  // Users run before computers, so the first report carries 6 rows and 4 errors.
  EXPECT_THAT(finished[0], ::testing::HasSubstr(
                               "\"PROCESSED_RECORDS_ALL\" : 6, \"PROCESSED_RECORDS_ERRORS\" : 4"));

  // The times follow the cycle; the next run is the pause after its end.
  const auto started = Time(state.at("started_at"));
  // Strictly less works because the clock moves at every reading; it shows the order in which the
  // facts were taken.
  EXPECT_LT(started, Time(users_run.at("started_at")));
  EXPECT_LT(Time(users_run.at("started_at")), Time(users_run.at("ended_at")));
  EXPECT_LT(Time(users_run.at("ended_at")), Time(computers_run.at("started_at")));
  EXPECT_LT(Time(computers_run.at("started_at")), Time(computers_run.at("ended_at")));
  EXPECT_LT(Time(computers_run.at("ended_at")), Time(state.at("updated_at")));
  // PauseBegins writes updated_at and next_run_at from one reading, so the difference is exactly
  // the interval.
  EXPECT_EQ(Time(state.at("next_run_at")), Time(state.at("updated_at")) + minutes(5));
}

INSTANTIATE_TEST_SUITE_P(Connections, FiguresOfACycle, ::testing::Values(1, 3));

// A first cycle that succeeds is followed by a second whose users export fails as described here.
struct FailureCase {
  const char* name;
  // The second users run's plan (the first one uploads users.csv).
  std::map<std::string, std::string> plan;
  // The backend's rules for the second cycle.
  const char* rules;
  // The logged reason; "<users>" stands for the users data folder.
  std::string reason;
  bool file;  // the run chose a file
  int rows;
  int failed;
  json by_status;
  // Null: no finished report was sent. True is possible for a failed run: the report got through
  // although the rows did not.
  json finished_report_accepted;
};
// Without it, googletest would print the struct as raw bytes in its messages.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class FailedExport : public AgentStateFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedExport, GivesItsReasonAndKeepsTheLastSuccess) {
  const FailureCase& failure = GetParam();
  WriteCorvel({{"ComputersTransferEnabled", "1"}});
  // The number after "#" names the run the plan is for: the first run succeeds, the second follows
  // the failure case.
  powershell_.Set("users.ps1#1", "CsvFile", test::PathText(Csv("users.csv")));
  powershell_.Set("computers.ps1", "CsvFile", test::PathText(Csv("computers.csv")));
  for (const auto& [key, value] : failure.plan) {
    // "CsvFile" names a source file of the fixture.
    powershell_.Set("users.ps1#2", key, key == "CsvFile" ? test::PathText(Csv(value)) : value);
  }
  // Null means the first pause has not come yet; the hook uses this to act in that pause alone.
  json first;
  std::size_t requests_before = 0;
  clock_.on_sleep = [&] {
    if (!first.is_null()) return;
    first = State();
    // Marks where the second cycle's requests begin.
    requests_before = server_.Requests().size();
    // Set only now, so that the rules cannot touch the first cycle.
    server_.SetRules(test::BackendRules(failure.rules));
    // The second cycle reads other flags and an interval that is no number.
    WriteCorvel({{"ComputersTransferEnabled", "0"}, {"TaskInterval", "soon"}});
  };
  RunCycles(2);

  // Without a first success there would be no last_success_at to keep, and the checks below would
  // prove nothing.
  ASSERT_EQ(first.at("exports").at("users").at("last_run").at("result"), "succeeded");
  const json success = first.at("exports").at("users").at("last_success_at");
  ASSERT_TRUE(success.is_string());
  const json state = State();
  const json& users = state.at("exports").at("users");
  const json& run = users.at("last_run");
  std::string reason = failure.reason;
  if (const auto at = reason.find("<users>"); at != std::string::npos) {
    // 7 is the length of "<users>"; the folder is known only at run time, so the table cannot hold
    // it.
    reason.replace(at, 7, Dir("users"));
  }
  EXPECT_EQ(run.at("result"), "failed");
  EXPECT_EQ(run.at("reason"), reason);
  // The state file and the log must give the same reason, word for word.
  EXPECT_THAT(Log(), Contains("Error|" + reason));
  EXPECT_EQ(run.at("file"), failure.file ? json(Dir("users") + "users-2.csv") : json(nullptr));
  EXPECT_EQ(run.at("rows"), failure.rows);
  EXPECT_EQ(run.at("failed_rows"), failure.failed);
  EXPECT_EQ(run.at("failures_by_status"), failure.by_status);
  // The table's numbers are also checked against what the backend received in the second cycle
  // alone.
  ExpectFigures(run, ReceivedAt("/v2/hollwick/users", requests_before));
  EXPECT_EQ(run.at("finished_report_accepted"), failure.finished_report_accepted);
  EXPECT_LT(Time(success), Time(run.at("started_at")));
  EXPECT_LT(Time(run.at("started_at")), Time(run.at("ended_at")));
  // What the second cycle read.
  EXPECT_EQ(users.at("last_success_at"), success);
  EXPECT_EQ(users.at("enabled"), true);
  // The flag follows the new Corvel.ini, while the last run stays that of the first cycle:
  // switching an export off does not wipe its history.
  EXPECT_EQ(state.at("exports").at("computers").at("enabled"), false);
  EXPECT_EQ(state.at("exports").at("computers").at("last_run").at("result"), "succeeded");
  // "soon" is no number, so the interval is null; 0 would mean that the file said 0.
  EXPECT_EQ(state.at("interval_minutes"), nullptr);
  EXPECT_EQ(state.at("next_run_at"), state.at("updated_at"));  // no number, no pause
}

// A script error or a missing CSV file ends the run before a file is chosen, so there are no rows
// and no report. Refused rows are counted, 6 of 6, and the finished report is still sent. A
// refused started report stops the upload before the first row. The duplicate header raises an
// error that escapes to the cycle; it lands on the users' run because that export is still the
// running one.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedExport,
    ::testing::Values(
        FailureCase{"ScriptFails",
                    {{"StdOut", "directory unreachable"}, {"ExitCode", "1"}},
                    "",
                    "Users Export Failed. PowerShell execution failed. Error: directory "
                    "unreachable",
                    false,
                    0,
                    0,
                    json::object(),
                    nullptr},
        FailureCase{"NoCsvFile",
                    {{"StdOut", "nothing found"}},
                    "",
                    "Users Export Failed. No CSV files found in <users>",
                    false,
                    0,
                    0,
                    json::object(),
                    nullptr},
        FailureCase{"EveryRowRefused",
                    {{"CsvFile", "users.csv"}},
                    R"({"path": "/v2/hollwick/users", "status": 500})",
                    "Users Export Failed. No data sent to API.",
                    true,
                    6,
                    6,
                    json({{"500", 6}}),
                    true},
        FailureCase{"StartedReportRefused",
                    {{"CsvFile", "users.csv"}},
                    R"({"path": "/v2/hollwick/tasks", "status": 503})",
                    "Users Export Failed. No data sent to API.",
                    true,
                    0,
                    0,
                    json::object(),
                    nullptr},
        FailureCase{"ErrorEscapesToTheCycle",
                    {{"CsvFile", "duplicate.csv"}},
                    "",
                    "Devices Export Failed. Error: Duplicate object member: \"MAIL\"",
                    true,
                    0,
                    0,
                    json::object(),
                    nullptr}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// Pairs the text in Corvel.ini with two results that can differ: what the state file shows and how
// long the agent pauses.
struct IntervalCase {
  const char* name;
  const char* text;  // "(none)": no such key
  json read;         // interval_minutes
  minutes pause;
};
void PrintTo(const IntervalCase& interval, std::ostream* out) { *out << interval.name; }

class IntervalAsRead : public AgentStateFile, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalAsRead, WithTheNextRunAfterThePause) {
  // WriteCorvel leaves the computers export off as well, so the cycle does no export and the
  // one-minute minimum applies.
  WriteCorvel({{"TaskInterval", GetParam().text}, {"UsersTransferEnabled", "0"}});
  RunCycles(1);
  const json state = State();
  // "0" gives 0 and "7 min" gives null, though both pause one minute; 40000 is above 35791 and is
  // shown as the 60 the agent uses.
  EXPECT_EQ(state.at("interval_minutes"), GetParam().read);
  EXPECT_EQ(Time(state.at("next_run_at")), Time(state.at("updated_at")) + GetParam().pause);
  EXPECT_EQ(state.at("exports").at("users").at("enabled"), false);
  // A switched-off export leaves no run behind, not even an empty one.
  EXPECT_EQ(state.at("exports").at("users").at("last_run"), nullptr);
}

// A cycle without an export pauses a minute at the least.
INSTANTIATE_TEST_SUITE_P(Table, IntervalAsRead,
                         ::testing::Values(IntervalCase{"Number", "7", 7, minutes(7)},
                                           IntervalCase{"Zero", "0", 0, minutes(1)},
                                           IntervalCase{"NoNumber", "7 min", nullptr, minutes(1)},
                                           IntervalCase{"Empty", "", nullptr, minutes(1)},
                                           IntervalCase{"Missing", "(none)", nullptr, minutes(1)},
                                           IntervalCase{"OutOfRange", "40000", 60, minutes(60)}),
                         [](const ::testing::TestParamInfo<IntervalCase>& test) {
                           // googletest accepts letters, digits and underscores in this part of a
                           // test's name, which the names in the table keep to.
                           return test.param.name;
                         });

TEST_F(AgentStateFile, NewStartCarriesTheLastRunsOverAndTheEndLeavesNoNextRun) {
  WriteCorvel();
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("users.csv")));
  RunCycles(1);
  const json before = State();
  ASSERT_EQ(before.at("exports").at("users").at("last_run").at("result"), "succeeded");

  agent_.reset();  // the process ends (killed: the file is left as it was)
  // The reset above comes first, so the old agent is gone before the new one exists; a plain
  // assignment would build the new one first.
  agent_ = std::make_unique<TQorVODurazadeService>(clock_);
  ::testing::internal::CaptureStdout();
  // Start-up without a cycle: Corvel.ini's interval and flags are not read yet, so what the file
  // shows of them was carried over.
  agent_->StartUp();
  ::testing::internal::GetCapturedStdout();
  const json after = State();
  EXPECT_EQ(after.at("exports"), before.at("exports"));
  EXPECT_EQ(after.at("interval_minutes"), 5);
  EXPECT_LT(Time(before.at("started_at")), Time(after.at("started_at")));
  // Started does not take over the old next run; it stays null until a pause begins.
  EXPECT_EQ(after.at("next_run_at"), nullptr);

  // Corvel.ini gone: the agent ends, and says that no run follows.
  fs::remove(test::CorvelIniPath(data_.path()));
  ::testing::internal::CaptureStdout();
  // No value means there is no next cycle; the exports' history still stays in the file.
  EXPECT_EQ(agent_->RunCycle(), std::nullopt);
  ::testing::internal::GetCapturedStdout();
  const json ended = State();
  EXPECT_EQ(ended.at("next_run_at"), nullptr);
  EXPECT_EQ(ended.at("exports"), before.at("exports"));
}

TEST_F(AgentStateFile, ThatCannotBeWrittenChangesNothingTheAgentDoes) {
  // A folder where the state file belongs: the first cycle cannot write the state, the second
  // can. Both run the same plan, so their log entries, output and requests are alike but for
  // the file's number.
  WriteCorvel({{"ComputersTransferEnabled", "1"}});
  // One refused row and, below, a failing computers script put error lines into both cycles, so
  // the comparison covers failures too.
  server_.SetRules(test::BackendRules(
      R"({"path": "/v2/hollwick/users", "body_contains": "\"u2\"", "status": 500})"));
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("users.csv")));
  powershell_.Set("computers.ps1", "ExitCode", "1");
  // The file inside keeps the folder from being empty, so the state file cannot simply take its
  // place.
  quorlan::test::WriteFileBytes(StatePath() / "in the way", "");
  std::vector<std::string> first_log;
  std::size_t first_requests = 0;
  clock_.on_sleep = [&] {
    // The folder itself is the marker: once the first pause has removed it, a later pause finds no
    // folder and returns.
    if (!fs::is_directory(StatePath())) return;
    first_log = Log();
    first_requests = server_.Requests().size();
    fs::remove_all(StatePath());
  };
  ::testing::internal::CaptureStderr();
  const std::string out = RunCycles(2);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(out, "paths loaded\npaths loaded\n");
  // Said once on standard error, with the file and the reason, though every write failed.
  EXPECT_THAT(err, ::testing::StartsWith("QuorlanCorvel: Could not write the state file \"" +
                                         StatePath().string() + "\": "));
  // One line break means one message, although start-up, two exports and the pause each called for
  // a write.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  // The first cycle's entries after the start line, and the second cycle's.
  const std::vector<std::string> log = Log();
  ASSERT_GT(first_log.size(), 1u);
  // The start line appears once and each cycle adds the same number of entries: with 10 in the
  // first log, the full one has 10 + 9 = 19.
  ASSERT_EQ(log.size(), 2 * first_log.size() - 1);
  for (std::size_t i = 1; i < first_log.size(); ++i) {
    std::string expected = first_log[i];
    if (const auto at = expected.find("users-1.csv"); at != std::string::npos) {
      // Both names are 11 characters long; only the file's number may differ between the cycles.
      expected.replace(at, 11, "users-2.csv");
    }
    // For i = 1 this is index first_log.size(), the first entry of the second cycle.
    EXPECT_EQ(log[first_log.size() - 1 + i], expected);
  }
  // Makes sure that the refused row was logged, so the comparison was not between two cycles
  // without errors.
  EXPECT_THAT(first_log, Contains("Error|Error: 500"));
  // The same requests (the finished report's next run aside, which is the cycle's own).
  const auto requests = server_.Requests();
  // ASSERT, because the loop below indexes up to twice first_requests.
  ASSERT_EQ(requests.size(), 2 * first_requests);
  auto without_next_run = [](const std::string& body) {
    // Without the key, find gives npos and substr returns the whole body, so the row requests are
    // compared in full.
    return body.substr(0, body.find("\"NEXT_RUN\""));
  };
  for (std::size_t i = 0; i < first_requests; ++i) {
    EXPECT_EQ(requests[first_requests + i].target, requests[i].target) << i;
    EXPECT_EQ(without_next_run(requests[first_requests + i].body),
              without_next_run(requests[i].body))
        << i;
  }

  // The second cycle wrote it.
  const json state = State();
  // The one failed row is u2, which the rule above answers with 500.
  EXPECT_EQ(state.at("exports").at("users").at("last_run").at("failed_rows"), 1);
  EXPECT_EQ(state.at("exports").at("computers").at("last_run").at("result"), "failed");
}

}  // namespace
}  // namespace quorlan::exportagent
