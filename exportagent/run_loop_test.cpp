// The agent's cycle in virtual time: start-up, exports, pause, the end, the log size check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "common/event_log.h"
#include "exportagent/export_service.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"
#include "tests/standins/standin_proxy.h"
#include "tests/standins/standin_server.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/exportagent/run_cycles.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::minutes;
using test::ScopedEnv;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;

// Tests compare this with a whole log entry, level prefix included, and some count how often it
// appears. The agent writes it for the first cycle without an export and stays silent in the
// cycles that follow, until an export has run in between.
const std::string kNoExportLine =
    "Debug|No export is enabled in Corvel.ini (UsersTransferEnabled and "
    "ComputersTransferEnabled); the agent rereads it every minute at the least.";

class RunLoop : public ::testing::Test {
 protected:
  // Prepares the CSV sources but leaves Corvel.ini unwritten, so a test must call WriteCorvel
  // itself; the test of a missing configuration depends on that.
  RunLoop() {
    quorlan::test::TestCa();
    // This source starts with a UTF-8 byte order mark in front of the first column name, while the
    // computers source has none, so a run with both exports covers both forms.
    quorlan::test::WriteFileBytes(Csv("users-source.csv"),
                                  "\xEF\xBB\xBFSamAccountName,Mail\r\njdoe,j@x\r\nasmith,a@x\r\n");
    quorlan::test::WriteFileBytes(Csv("computers-source.csv"),
                                  "Name,DNSHostName\r\nPC1,pc1.example.local\r\n");
  }

  fs::path Csv(const std::string& name) const { return files_.path() / "sources" / name; }
  // Replaces the whole file from the defaults plus the given changes. Nothing carries over from an
  // earlier call: a test that rewrites the file during a pause must pass TaskInterval again, or it
  // falls back to 5.
  void WriteCorvel(std::map<std::string, std::string> param_changes = {}) {
    std::map<std::string, std::string> param = {{"ClientName", "Example"},
                                                {"TaskInterval", "5"},
                                                {"ADSearchScope", "OU=Staff,DC=example,DC=local"},
                                                {"UsersTransferEnabled", "0"},
                                                {"ComputersTransferEnabled", "0"},
                                                {"UserTaskUuid", "USER-TASK"},
                                                {"ComputerTaskUuid", "COMPUTER-TASK"}};
    // A key from the defaults is overwritten, a new one is added.
    for (const auto& [key, value] : param_changes) param[key] = value;
    test::WriteIni(test::CorvelIniPath(data_.path()), {{"Auth",
                                                        {{"Username", "u"},
                                                         {"Password", "p"},
                                                         {"x-tenant-id", "1"},
                                                         {"x-tenant-uuid", "T"},
                                                         {"api-url", server_.Url("/v2")}}},
                                                       {"Param", param}});
  }
  std::vector<std::string> Log() { return test::LogEntries(test::CorvelLogPath(data_.path())); }
  // The result ends in a slash, so callers append a bare file name. It has to match the folder
  // text that the agent writes to its log character for character.
  std::string Dir(const std::string& name) {
    return test::DataRootText(data_.path(), "data/Corvel/" + name + "/");
  }
  std::string Ini() { return test::PathText(test::CorvelIniPath(data_.path())); }
  // Gives the scripts in the order they were started, by file name alone, so that tests needn't
  // know the folder they lie in.
  std::vector<std::string> ScriptsCalled() {
    std::vector<std::string> names;
    for (const auto& call : powershell_.Calls()) {
      // The arguments are -ExecutionPolicy, Bypass, -File and the script, so index 3 is the script
      // path. at() throws if a call has fewer arguments, where [] would read past the end.
      names.push_back(test::PathText(platform::PathFromUtf8(call.at(3)).filename()));
    }
    return names;
  }
  // Start-up and `cycles` cycles, each followed by its pause on the test clock as Execute
  // takes it; returns what they wrote to standard output.
  std::string RunCycles(int cycles) { return test::RunCycles(agent_, clock_, cycles); }
  // Runs Execute and returns what it wrote to standard output.
  std::string Execute() {
    ::testing::internal::CaptureStdout();
    // The capture must end on the error path too: googletest allows one stdout capture at a time,
    // and one left open would abort the next test that starts its own. The exception goes on to
    // the test, which may expect it.
    try {
      agent_.Execute();
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  test::AgentProgramData data_;
  quorlan::test::TempDir files_;
  test::PowershellStandin powershell_{files_.path() / "bin"};
  ScopedEnv path_{"PATH", test::PathWithFirst(powershell_.folder())};
  quorlan::test::StandinServer server_{test::BackendOptions()};
  quorlan::test::FakeClock clock_;
  // Built before the test body writes Corvel.ini, so constructing the agent must not need that
  // file.
  TQorVODurazadeService agent_{clock_};
};

TEST_F(RunLoop, WithBothExportsOffACycleOnlyReloadsChecksAndPauses) {
  WriteCorvel();
  // One line for each cycle shows that the settings are read again each time, even if nothing has
  // changed.
  EXPECT_EQ(RunCycles(3), "paths loaded\npaths loaded\npaths loaded\n");
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(minutes(5), minutes(5), minutes(5)));
  // The test program carries no version record.
  EXPECT_THAT(Log(), ElementsAre("Debug|Starting VODurazade version :0.0.0.0", kNoExportLine));
  EXPECT_TRUE(powershell_.Calls().empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RunLoop, ChangedIntervalAndFlagsTakeEffectNextCycle) {
  WriteCorvel();
  // The callback runs inside the first pause, whose length is already settled. That is why the
  // first pause is still 5 minutes and the second is 7, and why the computers script runs once in
  // two cycles. The second pause writes the same content again.
  clock_.on_sleep = [&](milliseconds) {
    WriteCorvel({{"TaskInterval", "7"}, {"ComputersTransferEnabled", "1"}});
  };
  RunCycles(2);
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(minutes(5), minutes(7)));
  EXPECT_THAT(ScriptsCalled(), ElementsAre("computers.ps1"));
}

TEST_F(RunLoop, ZeroIntervalMeansNoPause) {
  WriteCorvel({{"TaskInterval", "0"}, {"UsersTransferEnabled", "1"}});
  RunCycles(2);
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(milliseconds(0), milliseconds(0)));
}

TEST_F(RunLoop, CycleWithoutExportPausesAMinuteAtLeastAndSaysSoOnce) {
  WriteCorvel({{"TaskInterval", "0"}});
  EXPECT_EQ(RunCycles(3), "paths loaded\npaths loaded\npaths loaded\n");
  // The configured 0 is raised to one minute because no export is enabled; otherwise the agent
  // would reread its settings in a tight loop.
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(minutes(1), minutes(1), minutes(1)));
  EXPECT_THAT(Log(), ElementsAre("Debug|Starting VODurazade version :0.0.0.0", kNoExportLine));
}

TEST_F(RunLoop, NoExportLineReturnsAfterAnExportRan) {
  WriteCorvel({{"TaskInterval", "0"}});
  int sleeps = 0;
  // The flag written in pause n applies to cycle n + 1. Pause 2 switches the users export on for
  // cycle 3, and pause 3 switches it off again for cycle 4.
  clock_.on_sleep = [&](milliseconds) {
    ++sleeps;
    // Cycle 3 runs the users export (no file to find), the others none.
    WriteCorvel({{"TaskInterval", "0"}, {"UsersTransferEnabled", sleeps == 2 ? "1" : "0"}});
  };
  RunCycles(4);
  // Cycles 1, 2 and 4 have no export and get the one-minute minimum; cycle 3 has one and keeps the
  // configured 0.
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(minutes(1), minutes(1), milliseconds(0), minutes(1)));
  const auto log = Log();
  // Logged in cycle 1, suppressed in cycle 2, and logged anew in cycle 4 because the export of
  // cycle 3 came between.
  EXPECT_EQ(std::count(log.begin(), log.end(), kNoExportLine), 2);
}

TEST_F(RunLoop, MissingParamSectionPausesAMinute) {
  // Without the section both export flags and the interval are absent. The agent treats this as
  // nothing enabled and goes on, rather than ending as it does when the file itself is missing.
  test::WriteIni(test::CorvelIniPath(data_.path()), {{"Auth", {{"Username", "u"}}}});
  RunCycles(2);
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(minutes(1), minutes(1)));
  EXPECT_THAT(Log(), ElementsAre("Debug|Starting VODurazade version :0.0.0.0", kNoExportLine));
}

TEST_F(RunLoop, IntervalOutOfRangePausesAnHourAndIsLoggedEveryCycle) {
  WriteCorvel({{"TaskInterval", "40000"}});
  RunCycles(2);
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(minutes(60), minutes(60)));
  const std::string line =
      "Error|TaskInterval 40000 is outside 0 to 35791 minutes; pausing 60 minutes instead.";
  // In cycle 1 the range error comes before the no-export line. Cycle 2 repeats the error but not
  // that line, so the entries show which of the two is held back.
  EXPECT_THAT(Log(),
              ElementsAre("Debug|Starting VODurazade version :0.0.0.0", line, kNoExportLine, line));
}

TEST_F(RunLoop, ConfigurationRemovedWhileRunningEndsTheAgent) {
  WriteCorvel();
  // Execute has no cycle count, so this removal is what makes it return. If the agent carried on
  // with its old settings the test would hang instead of failing.
  clock_.on_sleep = [&](milliseconds) { fs::remove(Ini()); };
  Execute();  // only the missing file ends it
  EXPECT_EQ(clock_.Sleeps().size(), 1u);
  EXPECT_THAT(Log(), ElementsAre("Debug|Starting VODurazade version :0.0.0.0", kNoExportLine,
                                 "Error|Configuration loading failed: Konfigurationsdatei nicht "
                                 "gefunden: " +
                                     Ini()));
}

TEST_F(RunLoop, MissingConfigurationAtStartEndsAtOnce) {
  // The configuration fails to load before the first "paths loaded" is written, so standard output
  // stays empty.
  EXPECT_EQ(Execute(), "");
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(test::LastEntry(Log()),
            "Error|Configuration loading failed: Konfigurationsdatei nicht gefunden: " + Ini());
}

TEST_F(RunLoop, BothExportsUploadAndDeleteTheirFile) {
  WriteCorvel({{"UsersTransferEnabled", "1"}, {"ComputersTransferEnabled", "1"}});
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("users-source.csv")));
  powershell_.Set("users.ps1", "StdOut", "Exported 2 users\\r\\nDone.");
  powershell_.Set("computers.ps1", "CsvFile", test::PathText(Csv("computers-source.csv")));
  powershell_.Set("computers.ps1", "StdOut", "Exported 1 computer");
  // An older CSV file of an earlier run is superseded by the new one; other files stay.
  const fs::path older = test::CorvelDataDir(data_.path(), "users") / "users-old.CSV";
  quorlan::test::WriteFileBytes(older, "SamAccountName\r\nold\r\n");
  // Set back by an hour so that the new file is clearly the latest; files written within moments
  // of each other might not differ in time.
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const fs::path other = test::CorvelDataDir(data_.path(), "users") / "notes.txt";
  quorlan::test::WriteFileBytes(other, "not an export");
  // As old as the superseded CSV file, so its extension is the one thing that can save it from
  // deletion.
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));
  RunCycles(1);

  const std::string users_csv = Dir("users") + "users-1.csv";
  const std::string computers_csv = Dir("computers") + "computers-1.csv";
  // Read after the run, since the script paths belong to the settings that the agent loads when it
  // starts.
  const std::string users_script = agent_.settings().UsersScriptPath;
  // The whole sequence is fixed, not just its entries: older files go before the upload, a status
  // report stands on either side of the data, and the exported file is deleted after the success
  // entry. The users export is finished before the devices export begins.
  EXPECT_THAT(
      Log(),
      ElementsAre(
          "Debug|Starting VODurazade version :0.0.0.0",
          "Debug|Starting Users Export. Running PowerShell script...",
          "Debug|Running: powershell.exe -ExecutionPolicy Bypass -File \"" + users_script + "\"",
          "Debug|SearchScope: OU=Staff,DC=example,DC=local",
          "Debug|PowerShell succeeded. Output: Exported 2 users\r\nDone.",
          "Debug|Searching for the generated CSV file for the users...",
          "Debug|Superseded CSV file deleted: " + Dir("users") + "users-old.CSV",
          "Debug|Sending task status...", "Debug|Task status sent successfully.",
          "Debug|Sending exported data to API ...", "Debug|Sending task status...",
          "Debug|Task status sent successfully.",
          "Debug|Users Export Succeeded. Users CSV data sent to API successfully.",
          "Debug|CSV file deleted: " + users_csv,
          "Debug|Starting Devices Export. Running PowerShell script...",
          "Debug|Running: powershell.exe -ExecutionPolicy Bypass -File \"" +
              agent_.settings().ComputersScriptPath + "\"",
          "Debug|SearchScope: OU=Staff,DC=example,DC=local",
          "Debug|PowerShell succeeded. Output: Exported 1 computer",
          "Debug|Searching for the latest generated CSV file for the devices",
          "Debug|Sending task status...", "Debug|Task status sent successfully.",
          "Debug|Sending exported data to API ...", "Debug|Sending task status...",
          "Debug|Task status sent successfully.",
          "Debug|Devices Export Succeeded. Devices CSV data sent to API successfully.",
          "Debug|CSV file deleted: " + computers_csv));
  EXPECT_FALSE(fs::exists(users_csv));
  EXPECT_FALSE(fs::exists(computers_csv));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(other));

  std::vector<std::string> targets;
  for (const auto& request : server_.Requests()) targets.push_back(request.target);
  // Each export sends a started report, one request per CSV row and a finished report: four
  // requests for the two users, then three for the one computer.
  EXPECT_THAT(
      targets,
      ElementsAre("/v2/hollwick/tasks?fields=EDIT_TIME", "/v2/hollwick/users?fields=EDIT_TIME",
                  "/v2/hollwick/users?fields=EDIT_TIME", "/v2/hollwick/tasks?fields=EDIT_TIME",
                  "/v2/hollwick/tasks?fields=EDIT_TIME", "/v2/hollwick/computers?fields=EDIT_TIME",
                  "/v2/hollwick/tasks?fields=EDIT_TIME"));
  EXPECT_EQ(server_.Requests()[0].body,
            "{ \"TASK_NAME\" : \"Example Benutzer\", \"TASK_UUID\" : \"USER-TASK\", "
            "\"STATUS_ID\" : 1 }");
  // Index 4 is the started report of the computers export, after the four requests for the users.
  // The umlaut is expected as its two raw UTF-8 bytes, not as a JSON escape.
  EXPECT_EQ(server_.Requests()[4].body,
            "{ \"TASK_NAME\" : \"Example Ger\xC3\xA4te\", \"TASK_UUID\" : \"COMPUTER-TASK\", "
            "\"STATUS_ID\" : 1 }");
}

TEST_F(RunLoop, ScriptFailureKeepsItsFileAndTheComputersExportStillRuns) {
  WriteCorvel({{"UsersTransferEnabled", "1"}, {"ComputersTransferEnabled", "1"}});
  // The script writes its file and then fails with exit code 1. The exit code decides: the file is
  // neither sent nor deleted, and the script's output becomes the error text.
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("users-source.csv")));
  powershell_.Set("users.ps1", "StdOut", "directory unreachable");
  powershell_.Set("users.ps1", "ExitCode", "1");
  RunCycles(1);
  const auto log = Log();
  EXPECT_THAT(log, Contains("Error|Users Export Failed. PowerShell execution failed. Error: "
                            "directory unreachable"));
  EXPECT_THAT(log,
              Contains("Error|Devices Export Failed. No CSV files found in " + Dir("computers")));
  EXPECT_THAT(ScriptsCalled(), ElementsAre("users.ps1", "computers.ps1"));
  EXPECT_TRUE(fs::exists(Dir("users") + "users-1.csv"));
  // Not even a started report goes out: the users export stops at its exit code, and the computers
  // export stops because its script left no file.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RunLoop, NoCsvFileFound) {
  WriteCorvel({{"UsersTransferEnabled", "1"}});
  // The script itself succeeds here but delivers nothing, so the failure comes from the search of
  // the folder.
  RunCycles(1);
  EXPECT_THAT(Log(), Contains("Error|Users Export Failed. No CSV files found in " + Dir("users")));
}

TEST_F(RunLoop, ErrorEscapingTheUsersExportSkipsTheComputersExport) {
  WriteCorvel({{"UsersTransferEnabled", "1"}, {"ComputersTransferEnabled", "1"}});
  // The two column names differ only in case and clash as members of the same JSON object, which
  // raises an error that the users export doesn't handle itself.
  quorlan::test::WriteFileBytes(Csv("duplicate.csv"), "Mail,MAIL\r\na,b\r\n");
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("duplicate.csv")));
  RunCycles(1);
  EXPECT_EQ(test::LastEntry(Log()),
            "Error|Devices Export Failed. Error: Duplicate object member: \"MAIL\"");
  EXPECT_THAT(ScriptsCalled(), ElementsAre("users.ps1"));
  EXPECT_EQ(clock_.Sleeps().size(), 1u);  // the pause still follows
  EXPECT_TRUE(fs::exists(Dir("users") + "users-1.csv"));
}

TEST_F(RunLoop, RefusedUploadKeepsTheFileAndTheNextCycleTakesTheNewerOne) {
  WriteCorvel({{"UsersTransferEnabled", "1"}});
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Csv("users-source.csv")));
  // This rule makes the backend refuse the rows with status 500; the pause replaces it, so the
  // second cycle meets a backend that accepts them.
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/users", "status": 500})"));
  const std::string first = Dir("users") + "users-1.csv";
  const std::string second = Dir("users") + "users-2.csv";
  clock_.on_sleep = [&](milliseconds) {
    server_.SetRules(test::BackendRules(""));
    // The kept file is older than the one the next run writes.
    if (fs::exists(first)) {
      // The pause takes no real time, so without this the two files could carry nearly the same
      // time and the choice of the newer one would be left to chance.
      fs::last_write_time(first, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
  };
  RunCycles(2);
  const auto log = Log();
  EXPECT_THAT(log, Contains("Error|Users Export Failed. No data sent to API."));
  EXPECT_THAT(log, Not(Contains("Debug|CSV file deleted: " + first)));
  // The kept file stayed until the next run's file superseded it.
  EXPECT_THAT(log, Contains("Debug|Superseded CSV file deleted: " + first));
  EXPECT_THAT(log, Contains("Debug|CSV file deleted: " + second));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

// One row of the log size table: the size in bytes before the check, and whether the check is to
// delete the file.
struct SizeCase {
  std::uintmax_t size;
  bool deleted;
};

class LogSize : public RunLoop, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LogSize, DeletedOnlyAboveTenMiB) {
  const fs::path log = test::CorvelLogPath(data_.path());
  // Gives the agent its logger without a start-up, so that no entry of its own changes the size
  // under test.
  agent_.InitializeLogger(test::PathText(log));
  // resize_file needs an existing file, so an empty one is created first and then brought to the
  // exact size.
  quorlan::test::WriteFileBytes(log, "");
  fs::resize_file(log, GetParam().size);
  ::testing::internal::CaptureStdout();
  agent_.CheckLogFileSize(test::PathText(log));
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (GetParam().deleted) {
    EXPECT_EQ(out, "Log file exceeded 10 MB. Old file deleted.\n");
    EXPECT_FALSE(fs::exists(log));
    // After the deletion the same logger must start a new file; finding this one entry shows that
    // nothing of the old content came back.
    agent_.log().EventLogger->Debug("first line of the new file");
    EXPECT_THAT(Log(), ElementsAre("Debug|first line of the new file"));
  } else {
    EXPECT_EQ(out, "");
    EXPECT_EQ(fs::file_size(log), GetParam().size);
  }
}

// 10485760 is 10 * 1024 * 1024, and a log of exactly that size stays. One byte more gets it
// deleted; an empty log is left alone.
INSTANTIATE_TEST_SUITE_P(Table, LogSize,
                         ::testing::Values(SizeCase{10485760, false}, SizeCase{10485761, true},
                                           SizeCase{0, false}));

TEST_F(RunLoop, LogHeldByAnotherWriterEndsTheAgent) {
  WriteCorvel();
  TEventLog other;
  other.SetFileName(test::PathText(test::CorvelLogPath(data_.path())));
  other.AppendContent = true;
  fs::create_directories(test::CorvelLogPath(data_.path()).parent_path());
  // The first entry makes this writer open the file and hold it. It keeps hold while it is in
  // scope, so Execute has to run before the end of the test body.
  other.Debug("held by another agent");
  try {
    Execute();
    FAIL() << "the agent ran without its log";
  } catch (const LogFileError& error) {
    // Only the start of the message is compared, because the reason that follows the path comes
    // from the system.
    EXPECT_THAT(error.what(),
                ::testing::StartsWith("Unable to open file \"" +
                                      test::PathText(test::CorvelLogPath(data_.path()))));
  }
  EXPECT_TRUE(clock_.Sleeps().empty());
}

// Virtual time that runs `scale` times as fast as the real time (0: only Sleep moves it) and
// calls on_now at every reading: the agent reads the clock after each row, so a test acts
// there between two rows of an upload.
class RunningClock final : public Clock {
 public:
  // The hook runs before the real time is read, so whatever time it takes is part of the reading
  // that the agent gets.
  std::chrono::system_clock::time_point Now() override {
    if (on_now) on_now();
    const auto real = std::chrono::steady_clock::now() - real_start_;
    // With scale 10, three real seconds count as 30. The factor applies to all real time since
    // construction, so changing it in mid-run moves the reading at once: going from 10 to 0 after
    // those three seconds takes the 30 off again.
    return start_ + slept_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(real * scale);
  }
  void Sleep(milliseconds duration) override {
    // Returns without waiting. The time is added before the hook runs, so a hook that reads the
    // clock already sees the end of the pause.
    slept_ += duration;
    if (on_sleep) on_sleep(duration);
  }

  int scale = 0;
  std::function<void()> on_now;
  std::function<void(milliseconds)> on_sleep;

 private:
  // A fixed start, 18250 days after the epoch, keeps readings independent of the day on which the
  // test runs.
  const std::chrono::system_clock::time_point start_{std::chrono::hours(24 * 365 * 50)};
  const std::chrono::steady_clock::time_point real_start_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::duration slept_{0};
};

// The users export of 100 rows through a real proxy (squid with a Basic login, named in the
// installation root's QuorlanHollwick.ini) that goes away after 30 rows; the proxy is back
// for the next cycle.
class ExportThroughProxy : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "corvel";
  static constexpr char kPassword[] = "Proxy-Pa55";
  // Some expected texts contain numbers that depend on this and kRowsBefore as literals, such as
  // "of 100 rows" and 68 rows not tried; change them together.
  static constexpr int kRows = 100;
  static constexpr int kRowsBefore = 30;

  ExportThroughProxy() {
    quorlan::test::TestCa();
    std::string csv = "SamAccountName,Mail\r\n";
    for (int i = 1; i <= kRows; ++i) {
      // The number makes each row's body unique, which the count of distinct delivered bodies
      // relies on.
      csv += StringPrintf("user-%03d,user-%03d@example.com\r\n", i, i);
    }
    quorlan::test::WriteFileBytes(files_.path() / "users-source.csv", csv);
    quorlan::test::WriteFileBytes(root_ini_,
                                  "[Network]\r\nProxy=" + proxy_.Url() + "\r\nProxyUser=" + kUser +
                                      "\r\nProxyPassword=" + platform::Protect(kPassword) + "\r\n");
    powershell_.Set("users.ps1", "CsvFile", test::PathText(files_.path() / "users-source.csv"));
  }

  // The number of connections limits how many rows can be under way when the proxy goes away, and
  // the bounds in the tests follow from it.
  void WriteCorvel(int connections) {
    test::WriteIni(test::CorvelIniPath(data_.path()),
                   {{"Auth",
                     {{"Username", "u"},
                      {"Password", "p"},
                      {"x-tenant-id", "1"},
                      {"x-tenant-uuid", "T"},
                      {"api-url", server_.Url("/v2")}}},
                    {"Param",
                     {{"ClientName", "Example"},
                      {"TaskInterval", "5"},
                      {"UsersTransferEnabled", "1"},
                      {"ComputersTransferEnabled", "0"},
                      {"UserTaskUuid", "USER-TASK"},
                      {"UploadConnections", std::to_string(connections)}}}});
  }
  // Runs `act` on the proxy once the backend holds kRowsBefore rows.
  void AfterSomeRows(std::function<void()> act) {
    // The flag lives in the closure, so the action runs once although the clock is read many
    // times. It is set before the call, so a clock reading made from within the action can't start
    // it again.
    clock_.on_now = [this, act = std::move(act), done = false]() mutable {
      if (done) return;
      const auto requests = server_.Requests();
      // With several connections more than one row can arrive between two readings, so the count
      // may step over 30; hence at least, not exactly.
      if (std::count_if(requests.begin(), requests.end(), [](const auto& request) {
            return request.path == "/v2/hollwick/users";
          }) >= kRowsBefore) {
        done = true;
        act();
      }
    };
  }
  // Start-up, then two cycles with `between` in the pause.
  void RunTwoCycles(std::function<void()> between) {
    clock_.on_sleep = [&](milliseconds) {
      const fs::path kept = platform::PathFromUtf8(Dir() + "users-1.csv");
      kept_after_first_ = fs::exists(kept);
      // The kept file is older than the one the next run writes, whatever the two cycles'
      // real times: a fixed instant years back, not "now" less a margin, so that neither the
      // file system's clock nor the 2-second step of the choice can make the two look alike.
      if (kept_after_first_) fs::last_write_time(kept, kKeptFileTime);
      // Taken before the second cycle adds its entries, so that checks on the first cycle can't be
      // met by the second.
      log_after_first_ = Log();
      between();
    };
    // The agent's standard output is captured only while it runs: a failure (a proxy that
    // does not come back, say) must still reach the test's own output.
    ::testing::internal::CaptureStdout();
    // Calls the agent's steps directly instead of Execute, which would go on for as long as the
    // configuration can be loaded. An empty pause means that the agent has ended, and the loop
    // reports that as a failure.
    try {
      agent_.StartUp();
      for (int cycle = 1; cycle <= 2; ++cycle) {
        const std::optional<milliseconds> pause = agent_.RunCycle();
        if (!pause) {
          ADD_FAILURE() << "the agent ended in cycle " << cycle;
          break;
        }
        // No pause after cycle 2: it would run the hook again and overwrite what was recorded
        // about the first cycle.
        if (cycle == 1) clock_.Sleep(*pause);
      }
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    ::testing::internal::GetCapturedStdout();
  }
  // 2001-01-01 00:00:00 UTC.
  static inline const fs::file_time_type kKeptFileTime = std::chrono::file_clock::from_sys(
      std::chrono::system_clock::time_point(std::chrono::seconds(978307200)));
  std::vector<std::string> Log() { return test::LogEntries(test::CorvelLogPath(data_.path())); }
  std::string Dir() { return test::DataRootText(data_.path(), "data/Corvel/users/"); }
  // The requests of the first and of the second upload, split at the second started report.
  std::pair<std::vector<quorlan::test::RecordedRequest>,
            std::vector<quorlan::test::RecordedRequest>>
  Uploads() {
    // One copy serves the whole function, since the iterators and the two ranges must come from
    // the same vector.
    const auto requests = server_.Requests();
    // If no second started report turns up, the split stays at the beginning: the first list is
    // empty and the second holds all requests.
    auto second = requests.begin();
    int started = 0;
    for (auto it = requests.begin(); it != requests.end(); ++it) {
      if (it->body.find("\"STATUS_ID\" : 1") != std::string::npos && ++started == 2) second = it;
    }
    return {{requests.begin(), second}, {second, requests.end()}};
  }
  // Counts the row requests that reached the backend, whatever it answered and whether or not the
  // answer got back to the agent.
  static int Rows(const std::vector<quorlan::test::RecordedRequest>& requests) {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.path == "/v2/hollwick/users";
    }));
  }
  static int Count(const std::vector<std::string>& log, const std::string& start) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& entry) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test that doesn't scan the rest of the entry.
      return entry.rfind(start, 0) == 0;
    }));
  }
  // The first cycle ended as a failed upload and kept its file; the second delivered every row
  // and a finished report with all of them, and deleted its file.
  void ExpectFailedThenDelivered() {
    EXPECT_THAT(log_after_first_, Contains("Error|Users Export Failed. No data sent to API."));
    EXPECT_THAT(log_after_first_, Not(Contains(HasSubstr("Users Export Succeeded"))));
    EXPECT_TRUE(kept_after_first_);
    const auto [first, second] = Uploads();
    // Guards back() below. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_FALSE(second.empty());
    // A set, so that a row sent twice can't make up for one that is missing.
    std::set<std::string> delivered;
    for (const auto& request : second) {
      if (request.path == "/v2/hollwick/users") delivered.insert(request.body);
    }
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kRows));
    EXPECT_THAT(second.back().body,
                HasSubstr("\"PROCESSED_RECORDS_ALL\" : 100, \"PROCESSED_RECORDS_ERRORS\" : 0"));
    const auto log = Log();
    EXPECT_THAT(log, Contains("Debug|Users Export Succeeded. Users CSV data sent to API "
                              "successfully."));
    EXPECT_THAT(log, Contains("Debug|Superseded CSV file deleted: " + Dir() + "users-1.csv"));
    EXPECT_THAT(log, Contains("Debug|CSV file deleted: " + Dir() + "users-2.csv"));
  }

  test::AgentProgramData data_;
  quorlan::test::TempDir files_;
  test::PowershellStandin powershell_{files_.path() / "bin"};
  ScopedEnv path_{"PATH", test::PathWithFirst(powershell_.folder())};
  quorlan::test::StandinServer server_{test::BackendOptions()};
  quorlan::test::StandinProxy proxy_{kUser, kPassword};
  fs::path root_ini_ = files_.path() / "QuorlanHollwick.ini";
  RunningClock clock_;
  // The second proxy source answers with no value, which leaves the ini file as the place the
  // proxy comes from, whatever the machine has configured.
  TQorVODurazadeService agent_{clock_, ProxySources{root_ini_, [] { return std::nullopt; }}};
  bool kept_after_first_ = false;
  std::vector<std::string> log_after_first_;
};

// squid ends while rows go out side by side: the rows under way break, the next ones are
// refused, and the upload ends at once instead of failing every row.
TEST_F(ExportThroughProxy, KilledProxyEndsTheExportAtOnceAndTheNextCycleDeliversEveryRow) {
  WriteCorvel(4);
  AfterSomeRows([&] { proxy_.Kill(); });
  RunTwoCycles([&] { proxy_.Restart(); });

  const auto& log = log_after_first_;
  const auto stop = std::find_if(log.begin(), log.end(), [](const std::string& entry) {
    return entry.rfind("Error|Data sending stopped: ", 0) == 0;
  });
  // An ASSERT, because the lines below dereference the iterator; the log is printed to show how
  // the upload ended instead.
  ASSERT_NE(stop, log.end()) << ::testing::PrintToString(log);
  const std::string prefix =
      "Error|Data sending stopped: 5 rows in a row got no answer from the "
      "API; ";
  ASSERT_THAT(*stop, StartsWith(prefix));
  // The prefix ends just before the number, and atoi stops at the blank after it: from "62 of 100
  // rows were not tried." it reads 62.
  const int not_tried = std::atoi(stop->c_str() + prefix.size());
  EXPECT_THAT(*stop, ::testing::EndsWith(" of 100 rows were not tried."));
  // Rows without an answer: the five in a row and those already under way (at most three).
  const int unanswered = Count(log, "Error|Exception error while sending data to API: ");
  EXPECT_GE(unanswered, 5);
  EXPECT_LE(unanswered, 8);
  // At most the rows under way when squid ended went out after the first 30; the rest were
  // not tried.
  const auto [first, second] = Uploads();
  EXPECT_LE(Rows(first), kRowsBefore + 4);
  // 100 - 30 - 4 - 8 = 58: the rows before the kill, those under way at that moment and the most
  // that can go unanswered are taken off.
  EXPECT_GE(not_tried, kRows - kRowsBefore - 4 - 8);
  // Every row tried was accepted or logged without an answer; a row whose answer squid took
  // with it may have reached the backend all the same.
  EXPECT_GE(Rows(first), kRows - not_tried - unanswered);
  EXPECT_LE(Rows(first), kRows - not_tried);
  ExpectFailedThenDelivered();
}

// squid stops answering between two rows: the next row waits out the connect time-out (the
// clock runs ten times as fast, so each such row takes 30 s of the agent's time), and the
// second one ends the upload instead of every row's time-out.
TEST_F(ExportThroughProxy, HungProxyEndsTheExportWithinAMinuteAndTheNextCycleDeliversEveryRow) {
  // With a single connection the rows go one after another, so none is under way when the hook
  // stops the proxy and the counts below are exact.
  WriteCorvel(1);
  clock_.scale = 10;
  AfterSomeRows([&] { proxy_.Hang(); });
  RunTwoCycles([&] {
    // Stops the speed-up first, so that the real time of the second upload no longer counts
    // tenfold against the agent's limit.
    clock_.scale = 0;
    proxy_.Resume();
  });

  const auto& log = log_after_first_;
  EXPECT_EQ(Count(log, "Error|Exception error while sending data to API: Proxy not reachable: "),
            2);
  const auto stop = std::find_if(log.begin(), log.end(), [](const std::string& entry) {
    return entry.rfind("Error|Data sending stopped: ", 0) == 0;
  });
  ASSERT_NE(stop, log.end()) << ::testing::PrintToString(log);
  EXPECT_THAT(*stop, StartsWith("Error|Data sending stopped: no answer from the API for "));
  // 30 rows were delivered and 2 timed out, which leaves 100 - 30 - 2 = 68. The number of seconds
  // before this text varies from run to run and is not compared.
  EXPECT_THAT(*stop, ::testing::EndsWith(" s (2 rows in a row); 68 of 100 rows were not tried."));
  // The two rows that timed out never got through the proxy, so the backend has exactly the 30
  // from before.
  EXPECT_EQ(Rows(Uploads().first), kRowsBefore);
  ExpectFailedThenDelivered();
}

}  // namespace
}  // namespace quorlan::exportagent
