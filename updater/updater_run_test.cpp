// One updater run without an update server: the log and its size check, the work folder,
// the command line and its reports, refused module names, GetVersion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"
#include "updater/updater.h"
#include "updater/updater_test_support.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::LogMessages;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class UpdaterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A version request, should one be made, would fail at once: nothing listens there.
    WriteFileBytes(root_.path() / "QuorlanHollwick.ini",
                   "[Updater]\r\nUrl=https://127.0.0.1:1/app/hollwick/checkversion.php\r\n");
  }

  std::string Run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    UpdaterDependencies deps;
    deps.out = &out;
    EXPECT_EQ(RunUpdaterProgram(Exe(), arguments, std::move(deps)), 0);
    return out.str();
  }

  std::string Exe() const { return (root_.path() / "QuorlanHollwickUpdater.exe").string(); }
  fs::path Log() const { return root_.path() / "QuorlanHollwickUpdater.log"; }

  test::TempDir root_;
};

TEST_F(UpdaterRunTest, FieldsFollowTheExecutable) {
  TQuorlanHollwickUpdater updater(Exe(), {});
  const std::string root = root_.path().string() + "/";
  EXPECT_EQ(updater.LocalExeName, Exe());
  EXPECT_EQ(updater.ExePath, root);
  EXPECT_EQ(updater.ApplicationRoot, root);
  EXPECT_EQ(updater.TmpDir, root + "tmp");
  EXPECT_EQ(updater.IniFile->FileName(), fs::path(root + "QuorlanHollwick.ini"));
  updater.SetUpEventLog();
  EXPECT_EQ(updater.EventLog.FileName(), root + "QuorlanHollwickUpdater.log");
  EXPECT_TRUE(updater.EventLog.AppendContent);
  EXPECT_EQ(updater.EventLog.DefaultEventType, TEventType::etDebug);
}

TEST_F(UpdaterRunTest, NoArgumentsStartsAndEnds) {
  EXPECT_EQ(Run({}), "");
  EXPECT_THAT(LogMessages(Log()), ElementsAre("Updater gestartet...", "Updater beendet."));
  EXPECT_TRUE(fs::is_directory(root_.path() / "tmp"));
  // The log is appended to by the next run.
  Run({});
  EXPECT_EQ(LogMessages(Log()).size(), 4u);
}

TEST_F(UpdaterRunTest, HelpWritesTheUsageLineOnly) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-h"},
                                                    {"--help"},
                                                    {"-u", "QuorlanCorvel", "-h"},
                                                    {"--help", "--update=QuorlanCorvel"}}) {
    fs::remove(Log());
    EXPECT_EQ(Run(arguments), "Usage: " + Exe() + " -h\n");
    EXPECT_THAT(LogMessages(Log()), ElementsAre("Updater gestartet..."));
  }
  EXPECT_TRUE(fs::is_directory(root_.path() / "tmp"));
}

TEST_F(UpdaterRunTest, CommandLineErrorIsReportedNotLogged) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  for (const Case& c :
       std::vector<Case>{{{"-u"}, "Option at position 1 needs an argument : u."},
                         {{"x", "-u", "-h"}, "Option at position 2 needs an argument : u."},
                         {{"--update"}, "Option at position 1 needs an argument : update."},
                         {{"--help=1"}, "Option at position 1 does not allow an argument: help."},
                         {{"-x"}, "Invalid option at position 1: \"x\"."},
                         {{"-U", "QuorlanCorvel"}, "Invalid option at position 1: \"U\"."}}) {
    fs::remove(Log());
    const std::string out = Run(c.arguments);
    EXPECT_THAT(out, StartsWith("Exception at "));
    EXPECT_THAT(out, HasSubstr(":\n" + c.message + "\n"));
    EXPECT_THAT(LogMessages(Log()), ElementsAre("Updater gestartet..."));
  }
}

TEST_F(UpdaterRunTest, EmptyLongUpdateValueEndsTheRun) {
  EXPECT_EQ(Run({"--update="}), "");
  EXPECT_THAT(LogMessages(Log()), ElementsAre("Updater gestartet...", "Updater beendet."));
}

TEST_F(UpdaterRunTest, UnsafeModuleNamesAreRefusedBeforeAnyRequest) {
  for (const std::string name :
       {"Quorlan Corvel", "a/b", "a\\b", "..", "Mod.exe", "M\"x", "M'x", "M\r\nx", "Mödul"}) {
    fs::remove(Log());
    EXPECT_EQ(Run({"-u", name}), "");
    const auto messages = LogMessages(Log());
    ASSERT_EQ(messages.size(), 3u) << name;
    EXPECT_EQ(messages[0], "Updater gestartet...");
    EXPECT_THAT(messages[1], HasSubstr("\"" + name + "\""));
    EXPECT_EQ(messages[2], "Updater beendet.");
  }
}

TEST_F(UpdaterRunTest, LogOfTheLimitIsReplacedOneByteLessIsKept) {
  WriteFileBytes(Log(), std::string(10485760, 'a'));
  Run({});
  EXPECT_THAT(LogMessages(Log()),
              ElementsAre("Neues Log erstellt.", "Updater gestartet...", "Updater beendet."));

  WriteFileBytes(Log(), std::string(10485759, 'a'));
  Run({});
  const std::string text = ReadFileBytes(Log());
  EXPECT_EQ(text.substr(0, 10485759), std::string(10485759, 'a'));
  EXPECT_THAT(text.substr(10485759), HasSubstr("] Updater gestartet...\r\n"));
  EXPECT_THAT(text.substr(10485759), Not(HasSubstr("Neues Log erstellt.")));
}

TEST_F(UpdaterRunTest, WorkFolderThatCannotBeCreatedEndsTheRun) {
  WriteFileBytes(root_.path() / "tmp", "a file where the folder should be");
  EXPECT_EQ(Run({"-u", "QuorlanCorvel"}), "");
  EXPECT_THAT(LogMessages(Log()),
              ElementsAre("Updater gestartet...", "Kann Tmp-Verzeichnis nicht erzeugen: " +
                                                      root_.path().string() + "/tmp"));
}

TEST_F(UpdaterRunTest, LogThatCannotBeOpenedEndsWithAReportNamingIt) {
  fs::create_directories(Log());  // a folder where the log file should be
  const std::string out = Run({});
  EXPECT_THAT(out, StartsWith("Exception at "));
  EXPECT_THAT(out, HasSubstr(Log().string()));
  EXPECT_LE(out.size(), 256u);  // 255 and the line break
}

TEST_F(UpdaterRunTest, GetVersionOfMissingVersionedAndUnversionedFiles) {
  TQuorlanHollwickUpdater updater(Exe(), {});
  EXPECT_EQ(updater.GetVersion(root_.Sub("missing.exe")), "0.0.0.0");
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_.Sub("v.exe"), "1.0.1.22");
  EXPECT_EQ(updater.GetVersion(root_.Sub("v.exe")), "1.0.1.22");
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_.Sub("nofv.exe"), "", "1.2.3.4");
  EXPECT_EQ(updater.GetVersion(root_.Sub("nofv.exe")), "");
  WriteFileBytes(root_.Sub("text.exe"), "not a program");
  EXPECT_THROW(updater.GetVersion(root_.Sub("text.exe")), Error);
}

}  // namespace
}  // namespace quorlan
