// One updater run without an update server: the log and its size check, the work folder,
// the command line and its reports, refused module names, GetVersion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "common/layout.h"
#include "common/update_leftovers.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updater/updater_test_support.h"
#include "tests/support/versioned_copy.h"
#include "updater/updater.h"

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

  // The installation root as the updater writes it: UTF-8 text ending with the separator.
  std::string RootText() const { return platform::PathToUtf8(root_.path()) + kPathDelim; }
  std::string Exe() const { return RootText() + "QuorlanHollwickUpdater.exe"; }
  fs::path Log() const { return root_.path() / "QuorlanHollwickUpdater.log"; }

  test::TempDir root_;
};

TEST_F(UpdaterRunTest, FieldsFollowTheExecutable) {
  TQuorlanHollwickUpdater updater(Exe(), {});
  const std::string root = RootText();
  EXPECT_EQ(updater.LocalExeName, Exe());
  EXPECT_EQ(updater.ExePath, root);
  EXPECT_EQ(updater.ApplicationRoot, root);
  EXPECT_EQ(updater.TmpDir, root + "tmp");
  EXPECT_EQ(updater.IniFile->FileName(), root_.path() / "QuorlanHollwick.ini");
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
              ElementsAre("Updater gestartet...",
                          "Kann Tmp-Verzeichnis nicht erzeugen: " + RootText() + "tmp"));
}

TEST_F(UpdaterRunTest, LogThatCannotBeOpenedEndsWithAReportNamingIt) {
  fs::create_directories(Log());  // a folder where the log file should be
  const std::string out = Run({});
  EXPECT_THAT(out, StartsWith("Exception at "));
  EXPECT_THAT(out, HasSubstr(platform::PathToUtf8(Log())));
  EXPECT_LE(out.size(), 256u);  // 255 and the line break
}

// Paths are UTF-8 text: an installation root with letters beyond ASCII holds the log and
// the work folder (Windows must not read the text in its ANSI code page).
TEST_F(UpdaterRunTest, InstallationRootBeyondAscii) {
  const fs::path root = root_.path() / platform::PathFromUtf8(
                                           "Gr\xC3\xBC\xC3\x9F"
                                           "e");
  // The check address from the root's QuorlanHollwick.ini shows that the file was read.
  WriteFileBytes(root / "QuorlanHollwick.ini", ReadFileBytes(root_.path() / "QuorlanHollwick.ini"));
  std::ostringstream out;
  UpdaterDependencies deps;
  deps.out = &out;
  RunUpdaterProgram(platform::PathToUtf8(root / "QuorlanHollwickUpdater.exe"), {"-u", "M"},
                    std::move(deps));
  EXPECT_TRUE(fs::is_directory(root / "tmp"));
  EXPECT_TRUE(
      test::InOrder(LogMessages(root / "QuorlanHollwickUpdater.log"),
                    {"Updater gestartet...", "Starte Modul-Update für M",
                     "Check-URL: https://127.0.0.1:1/app/hollwick/checkversion.php"
                     "?module=M",
                     "Ermittle Version von Datei: " + platform::PathToUtf8(root) + kPathDelim +
                         "modules" + kPathDelim + "M" + kPathDelim + "M.exe"}));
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

// Unpacking a package over a running module replaces its file: Linux renames the new file
// over the running one; Windows refuses that, so the running file is moved aside under a name
// that is not a program's, and goes at a clean-up once the program has ended.
TEST_F(UpdaterRunTest, UnpackingOverARunningModuleReplacesItsFile) {
  const std::string name = "UpdLocked" + std::to_string(platform::CurrentProcessId());
  const fs::path executable = root_.path() / "modules" / name / (name + ".exe");
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, executable, "1.0.0.1");
  const std::string before = ReadFileBytes(executable);
  const fs::path new_copy = root_.path() / "build" / (name + ".exe");
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, new_copy, "1.0.0.2");
  const fs::path package = root_.path() / "tmp" / (name + ".zip");
  fs::create_directories(package.parent_path());
  test::WriteZip(package, {test::ZipFolder(name + "/"),
                           test::ZipFileFrom(name + "/" + name + ".exe", new_copy)});
  test::Sleepers sleepers;
  const platform::ProcessId running = sleepers.Start(executable);
  ASSERT_TRUE(test::WaitUntil(running, name + ".exe", true));

  TQuorlanHollwickUpdater updater(Exe(), {});
  updater.SetUpEventLog();
  EXPECT_TRUE(
      updater.UnzipFile(platform::PathToUtf8(package),
                        updater.TmpDir + kPathDelim + ".." + kPathDelim + "modules" + kPathDelim));
  updater.EventLog.SetActive(false);
  EXPECT_THAT(LogMessages(Log()), ElementsAre("Entpacke...", "Entpackt!"));
  EXPECT_EQ(ReadFileBytes(executable), ReadFileBytes(new_copy));
  EXPECT_FALSE(fs::exists(package));
  EXPECT_TRUE(test::IsRunning(running, name + ".exe"));

  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(executable.parent_path())) {
    const std::string file = platform::PathToUtf8(entry.path().filename());
    if (file != name + ".exe") aside.push_back(file);
  }
#ifdef _WIN32
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].rfind("." + name + ".exe.", 0), 0u) << aside[0];
  EXPECT_FALSE(EndsWithIgnoreCase(aside[0], ".exe")) << aside[0];
  EXPECT_EQ(ReadFileBytes(executable.parent_path() / aside[0]), before);
  // In use: a clean-up leaves it quietly.
  CleanUpUpdateLeftovers(root_.path() / "modules", /*new_content_too=*/false);
  EXPECT_TRUE(fs::exists(executable.parent_path() / aside[0]));
#else
  EXPECT_THAT(aside, ElementsAre());
#endif
  platform::TerminateProcess(running);
  ASSERT_TRUE(test::WaitUntil(running, name + ".exe", false));
  // Ended: a clean-up removes it (the system may hold the ended program's file a moment),
  // and the module is as the package made it.
  auto files_left = [&] {
    CleanUpUpdateLeftovers(root_.path() / "modules", /*new_content_too=*/false);
    return std::distance(fs::directory_iterator(executable.parent_path()),
                         fs::directory_iterator());
  };
  for (int attempt = 0; attempt < 50 && files_left() != 1; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(files_left(), 1);
}

}  // namespace
}  // namespace quorlan
