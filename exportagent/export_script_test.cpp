// Running the export scripts through "powershell.exe" and choosing the newest file.
#include "exportagent/export_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "common/layout.h"
#include "exportagent/agent_log.h"
#include "platform/process.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ScriptRunner : public ::testing::Test {
 protected:
  ScriptRunner() { log_.InitializeLogger(test::PathText(test::CorvelLogPath(data_.path()))); }

  std::vector<std::string> Log() {
    log_.EventLogger->SetActive(false);
    return test::LogEntries(test::CorvelLogPath(data_.path()));
  }
  // A script file below a folder with a blank in its name, as below "Program Files".
  std::string ScriptPath(const std::string& name = "users.ps1") {
    const auto path = files_.path() / "Program Files" / "Quorlan" / "scripts" / name;
    quorlan::test::WriteFileBytes(path, "# played by the stand-in\n");
    return test::PathText(path);
  }

  test::AgentProgramData data_;
  quorlan::test::TempDir files_;
  test::PowershellStandin powershell_{files_.path() / "bin"};
  ScopedEnv path_{"PATH", test::PathWithFirst(powershell_.folder())};
  AgentLog log_;
  ExportScript script_{log_};
  // The configured "ADSearchScope" the agent hands over.
  std::string scope_;
};

TEST_F(ScriptRunner, PassesTheSevenArgumentsAndCapturesStandardOutput) {
  powershell_.Set("users.ps1", "StdOut", "exported 3 users");
  scope_ = "OU=Staff,DC=example,DC=local";
  const std::string script = ScriptPath();
  std::string output = "stale";
  EXPECT_TRUE(script_.RunPowerShellScript(script, scope_, output));
  EXPECT_EQ(output, "exported 3 users");
  // The script path with its blank is one argument; the script gets the scope without quotes.
  EXPECT_THAT(powershell_.Calls(),
              ElementsAre(ElementsAre("-ExecutionPolicy", "Bypass", "-File", script, "-SearchScope",
                                      "OU=Staff,DC=example,DC=local", "2>&1")));
  EXPECT_THAT(Log(), ElementsAre("Debug|Running: powershell.exe -ExecutionPolicy Bypass -File \"" +
                                     script + "\"",
                                 "Debug|SearchScope: OU=Staff,DC=example,DC=local"));
}

TEST_F(ScriptRunner, EmptyScopeArrivesAsAnEmptyArgument) {
  scope_ = "";
  std::string output;
  EXPECT_TRUE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  ASSERT_EQ(powershell_.Calls().size(), 1u);
  ASSERT_EQ(powershell_.Calls()[0].size(), 7u);
  EXPECT_EQ(powershell_.Calls()[0].at(5), "");
  EXPECT_EQ(powershell_.Calls()[0].at(6), "2>&1");
}

TEST_F(ScriptRunner, ScopeWithBlanksAndQuotesStaysOneArgument) {
  scope_ = "OU=Sales \"EU\",DC=example";
  std::string output;
  EXPECT_TRUE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  ASSERT_EQ(powershell_.Calls().size(), 1u);
  EXPECT_EQ(powershell_.Calls()[0].size(), 7u);
  EXPECT_EQ(powershell_.Calls()[0].at(5), "OU=Sales \"EU\",DC=example");
}

TEST_F(ScriptRunner, MegabytesOnBothStreamsDoNotBlock) {
  constexpr int kBytes = 4 * 1024 * 1024;
  powershell_.Set("users.ps1", "StdOutBytes", std::to_string(kBytes));
  powershell_.Set("users.ps1", "StdErrBytes", std::to_string(kBytes));
  std::string output;
  EXPECT_TRUE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  EXPECT_EQ(output, std::string(kBytes, 'o'));
}

TEST_F(ScriptRunner, StandardErrorIsKeptNowhere) {
  powershell_.Set("users.ps1", "StdOut", "out-text");
  powershell_.Set("users.ps1", "StdErr", "STDERR-MARK-7f3a");
  std::string output;
  EXPECT_TRUE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  EXPECT_EQ(output, "out-text");
  EXPECT_THAT(quorlan::test::ReadFileBytes(test::CorvelLogPath(data_.path())),
              Not(HasSubstr("STDERR-MARK-7f3a")));
}

TEST_F(ScriptRunner, NonZeroExitFailsWithItsOutputAndTheFileStays) {
  powershell_.Set("users.ps1", "StdOut", "partial export");
  powershell_.Set("users.ps1", "ExitCode", "1");
  powershell_.Set("users.ps1", "CsvFile", ScriptPath("source.csv"));
  std::string output;
  EXPECT_FALSE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  EXPECT_EQ(output, "partial export");
  EXPECT_TRUE(fs::exists(test::CorvelDataDir(data_.path(), "users") / "users-1.csv"));
}

TEST_F(ScriptRunner, NoPowershellOnPathFailsWithEmptyOutput) {
  quorlan::test::TempDir empty;
  ScopedEnv path("PATH", test::PathText(empty.path()));
  std::string output = "stale";
  EXPECT_FALSE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  EXPECT_EQ(output, "");
}

#ifndef _WIN32  // Wine starts command lines beyond the 32,767 characters that Windows refuses
TEST_F(ScriptRunner, StartFailureCarriesTheSystemsReason) {
  // Far beyond the longest argument (Linux) and command line (Windows) the system accepts.
  scope_ = "OU=" + std::string(1024 * 1024, 'x');
  std::string output;
  EXPECT_FALSE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
  EXPECT_TRUE(powershell_.Calls().empty());
  EXPECT_EQ(output, "powershell.exe could not be started: " +
                        std::system_category().message(E2BIG) + " (" + std::to_string(E2BIG) + ")");
}
#endif

// Output that cannot be read is no output: the run fails with the system's reason, even
// though the script itself would have ended well. (How a failed read of the pipe becomes
// ProcessOutputError is the process layer's, tested there.)
TEST_F(ScriptRunner, OutputThatCannotBeReadFailsTheRun) {
  powershell_.Set("users.ps1", "StdOut", "partial export");
  const std::string reason = std::system_category().message(EIO) + " (" + std::to_string(EIO) + ")";
  ExportScript script(log_,
                      [&](const fs::path& program,
                          const std::vector<std::string>& arguments) -> platform::ProcessOutput {
                        platform::RunAndCapture(program,
                                                arguments);  // the script runs and ends well
                        throw platform::ProcessOutputError(
                            "Failed to read the output of powershell.exe : " + reason, reason);
                      });
  std::string output;
  EXPECT_FALSE(script.RunPowerShellScript(ScriptPath(), "OU=Staff,DC=example,DC=local", output));
  EXPECT_EQ(output, "powershell.exe output could not be read: " + reason);
  EXPECT_EQ(powershell_.Calls().size(), 1u);
}

TEST_F(ScriptRunner, ProgramThatIsNoExecutableReportsTheSystemsReason) {
  quorlan::test::WriteFileBytes(powershell_.folder() / "powershell.exe", "not a program\n");
  fs::permissions(powershell_.folder() / "powershell.exe", fs::perms::owner_all,
                  fs::perm_options::add);
  std::string output;
  EXPECT_FALSE(script_.RunPowerShellScript(ScriptPath(), scope_, output));
#ifdef _WIN32
  const int expected = 193;  // ERROR_BAD_EXE_FORMAT
#else
  const int expected = ENOEXEC;
#endif
  EXPECT_EQ(output,
            "powershell.exe could not be started: " + std::system_category().message(expected) +
                " (" + std::to_string(expected) + ")");
}

class LatestFile : public ::testing::Test {
 protected:
  // Sets a file's last-write time to `base` plus `seconds`.
  void Touch(const std::string& name, int seconds) {
    const auto path = dir_.path() / name;
    if (!fs::exists(path)) quorlan::test::WriteFileBytes(path, "x");
    fs::last_write_time(path,
                        std::chrono::file_clock::from_sys(base_ + std::chrono::seconds(seconds)));
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::string In(const std::string& name) { return test::PathText(dir_.path(), name); }

  quorlan::test::TempDir dir_;
  // An even second, so that +0 and +1 fall into one 2-second step.
  const std::chrono::system_clock::time_point base_{std::chrono::seconds(1715932800)};
  AgentLog log_;
  ExportScript script_{log_};
};

TEST_F(LatestFile, MissingOrEmptyFolderGivesNothing) {
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path(), "missing")), "");
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path())), "");
  fs::create_directory(dir_.path() / "only-a-folder");
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path())), "");
}

TEST_F(LatestFile, NewestFileOfAnyNameFoldersIgnored) {
  Touch("old.csv", 0);
  Touch("new.csv", 10);
  Touch("script.tmp", 20);  // a newer file that is not a CSV is chosen all the same
  Touch("noextension", 4);
  // Made now, so newer than every file (their times lie years back). Its time is not set
  // by hand: Windows sets no time on a folder through the standard library.
  fs::create_directory(dir_.path() / "newer-folder");
  ASSERT_GT(fs::last_write_time(dir_.path() / "newer-folder"),
            std::chrono::file_clock::from_sys(base_ + std::chrono::seconds(20)));
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path())), In("script.tmp"));
  // With or without the trailing separator.
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path()) + kPathDelim), In("script.tmp"));
}

#ifndef _WIN32  // Windows folders hold no named pipes
TEST_F(LatestFile, EntriesThatAreNoRegularFileAreNoCandidates) {
  Touch("export.csv", 0);
  // Made now, so newer than the file; opening it would wait for a writer for good.
  const auto mkfifo = platform::FindProgram("mkfifo");
  ASSERT_TRUE(mkfifo.has_value());
  ASSERT_EQ(platform::RunAndCapture(*mkfifo, {test::PathText(dir_.path(), "pipe.csv")}).exit_code,
            0);
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path())), In("export.csv"));
}
#endif

TEST_F(LatestFile, SameTwoSecondStepFirstListedWins) {
  Touch("a.csv", 0);
  Touch("b.csv", 0);
  Touch("c.csv", 0);
  const auto listed = Listed();
  ASSERT_EQ(listed.size(), 3u);
  // The later ones are one second newer, within the same step: the first listed still wins.
  Touch(listed[1], 1);
  Touch(listed[2], 1);
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path())), In(listed[0]));
  // Two seconds later is a later step.
  Touch(listed[2], 2);
  EXPECT_EQ(script_.GetLatestCsvInDir(test::PathText(dir_.path())), In(listed[2]));
}

}  // namespace
}  // namespace quorlan::exportagent
