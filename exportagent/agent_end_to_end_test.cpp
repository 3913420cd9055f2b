// The real QuorlanCorvel.exe run from a temporary installation root against the stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/error.h"
#include "common/ini_file.h"
#include "common/run_state.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/standins/standin_proxy.h"
#include "tests/standins/standin_server.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/machine_proxy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using quorlan::test::RecordedRequest;
using test::ScopedEnv;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Long enough for any cycle here; only a hung agent reaches it.
constexpr auto kHangGuard = std::chrono::seconds(120);

// The end of a line that a console program writes to standard output.
#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

// Ends every process whose executable is `exe` (only the agents this test started).
void EndAgentsOf(const fs::path& exe) {
  for (const auto& process : platform::ProcessSnapshot()) {
    std::error_code error;
    if (!process.image_path.empty() && fs::equivalent(process.image_path, exe, error)) {
      platform::TerminateProcess(process.id);
    }
  }
}

class AgentEndToEnd : public ::testing::Test {
 protected:
  AgentEndToEnd() {
    quorlan::test::TestCa();
    const fs::path module = root_.path() / "modules" / "QuorlanCorvel";
    fs::create_directories(module / "scripts");
    fs::copy_file(AGENT_EXE, agent_exe_);
    fs::permissions(agent_exe_, fs::perms::owner_all, fs::perm_options::add);
    for (const char* script : {"users.ps1", "computers.ps1"}) {
      fs::copy_file(fs::path(AGENT_SCRIPTS_DIR) / script, module / "scripts" / script);
    }
    quorlan::test::WriteFileBytes(Source("users.csv"),
                                  "\xEF\xBB\xBF\"SamAccountName\",\"Mail\",\"Enabled\"\r\n"
                                  "\"jdoe\",\"jdoe@example.com\",\"True\"\r\n"
                                  "\"asmith\",\"\",\"False\"\r\n"
                                  "\"bnote\",\"b@example.com\",\"True\"\r\n");
    quorlan::test::WriteFileBytes(Source("header-only.csv"), "\"SamAccountName\",\"Mail\"\r\n");
  }
  ~AgentEndToEnd() override { EndAgentsOf(agent_exe_); }

  fs::path Source(const std::string& name) const { return files_.path() / "sources" / name; }
  std::string Ini() const { return test::PathText(test::CorvelIniPath(data_.path())); }
  std::string UsersDir() const { return test::DataRootText(data_.path(), "data/Corvel/users/"); }
  std::string ComputersDir() const {
    return test::DataRootText(data_.path(), "data/Corvel/computers/");
  }
  // The names of the files in a data folder.
  static std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(platform::PathFromUtf8(dir), error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      names.push_back(platform::PathToUtf8(it->path().filename()));
    }
    return names;
  }
  void WriteCorvel(const std::string& interval = "0",
                   const std::string& tenant_uuid = "TENANT-UUID",
                   const std::string& computers = "0") {
    test::WriteIni(test::CorvelIniPath(data_.path()),
                   {{"Auth",
                     {{"Username", "connector"},
                      {"Password", platform::Protect("Corvel-Secret")},
                      {"x-tenant-id", "abc"},
                      {"x-tenant-uuid", tenant_uuid},
                      {"api-url", server_.Url("/v2")}}},
                    {"Param",
                     {{"ClientName", "Example"},
                      {"TaskInterval", interval},
                      {"ADSearchScope", "OU=Staff,DC=example,DC=local"},
                      {"UsersTransferEnabled", "1"},
                      {"ComputersTransferEnabled", computers}}}});
  }
  // The first users run writes `csv`; the second removes Corvel.ini and fails, so the
  // third cycle ends the agent.
  void PlanOneExport(const fs::path& csv) {
    powershell_.Set("users.ps1#1", "CsvFile", test::PathText(csv));
    powershell_.Set("users.ps1#1", "StdOut", "Exported users");
    powershell_.Set("users.ps1#2", "RemoveFile", Ini());
    powershell_.Set("users.ps1#2", "ExitCode", "1");
  }

  // Runs the agent until it ends by itself; `merge_stderr` runs it through a shell that
  // sends its standard error to standard output.
  platform::ProcessOutput RunAgent(bool merge_stderr = false) {
    auto run = std::async(std::launch::async, [&] {
      if (merge_stderr) {
#ifdef _WIN32
        const auto shell = platform::FindProgram("cmd.exe");
        if (!shell) throw Error("cmd.exe not found on PATH");
        return platform::RunAndCapture(*shell, {"/c", test::PathText(agent_exe_), "2>&1"});
#else
        return platform::RunAndCapture("/bin/sh",
                                       {"-c", "exec \"$0\" 2>&1", test::PathText(agent_exe_)});
#endif
      }
      return platform::RunAndCapture(agent_exe_, {});
    });
    if (run.wait_for(kHangGuard) != std::future_status::ready) {
      ADD_FAILURE() << "the agent did not end; ending it";
      EndAgentsOf(agent_exe_);
    }
    return run.get();
  }
  std::vector<std::string> Log() { return test::LogEntries(test::CorvelLogPath(data_.path())); }
  std::vector<std::string> Bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : server_.Requests()) bodies.push_back(request.body);
    return bodies;
  }

  quorlan::test::TempDir root_;
  test::AgentProgramData data_;
  quorlan::test::TempDir files_;
  fs::path agent_exe_ = root_.path() / "modules" / "QuorlanCorvel" / "QuorlanCorvel.exe";
  test::PowershellStandin powershell_{files_.path() / "bin"};
  quorlan::test::StandinServer server_{test::BackendOptions()};
  ScopedEnv path_{"PATH", test::PathWithFirst(powershell_.folder())};
};

TEST_F(AgentEndToEnd, ExportsTheUsersAndDeletesTheFile) {
  // A copy stamped with another version shows that the header comes from the file.
  fs::remove(agent_exe_);
  quorlan::test::MakeVersionedCopy(AGENT_EXE, agent_exe_, "3.1.4.15");
  WriteCorvel();
  PlanOneExport(Source("users.csv"));
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.std_out, std::string("paths loaded") + kLineEnd + "paths loaded" + kLineEnd);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::string prefix = "{ \"TASK_NAME\" : \"Example Benutzer\", \"TASK_UUID\" : \"";
  ASSERT_EQ(requests[0].body.rfind(prefix, 0), 0u) << requests[0].body;
  const std::string task = requests[0].body.substr(prefix.size(), 36);
  EXPECT_TRUE(test::IsTaskUuid(task)) << task;
  EXPECT_EQ(requests[0].body, prefix + task + "\", \"STATUS_ID\" : 1 }");
  EXPECT_EQ(requests[1].body,
            "{ \"SAMACCOUNTNAME\" : \"jdoe\", \"MAIL\" : \"jdoe@example.com\", "
            "\"ENABLED\" : \"True\", \"TASK_UUID\" : \"" +
                task + "\" }");
  EXPECT_EQ(requests[2].body,
            "{ \"SAMACCOUNTNAME\" : \"asmith\", \"MAIL\" : \"\", "
            "\"ENABLED\" : \"False\", \"TASK_UUID\" : \"" +
                task + "\" }");
  EXPECT_EQ(requests[3].body,
            "{ \"SAMACCOUNTNAME\" : \"bnote\", \"MAIL\" : \"b@example.com\", "
            "\"ENABLED\" : \"True\", \"TASK_UUID\" : \"" +
                task + "\" }");
  const std::string finished = "{ \"TASK_UUID\" : \"" + task +
                               "\", \"STATUS_ID\" : 4, \"PROCESSED_RECORDS_ALL\" : 3, "
                               "\"PROCESSED_RECORDS_ERRORS\" : 0, \"NEXT_RUN\" : \"";
  ASSERT_EQ(requests[4].body.rfind(finished, 0), 0u) << requests[4].body;
  EXPECT_TRUE(test::HasForm(requests[4].body.substr(finished.size()), "9999-99-99 99:99:99\" }"))
      << requests[4].body;
  // Base64 of "connector:Corvel-Secret": the stored password was unprotected.
  const std::string port = std::to_string(server_.port());
  EXPECT_EQ(requests[1].head,
            "PUT /v2/hollwick/users?fields=EDIT_TIME HTTP/1.1\r\n"
            "Host: " +
                server_.host() + ":" + port +
                "\r\n"
                "Content-Type: application/json\r\n"
                "Authorization: Basic Y29ubmVjdG9yOkNvcnZlbC1TZWNyZXQ=\r\n"
                "x-tenant-id: 0\r\n"
                "x-tenant-uuid: TENANT-UUID\r\n"
                "x-app-version: 3.1.4.15\r\n"
                "Content-Length: " +
                std::to_string(requests[1].body.size()) +
                "\r\n"
                "Connection: close\r\n\r\n");
  EXPECT_EQ(requests[0].request_line, "PUT /v2/hollwick/tasks?fields=EDIT_TIME HTTP/1.1");
  EXPECT_EQ(requests[4].request_line, "PUT /v2/hollwick/tasks?fields=EDIT_TIME HTTP/1.1");
#ifndef _WIN32  // Wine's Schannel resumes no TLS session
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].session_reused) << "request " << i;
  }
#endif

  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Debug|Starting VODurazade version :3.1.4.15");
  EXPECT_THAT(log, Contains("Debug|PowerShell succeeded. Output: Exported users"));
  EXPECT_THAT(log, Contains("Debug|Users Export Succeeded. Users CSV data sent to API "
                            "successfully."));
  EXPECT_THAT(log, Contains("Debug|CSV file deleted: " + UsersDir() + "users-1.csv"));
  EXPECT_THAT(log, Contains("Error|Users Export Failed. PowerShell execution failed. Error: "));
  EXPECT_EQ(log.back(),
            "Error|Configuration loading failed: Konfigurationsdatei nicht gefunden: " + Ini());
  EXPECT_FALSE(fs::exists(UsersDir() + "users-1.csv"));
  // The scope reached the script as one argument with its quotes.
  ASSERT_GE(powershell_.Calls().size(), 1u);
  EXPECT_EQ(powershell_.Calls()[0],
            (std::vector<std::string>{
                "-ExecutionPolicy", "Bypass", "-File",
                test::PathText(root_.path(), "modules/QuorlanCorvel/scripts/users.ps1"),
                "-SearchScope", "OU=Staff,DC=example,DC=local", "2>&1"}));
}

TEST_F(AgentEndToEnd, EmptyTenantUuidIsSentAsAnEmptyHeaderLine) {
  WriteCorvel("0", "");
  PlanOneExport(Source("users.csv"));
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const RecordedRequest& request : requests) {
    EXPECT_THAT(
        request.header_lines,
        ElementsAre("Host: " + server_.host() + ":" + std::to_string(server_.port()),
                    "Content-Type: application/json",
                    "Authorization: Basic Y29ubmVjdG9yOkNvcnZlbC1TZWNyZXQ=", "x-tenant-id: 0",
                    "x-tenant-uuid:", ::testing::StartsWith("x-app-version: "),
                    "Content-Length: " + std::to_string(request.body.size()), "Connection: close"));
  }
}

TEST_F(AgentEndToEnd, RowWithMoreFieldsThanTheHeaderIsCountedAsFailedAndNotSent) {
  quorlan::test::WriteFileBytes(Source("long-row.csv"),
                                "SamAccountName,Mail\r\n"
                                "jdoe,j@x\r\n"
                                "broken,b@x,extra,more\r\n"
                                "asmith,a@x\r\n");
  WriteCorvel("0", "TENANT-UUID", "1");
  PlanOneExport(Source("long-row.csv"));
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 4u);
  const std::string task = bodies[0].substr(bodies[0].find("\"TASK_UUID\" : \"") + 15, 36);
  EXPECT_EQ(bodies[1], "{ \"SAMACCOUNTNAME\" : \"jdoe\", \"MAIL\" : \"j@x\", \"TASK_UUID\" : \"" +
                           task + "\" }");
  EXPECT_EQ(bodies[2],
            "{ \"SAMACCOUNTNAME\" : \"asmith\", \"MAIL\" : \"a@x\", "
            "\"TASK_UUID\" : \"" +
                task + "\" }");
  EXPECT_THAT(bodies[3],
              HasSubstr("\"PROCESSED_RECORDS_ALL\" : 3, \"PROCESSED_RECORDS_ERRORS\" : 1"));
  const auto log = Log();
  EXPECT_THAT(log, Contains("Error|CSV data row 2 has 4 fields, more than the 2 columns of the "
                            "header; the row is not sent."));
  EXPECT_THAT(log, Contains("Debug|Users Export Succeeded. Users CSV data sent to API "
                            "successfully."));
  EXPECT_FALSE(fs::exists(UsersDir() + "users-1.csv"));
  // The computers export of the same cycle ran.
  EXPECT_THAT(log, Contains("Debug|Starting Devices Export. Running PowerShell script..."));
}

TEST_F(AgentEndToEnd, StateFileSaysWhatTheProgramDid) {
  fs::remove(agent_exe_);
  quorlan::test::MakeVersionedCopy(AGENT_EXE, agent_exe_, "3.1.4.15");
  quorlan::test::WriteFileBytes(Source("long-row.csv"),
                                "SamAccountName,Mail\r\n"
                                "jdoe,j@x\r\n"
                                "broken,b@x,extra,more\r\n"
                                "asmith,a@x\r\n");
  server_.SetRules(test::BackendRules(
      R"({"path": "/v2/hollwick/users", "body_contains": "asmith", "status": 500})"));
  WriteCorvel();
  // The one users run succeeds and takes Corvel.ini away, so the next cycle ends the agent.
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Source("long-row.csv")));
  powershell_.Set("users.ps1", "RemoveFile", Ini());
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);

  const StateFileRead read = ReadStateFile(test::CorvelStatePath(data_.path()));
  ASSERT_TRUE(read.state) << read.error;
  const nlohmann::json& state = *read.state;
  EXPECT_EQ(state.at("program"), "QuorlanCorvel");
  EXPECT_EQ(state.at("version"), "3.1.4.15");
  ASSERT_TRUE(state.at("pid").is_number_integer());
  EXPECT_GT(state.at("pid").get<long>(), 0);
  EXPECT_NE(state.at("pid").get<long>(), platform::CurrentProcessId());
  EXPECT_EQ(state.at("interval_minutes"), 0);
  EXPECT_EQ(state.at("next_run_at"), nullptr);  // the agent ended
  const nlohmann::json& users = state.at("exports").at("users");
  const nlohmann::json& last_run = users.at("last_run");
  EXPECT_EQ(last_run.at("result"), "succeeded");
  EXPECT_EQ(last_run.at("file"), UsersDir() + "users-1.csv");
  EXPECT_EQ(last_run.at("rows"), 3);
  EXPECT_EQ(last_run.at("failed_rows"), 2);
  // The row with more fields than the header was never sent: a failed row without a status.
  EXPECT_EQ(last_run.at("failures_by_status"), nlohmann::json({{"500", 1}}));
  EXPECT_EQ(last_run.at("finished_report_accepted"), true);
  EXPECT_EQ(users.at("last_success_at"), last_run.at("ended_at"));
  EXPECT_THAT(Bodies().back(),
              HasSubstr("\"PROCESSED_RECORDS_ALL\" : 3, \"PROCESSED_RECORDS_ERRORS\" : 2"));
  EXPECT_EQ(
      state.at("exports").at("computers"),
      nlohmann::json({{"enabled", false}, {"last_success_at", nullptr}, {"last_run", nullptr}}));
}

TEST_F(AgentEndToEnd, FilesOfAFailingBackendDoNotPileUpAndTheLastIsSentOnRecovery) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/users", "status": 500},
                                         {"path": "/v2/hollwick/computers", "status": 500})"));
  WriteCorvel("0", "TENANT-UUID", "1");
  quorlan::test::WriteFileBytes(Source("computers.csv"), "Name\r\nPC1\r\n");
  powershell_.Set("users.ps1", "CsvFile", test::PathText(Source("users.csv")));
  powershell_.Set("computers.ps1", "CsvFile", test::PathText(Source("computers.csv")));
  // Ten cycles against a backend that refuses every row; the eleventh users run makes it
  // accept them again (it writes the stand-in's rules instead of a file of its own).
  quorlan::test::WriteFileBytes(Source("recovered.json"), test::BackendRules(""));
  powershell_.Set("users.ps1#11", "CsvFile", test::PathText(Source("recovered.json")));
  powershell_.Set("users.ps1#11", "DataDir", test::PathText(server_.folder()));
  powershell_.Set("users.ps1#11", "CsvName", "rules.json");
  powershell_.Set("users.ps1#12", "RemoveFile", Ini());
  powershell_.Set("users.ps1#12", "ExitCode", "1");
  powershell_.Set("computers.ps1#11", "ExitCode", "0");
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);

  const auto log = Log();
  // Each cycle's new file superseded the one the cycle before had kept.
  for (const auto& [dir, name] : {std::pair{UsersDir(), "users"}, {ComputersDir(), "computers"}}) {
    int superseded = 0;
    for (const std::string& entry : log) {
      if (entry.rfind("Debug|Superseded CSV file deleted: " + dir + name + "-", 0) == 0) {
        ++superseded;
      }
    }
    EXPECT_GE(superseded, 9) << name;
  }
  EXPECT_THAT(log, Contains("Debug|Users Export Succeeded. Users CSV data sent to API "
                            "successfully."));
  EXPECT_THAT(log, Contains("Debug|Devices Export Succeeded. Devices CSV data sent to API "
                            "successfully."));
  EXPECT_THAT(FilesIn(UsersDir()), ::testing::IsEmpty());
  EXPECT_THAT(FilesIn(ComputersDir()), ::testing::IsEmpty());
}

TEST_F(AgentEndToEnd, HeaderOnlyFileReportsZeroAndStays) {
  WriteCorvel();
  PlanOneExport(Source("header-only.csv"));
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_THAT(bodies[0], HasSubstr("\"STATUS_ID\" : 1"));
  EXPECT_THAT(bodies[1],
              HasSubstr("\"PROCESSED_RECORDS_ALL\" : 0, \"PROCESSED_RECORDS_ERRORS\" : 0"));
  const auto log = Log();
  EXPECT_THAT(log, Contains("Error|CSV file is empty or has no data."));
  EXPECT_THAT(log, Contains("Error|Users Export Failed. No data sent to API."));
  EXPECT_TRUE(fs::exists(UsersDir() + "users-1.csv"));
}

TEST_F(AgentEndToEnd, EveryRowRefusedFailsTheExportAndKeepsTheFile) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/users", "status": 422,
                                   "reason": "Unprocessable Entity"})"));
  WriteCorvel();
  PlanOneExport(Source("users.csv"));
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_THAT(bodies[4],
              HasSubstr("\"PROCESSED_RECORDS_ALL\" : 3, \"PROCESSED_RECORDS_ERRORS\" : 3"));
  const auto log = Log();
  EXPECT_THAT(log, Contains("Error|Response: Unprocessable Entity"));
  EXPECT_THAT(log, Contains("Error|Users Export Failed. No data sent to API."));
  EXPECT_THAT(log, Not(Contains(::testing::HasSubstr("sent to API successfully"))));
  EXPECT_TRUE(fs::exists(UsersDir() + "users-1.csv"));
  EXPECT_THAT(quorlan::test::ReadFileBytes(test::CorvelLogPath(data_.path())),
              Not(HasSubstr("Corvel-Secret")));
}

TEST_F(AgentEndToEnd, RefusedStartedReportSendsNoRows) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/tasks", "status": 503,
                                   "reason": "Service Unavailable"})"));
  WriteCorvel();
  PlanOneExport(Source("users.csv"));
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].path, "/v2/hollwick/tasks");
  const auto log = Log();
  EXPECT_THAT(log, Contains("Error|Received status code 503"));
  EXPECT_THAT(log,
              Contains("Error|Failed to send Task started status to API, data sending stopped"));
  EXPECT_THAT(log, Contains("Error|Users Export Failed. No data sent to API."));
  EXPECT_TRUE(fs::exists(UsersDir() + "users-1.csv"));
}

// A first section header without its closing bracket: the lines up to the next header are
// not read, but the agent's write-back of its task UUIDs keeps them byte for byte.
TEST_F(AgentEndToEnd, TaskUuidWriteBackKeepsLinesBeforeTheFirstSection) {
  const std::string preamble =
      "[Auth\r\nUsername=connector\r\nPassword=" + platform::Protect("Corvel-Secret") +
      "\r\napi-url=" + server_.Url("/v2") + "\r\n";
  quorlan::test::WriteFileBytes(
      test::CorvelIniPath(data_.path()),
      preamble + "\r\n[Param]\r\nTaskInterval=0\r\nUsersTransferEnabled=1\r\n");
  const std::string copy = test::PathText(files_.path() / "Corvel-after-write-back.ini");
  powershell_.Set("users.ps1", "CopyFile", Ini());
  powershell_.Set("users.ps1", "CopyTo", copy);
  powershell_.Set("users.ps1", "RemoveFile", Ini());
  EXPECT_EQ(RunAgent().exit_code, 0);

  const std::string written = quorlan::test::ReadFileBytes(copy);
  EXPECT_EQ(written.substr(0, preamble.size()), preamble);
  const IniFile ini(copy);
  EXPECT_TRUE(test::IsTaskUuid(ini.ReadString("Param", "UserTaskUuid", ""))) << written;
}

TEST_F(AgentEndToEnd, ConfigurationRemovedWhileRunningEndsWithExitCodeZero) {
  WriteCorvel();
  powershell_.Set("users.ps1", "RemoveFile", Ini());
  const auto run = RunAgent();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(Ini()));
  EXPECT_EQ(test::LastEntry(Log()),
            "Error|Configuration loading failed: Konfigurationsdatei nicht gefunden: " + Ini());
  EXPECT_EQ(powershell_.Calls().size(), 1u);
}

TEST_F(AgentEndToEnd, ConfigurationThatCannotBeReadEndsWithNonZeroExitCodeAndSaysWhy) {
  // A folder where Corvel.ini belongs: it exists, but nothing can read it or write a task
  // UUID back into it, as with a read-only configuration folder or a full disk.
  fs::create_directories(test::CorvelIniPath(data_.path()));
  const auto run = RunAgent(/*merge_stderr=*/true);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_THAT(
      run.std_out,
      HasSubstr("QuorlanCorvel cannot read or write its configuration file, so it stops: "));
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log.back(), ::testing::StartsWith("Error|Configuration loading failed: "));
  EXPECT_TRUE(powershell_.Calls().empty());
}

TEST_F(AgentEndToEnd, LogHeldByAnotherAgentEndsWithNonZeroExitCode) {
  WriteCorvel("60");
  // The first agent finishes its cycle (no script succeeds, nothing to send) and pauses an
  // hour, holding its log.
  const auto first = platform::StartDetached(agent_exe_, {});
  const fs::path log = test::CorvelLogPath(data_.path());
  for (int i = 0;
       i < 600 && quorlan::test::ReadFileBytes(log).find("No CSV files found") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_THAT(quorlan::test::ReadFileBytes(log), HasSubstr("No CSV files found"));

  const auto second = RunAgent(/*merge_stderr=*/true);
  platform::TerminateProcess(first);
  EXPECT_NE(second.exit_code, 0);
  EXPECT_THAT(second.std_out, HasSubstr("QuorlanCorvel cannot write its log file"));
  EXPECT_THAT(second.std_out, HasSubstr("Unable to open file \"" + test::PathText(log) + "\""));
  // The second agent started no script and sent nothing.
  EXPECT_EQ(powershell_.Calls().size(), 1u);
}

// The agent through a real proxy (squid on 127.0.0.1), named in the installation root's
// QuorlanHollwick.ini two folders above the agent's own folder, or by the machine.
class AgentProxyEndToEnd : public AgentEndToEnd {
 protected:
  static constexpr char kUser[] = "corvel";
  static constexpr char kPassword[] = "Agent-Proxy-Pa55";

  // The installation root's QuorlanHollwick.ini with these [Network] lines.
  void WriteNetwork(const std::string& lines) {
    quorlan::test::WriteFileBytes(root_.path() / "QuorlanHollwick.ini", "[Network]\r\n" + lines);
  }
  static std::string Login(const std::string& password) {
    return std::string("ProxyUser=") + kUser + "\r\nProxyPassword=" + platform::Protect(password) +
           "\r\n";
  }
  // One users export of users.csv, then the agent ends (Corvel.ini is removed by the
  // script's next call, counted from `first_call`).
  platform::ProcessOutput ExportOnce(int first_call = 1) {
    WriteCorvel();
    const std::string call = "users.ps1#" + std::to_string(first_call);
    const std::string next = "users.ps1#" + std::to_string(first_call + 1);
    powershell_.Set(call, "CsvFile", test::PathText(Source("users.csv")));
    powershell_.Set(call, "CsvName", "users-" + std::to_string(first_call) + ".csv");
    powershell_.Set(next, "RemoveFile", Ini());
    powershell_.Set(next, "ExitCode", "1");
    return RunAgent();
  }
  std::string ConnectLine() const {
    return "CONNECT " + server_.host() + ":" + std::to_string(server_.port());
  }
  std::string LogText() const {
    return quorlan::test::ReadFileBytes(test::CorvelLogPath(data_.path()));
  }
  static int DownProxyPort() {
    quorlan::test::StandinProxy gone;
    return gone.port();
  }
};

TEST_F(AgentProxyEndToEnd, RowsGoThroughTheProxyWithTheRequestHeadsOfADirectRun) {
  ExportOnce(1);
  const auto direct = server_.Requests();
  ASSERT_EQ(direct.size(), 5u);

  quorlan::test::StandinProxy proxy(kUser, kPassword);
  WriteNetwork("Proxy=" + proxy.Url() + "\r\n" + Login(kPassword));
  const auto run = ExportOnce(3);
  EXPECT_EQ(run.exit_code, 0);
  const auto all = server_.Requests();
  ASSERT_EQ(all.size(), 10u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[5 + i].head, direct[i].head) << "request " << i;
    EXPECT_TRUE(all[5 + i].tls);
  }
  proxy.AccessLogWith(ConnectLine());
  const std::string access = proxy.SettledAccessLog();
  std::size_t tunnels = 0;
  for (std::size_t at = access.find(ConnectLine()); at != std::string::npos;
       at = access.find(ConnectLine(), at + 1)) {
    ++tunnels;
  }
  EXPECT_EQ(tunnels, 5u) << access;
  const auto log = Log();
  EXPECT_THAT(log, Contains("Debug|Proxy: http://***@127.0.0.1:" + std::to_string(proxy.port()) +
                            ", source: QuorlanHollwick.ini, section Network"));
  EXPECT_THAT(log, Contains("Debug|Users Export Succeeded. Users CSV data sent to API "
                            "successfully."));
  EXPECT_THAT(LogText(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(run.std_out, Not(HasSubstr(kPassword)));
}

TEST_F(AgentProxyEndToEnd, RefusedLoginHasItsLineThenTheUploadFailsAndNoPasswordShows) {
  quorlan::test::StandinProxy proxy(kUser, kPassword);
  const std::string wrong = "Wrong-Agent-Pass";
  WriteNetwork("Proxy=" + proxy.Url() + "\r\n" + Login(wrong));
  const auto run = ExportOnce();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(server_.Requests().empty());
  const auto log = Log();
  const std::string refused =
      "Error|Proxy login refused (407) by http://***@127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_THAT(log, Contains(::testing::StartsWith(refused)));
  EXPECT_THAT(log,
              Contains("Error|Failed to send Task started status to API, data sending stopped"));
  EXPECT_THAT(log, Contains("Error|Users Export Failed. No data sent to API."));
  EXPECT_THAT(proxy.AccessLogWith("TCP_DENIED/407"), HasSubstr("TCP_DENIED/407"));
  for (const std::string& secret : {wrong, std::string(kPassword)}) {
    EXPECT_THAT(LogText(), Not(HasSubstr(secret))) << "password in the log";
    EXPECT_THAT(run.std_out, Not(HasSubstr(secret))) << "password on standard output";
  }
}

TEST_F(AgentProxyEndToEnd, BypassedBackendGoesDirect) {
  quorlan::test::StandinProxy proxy(kUser, kPassword);
  WriteNetwork("Proxy=" + proxy.Url() + "\r\nProxyBypass=<local>," + server_.host() + "\r\n" +
               Login(kPassword));
  ExportOnce();
  EXPECT_EQ(server_.Requests().size(), 5u);
  EXPECT_THAT(proxy.SettledAccessLog(), Not(HasSubstr("CONNECT")));
}

TEST_F(AgentProxyEndToEnd, ProxyThatIsDownFailsWithItsLineAndNoHang) {
  const int port = DownProxyPort();
  WriteNetwork("Proxy=http://127.0.0.1:" + std::to_string(port) + "\r\n");
  const auto start = std::chrono::steady_clock::now();
  ExportOnce();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_THAT(Log(), Contains(::testing::StartsWith("Error|Proxy not reachable: http://127.0.0.1:" +
                                                    std::to_string(port))));
  EXPECT_THAT(Log(), Contains("Error|Users Export Failed. No data sent to API."));
}

#ifndef _WIN32
TEST_F(AgentProxyEndToEnd, DirectIgnoresTheEnvironment) {
  ScopedEnv proxy_variable("https_proxy", "http://127.0.0.1:" + std::to_string(DownProxyPort()));
  WriteNetwork("Proxy=direct\r\n");
  ExportOnce();
  EXPECT_EQ(server_.Requests().size(), 5u);
  EXPECT_THAT(Log(), Contains("Debug|No proxy (direct), source: QuorlanHollwick.ini, section "
                              "Network"));
}
#else
TEST_F(AgentProxyEndToEnd, MachineWinHttpProxyIsUsedWhenTheIniFileNamesNone) {
  quorlan::test::StandinProxy proxy;
  quorlan::test::ScopedWinHttpProxy machine("127.0.0.1:" + std::to_string(proxy.port()), "");
  ExportOnce();
  EXPECT_EQ(server_.Requests().size(), 5u);
  EXPECT_THAT(proxy.AccessLogWith(ConnectLine()), HasSubstr(ConnectLine()));
  EXPECT_THAT(Log(), Contains("Debug|Proxy: http://127.0.0.1:" + std::to_string(proxy.port()) +
                              ", source: the machine's WinHTTP setting"));
}

TEST_F(AgentProxyEndToEnd, DirectIgnoresTheWinHttpSetting) {
  quorlan::test::ScopedWinHttpProxy machine("127.0.0.1:" + std::to_string(DownProxyPort()), "");
  WriteNetwork("Proxy=direct\r\n");
  ExportOnce();
  EXPECT_EQ(server_.Requests().size(), 5u);
}
#endif

}  // namespace
}  // namespace quorlan::exportagent
