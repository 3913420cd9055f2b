// The facts of --status as read from real files and the real process list: the settings the
// programs read, the files that expose a password, and the process a service state names.
#include "supervisor/status_facts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/run_state.h"
#include "platform/data_protection.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;

class StatusFactsTest : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  test::TempDir temp_;
  const fs::path data_root_ = temp_.path() / "programdata" / "Quorlan" / "Hollwick";
  const fs::path root_ = temp_.path() / "install";
  const fs::path corvel_ini_ = data_root_ / "config" / "Corvel.ini";

  void SetUp() override {
    // Only the config folder is made. The data folder is left out on purpose of the last test,
    // which checks that gathering does not create it.
    fs::create_directories(data_root_ / "config");
    fs::create_directories(root_);
  }
  StatusFacts Gather() { return GatherStatusFacts({data_root_, root_}); }
  void WriteIni(const fs::path& path, const std::string& text, fs::perms mode) {
    test::WriteFileBytes(path, text);
    // Set after the writing, and replacing the old mode, so a file rewritten within one test gets
    // the access of the current step and not of the step before.
    fs::permissions(path, mode);
  }
};

struct IniCase {
  const char* name;
  const char* corvel_ini;
  bool password_set;
  const char* api_url;
  // nullopt expects that the key is absent, an empty string that it is there without a value.
  std::optional<std::string> task_interval;
  bool task_interval_is_number;
};

// Each case rewrites the same Corvel.ini and gathers anew. Together they fix the reading rules:
// section and key match in any letter case, a password of blanks counts as not set, quotes around
// the address are dropped, and "$3C" is accepted as a number while the text is kept as written.
TEST_F(StatusFactsTest, ReadsTheAgentsSettingsAsTheAgentDoes) {
  const IniCase cases[] = {
      {"all set", "[Auth]\r\nPassword=x\r\napi-url=https://a/v2\r\n[Param]\r\nTaskInterval=60\r\n",
       true, "https://a/v2", "60", true},
      {"hex interval", "[Param]\r\nTaskInterval=$3C\r\n", false, "", "$3C", true},
      {"negative interval", "[Param]\r\nTaskInterval=-5\r\n", false, "", "-5", true},
      {"interval no number", "[param]\r\ntaskinterval=stündlich\r\n", false, "", "stündlich",
       false},
      {"empty interval", "[Param]\r\nTaskInterval=\r\n", false, "", "", false},
      {"no interval", "[Auth]\r\nPassword=  \r\n", false, "", std::nullopt, false},
      {"quoted address", "[Auth]\r\napi-url=\"http://a\"\r\n", false, "http://a", std::nullopt,
       false},
  };
  for (const IniCase& c : cases) {
    // Private mode matters for the first case: its password "x" is clear text and would otherwise
    // appear in the list that must stay empty below.
    WriteIni(corvel_ini_, c.corvel_ini, fs::perms::owner_read | fs::perms::owner_write);
    const ConfigFacts config = Gather().config;
    EXPECT_TRUE(config.agent_ini_exists) << c.name;
    EXPECT_EQ(config.api_password_set, c.password_set) << c.name;
    EXPECT_EQ(config.api_url, c.api_url) << c.name;
    EXPECT_EQ(config.task_interval, c.task_interval) << c.name;
    // The gatherer reads the number twice with different defaults. "60" gives 60, which differs
    // from INT_MIN, so it is a number; "stündlich" gives back INT_MIN and then INT_MAX, so both
    // comparisons fail and the flag is false.
    EXPECT_EQ(config.task_interval_is_number, c.task_interval_is_number) << c.name;
    EXPECT_TRUE(config.exposed_secret_files.empty()) << c.name;
  }
  // The table's last file is removed to show that absence is reported through the flag, without an
  // exception.
  fs::remove(corvel_ini_);
  EXPECT_FALSE(Gather().config.agent_ini_exists);
}

// Exposure in the data root needs both clear text and access for others. The first steps change
// one condition at a time: clear but private, shared but protected, then both together, and only
// the last one is listed.
TEST_F(StatusFactsTest, AClearTextPasswordOthersCanReadIsExposed) {
  const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
  const auto shared_mode = private_mode | fs::perms::group_read | fs::perms::others_read;
  const std::string clear = "[Auth]\r\nPassword=s3cret\r\n";
  const std::string protected_ = "[Auth]\r\nPassword=" + platform::Protect("s3cret") + "\r\n";
  const fs::path data_ini = data_root_ / "config" / "QuorlanHollwick.ini";
  const fs::path root_ini = root_ / "QuorlanHollwick.ini";

  WriteIni(corvel_ini_, clear, private_mode);
  EXPECT_TRUE(Gather().config.exposed_secret_files.empty());
  WriteIni(corvel_ini_, protected_, shared_mode);
  EXPECT_TRUE(Gather().config.exposed_secret_files.empty());
  // Protection does not hide that a password is set; the agent's file counts as configured in
  // either form.
  EXPECT_TRUE(Gather().config.api_password_set);
  WriteIni(corvel_ini_, clear, shared_mode);
  EXPECT_THAT(Gather().config.exposed_secret_files, ::testing::ElementsAre(corvel_ini_.string()));

  // ElementsAre compares the whole list, so the file of the step before must go, or two paths
  // would be found.
  fs::remove(corvel_ini_);
  WriteIni(data_ini, "[Main]\r\nQuorlanPassword=s3cret\r\n", shared_mode);
  EXPECT_THAT(Gather().config.exposed_secret_files, ::testing::ElementsAre(data_ini.string()));
  fs::remove(data_ini);
  // The installation root's copy is for administrators only, even with protected values.
  WriteIni(root_ini, "[Network]\r\nProxyPassword=" + platform::Protect("p") + "\r\n", shared_mode);
  EXPECT_THAT(Gather().config.exposed_secret_files, ::testing::ElementsAre(root_ini.string()));
  // Only the mode changes here, which shows that for this file access decides and not the content.
  fs::permissions(root_ini, private_mode);
  EXPECT_TRUE(Gather().config.exposed_secret_files.empty());
}

// Walks one state file through the possible answers: the service's id, another program's id, this
// process's own id, no id, and the id of an ended process.
TEST_F(StatusFactsTest, TheProcessTheServiceStateNames) {
  // Two real processes: a copy of the test program named as the service, and one named
  // otherwise; both sleep until ended.
  test::ScopedEnv sleep(test::kTinySleepEnv, std::string(test::kTinySleepForever));
  // The gatherer compares image names only, so a copy of the test program under this name passes
  // for the service.
  const fs::path service = temp_.path() / "bin" / "QuorlanHollwick.exe";
  const fs::path other = temp_.path() / "bin" / "other.exe";
  fs::create_directories(service.parent_path());
  fs::copy_file(QUORLAN_TINY_PROGRAM, service);
  fs::copy_file(QUORLAN_TINY_PROGRAM, other);
  const platform::ProcessId service_pid = platform::StartDetached(service, {});
  const platform::ProcessId other_pid = platform::StartDetached(other, {});
  // Ends both programs from a destructor, so they do not sleep on after the test even when it
  // leaves early through an exception.
  struct Ender {
    std::vector<platform::ProcessId> ids;
    ~Ender() {
      for (auto id : ids) platform::TerminateProcess(id);
    }
  } ender{{service_pid, other_pid}};

  // Overwrites the service's state file and gathers again, so each call stands alone. Without a
  // pid the key is left out altogether, which is what leads to kNotChecked.
  const auto with_pid = [&](std::optional<platform::ProcessId> pid) {
    nlohmann::json state = {{"schema", kStateSchema}, {"program", "QuorlanHollwick"}};
    if (pid) state["pid"] = *pid;
    WriteStateFile(StateFileIn(data_root_, "QuorlanHollwick"), state);
    return Gather();
  };
  EXPECT_EQ(with_pid(service_pid).service_process, ServiceProcess::kRunning);
  const StatusFacts facts = with_pid(other_pid);
  EXPECT_EQ(facts.service_process, ServiceProcess::kOtherProgram);
  EXPECT_EQ(facts.service_process_image, "other.exe");
  EXPECT_EQ(with_pid(platform::CurrentProcessId()).service_process, ServiceProcess::kSelf);
  EXPECT_EQ(with_pid(std::nullopt).service_process, ServiceProcess::kNotChecked);
  platform::TerminateProcess(service_pid);
  // A terminated process may stay in the list for a moment. The loop polls up to 200 times with 10
  // ms pauses, about two seconds of waiting, and leaves at the first answer other than kRunning;
  // the check after it decides whether that answer is right.
  for (int i = 0; i < 200 && with_pid(service_pid).service_process == ServiceProcess::kRunning;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(with_pid(service_pid).service_process, ServiceProcess::kGone);
}

// Starts with no state folder, the condition before any program has run: both documents are
// missing, yet no folder error is reported.
TEST_F(StatusFactsTest, ReadsTheStateFilesAndWritesNothing) {
  const fs::path state = data_root_ / "data" / "state";
  StatusFacts facts = Gather();
  EXPECT_TRUE(facts.service.missing);
  EXPECT_TRUE(facts.agent.missing);
  EXPECT_TRUE(facts.updates.empty());
  EXPECT_TRUE(facts.state_folder_error.empty());
  EXPECT_TRUE(facts.free_bytes.has_value());
  // Checked after the first gathering and before the test writes state files itself; later these
  // folders would prove nothing.
  EXPECT_FALSE(fs::exists(data_root_ / "data"));
  EXPECT_FALSE(fs::exists(data_root_ / "logs"));

  WriteStateFile(StateFileIn(data_root_, "QuorlanCorvel"),
                 {{"schema", kStateSchema}, {"program", "QuorlanCorvel"}});
  // Written in the reverse of the expected order, so the indexes below also test the sorting:
  // Broken, QuorlanCorvel, QuorlanTray.
  WriteStateFile(state / "QuorlanHollwickUpdater-QuorlanTray.json", {{"schema", kStateSchema}});
  WriteStateFile(state / "QuorlanHollwickUpdater-QuorlanCorvel.json", {{"schema", kStateSchema}});
  test::WriteFileBytes(state / "QuorlanHollwickUpdater-Broken.json", "{\"schema\": 1, \"mod");
  // Has the right prefix but the wrong ending; if it were taken, the count below would be four.
  test::WriteFileBytes(state / "QuorlanHollwickUpdater-QuorlanCorvel.json.tmp", "{}");
  facts = Gather();
  EXPECT_TRUE(facts.agent.state.has_value());
  // ASSERT and not EXPECT, because the lines below index the vector and must not run with fewer
  // elements.
  ASSERT_EQ(facts.updates.size(), 3u);
  // A truncated file keeps its entry and carries the reason, so the report can name it instead of
  // losing the module.
  EXPECT_THAT(facts.updates[0].error, ::testing::HasSubstr("holds no JSON object"));
  EXPECT_THAT(facts.updates[1].path,
              ::testing::EndsWith("QuorlanHollwickUpdater-QuorlanCorvel.json"));
  EXPECT_TRUE(facts.updates[1].state.has_value());
  EXPECT_THAT(facts.updates[2].path,
              ::testing::EndsWith("QuorlanHollwickUpdater-QuorlanTray.json"));
}

}  // namespace
}  // namespace quorlan
