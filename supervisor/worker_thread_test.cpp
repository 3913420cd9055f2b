// The worker's preparation, pass and clean-up, in virtual time.
#include "supervisor/worker_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "platform/local_time.h"
#include "tests/support/supervisor/worker_test_fixture.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Compares whole messages for equality, so a wanted text has to carry its trailing blanks, as in
// "Aktualisiere Module... ".
bool Contains(const std::vector<std::string>& messages, const std::string& wanted) {
  return std::find(messages.begin(), messages.end(), wanted) != messages.end();
}

// Position of the first equal message. When there is none the result is messages.size(), which is
// no valid index, so a caller compares it with the size before using it.
std::size_t IndexOf(const std::vector<std::string>& messages, const std::string& wanted) {
  return static_cast<std::size_t>(std::find(messages.begin(), messages.end(), wanted) -
                                  messages.begin());
}

// The only enabled module is the updater, whose entry the pass has just added. That is why the log
// shows one enabled module, one module update and one start attempt. No file for it lies below
// modules, so the start ends with the message about the missing file.
TEST_F(WorkerTest, FirstPassOfAFreshInstallationLogsEveryStepInOrder) {
  InstallUpdaterStandIn();
  TWorkerThread& worker = PreparedWorker();
  worker.RunPass();

  const std::string root = Root();
  // ElementsAre fixes the number and order of the lines, so a log line added, dropped or moved
  // anywhere in the pass fails here. The expected paths append directly to root, which therefore
  // has to end with a separator.
  EXPECT_THAT(
      LogMessages(),
      ElementsAre(
          "Entering worker thread Execute event", "Prüfe, ob modules-Section in ini existiert.",
          "Lade aktivierte Module...", "Anzahl aktivierter Module: 1",
          "Prüfe, ob lokaler Updater aktualisiert werden kann... ",
          "Prüfe auf neuen Updater: " + root +
              "modules/QuorlanHollwickUpdater/QuorlanHollwickUpdater.exe",
          "Aktualisiere Module... ", "Prozess QuorlanHollwickUpdater.exe läuft nicht. ",
          "Prüfe auf neue Dienst-Version...",
          root + "QuorlanHollwickUpdater.exe -u QuorlanHollwick", "Ausgabe: Updater lief\n",
          "Aktualisiere Modul: QuorlanHollwickUpdater", "Ausgabe: Updater lief\n",
          "Starte Module...", "Aktivierte Module: 1", "Starte Modul: QuorlanHollwickUpdater",
          "Moduldatei existiert nicht: " + root +
              "modules/QuorlanHollwickUpdater/QuorlanHollwickUpdater.exe"));
  // A missing module file is an expected state and is reported at Debug; it does not count as an
  // escaped error.
  for (const LogLine& line : LogLines()) EXPECT_EQ(line.level, "Debug") << line.message;
  // 10 s after the updater copy, 10 s after the service update, 5 s per module, 10 s after
  // the update pass and 60 s after the start pass.
  EXPECT_THAT(clock_.Sleeps(),
              ElementsAre(milliseconds(10000), milliseconds(10000), milliseconds(5000),
                          milliseconds(10000), milliseconds(60000)));
  // The service is updated before its modules, and each run gets a bare name without ".exe".
  EXPECT_THAT(UpdaterRuns(), ElementsAre("-u QuorlanHollwick", "-u QuorlanHollwickUpdater"));
  // The updater entry was written into the data-root file, which did not exist before.
  EXPECT_EQ(IniFile(config_ini_).ReadInteger("Modules", "QuorlanHollwickUpdater", 0), 1);
}

TEST_F(WorkerTest, APausedWorkerRunsNoPassAndNoLogSizeCheck) {
  TWorkerThread& worker = PreparedWorker();
  // Counted after the preparation, which writes log lines of its own.
  const std::size_t before = LogLines().size();
  worker.SetPaused(true);
  worker.RunPass();
  EXPECT_EQ(LogLines().size(), before);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

// Expected lists are in file order. The updater's value is compared as text, so "0" and a missing
// key stay distinct.
struct ModuleListCase {
  const char* name;
  const char* ini;  // empty: no file at all
  std::vector<std::string> expected_list;
  std::vector<std::string> removed;
  // The updater's value in the file after the pass.
  const char* updater_value_after;
};

class ModuleListTest : public WorkerTest, public ::testing::WithParamInterface<ModuleListCase> {};

TEST_P(ModuleListTest, BuildsTheEnabledModulesFromSectionModules) {
  const ModuleListCase& c = GetParam();
  // An empty text writes no file at all, so EnsureUpdaterEntry has to create it.
  if (std::string(c.ini).size() > 0) WriteFileBytes(config_ini_, c.ini);
  TWorkerThread& worker = PreparedWorker();
  const std::size_t before = LogLines().size();
  // The entry must be written before the list is loaded; the other way round, the cases without an
  // updater entry would load a list that lacks it.
  worker.EnsureUpdaterEntry();
  worker.LoadModuleList();

  EXPECT_EQ(worker.ModuleList, c.expected_list);
  std::vector<std::string> expected_log = {"Prüfe, ob modules-Section in ini existiert.",
                                           "Lade aktivierte Module..."};
  for (const std::string& removed : c.removed)
    expected_log.push_back("Entferne Eintrag..." + removed);
  // The count is taken after the removals: ZeroAndOne starts with five entries, loses three and
  // logs 2.
  expected_log.push_back("Anzahl aktivierter Module: " + std::to_string(c.expected_list.size()));
  EXPECT_THAT(LogMessagesFrom(before), ElementsAreArray(expected_log));
  // A new IniFile reads the value back from disk, so an entry held only in the worker's memory
  // would not pass. The lower-case case also relies on names matching without regard to case:
  // "QuorlanHollwickUpdater" finds the key quorlanhollwickupdater and its 0.
  EXPECT_EQ(IniFile(config_ini_).ReadString("Modules", "QuorlanHollwickUpdater", "<none>"),
            c.updater_value_after);
}

// A value enables a module when it is a number other than zero: 2 and -1 enable, while 0, "true"
// and an empty value disable. An updater entry that is already there keeps its 0, so an updater
// switched off by hand stays off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleListTest,
    ::testing::Values(
        ModuleListCase{"ZeroAndOne",
                       "[Modules]\r\nA=0\r\nB=1\r\nC=0\r\nD=1\r\nQuorlanHollwickUpdater=0\r\n",
                       {"B", "D"},
                       {"A", "C", "QuorlanHollwickUpdater"},
                       "0"},
        ModuleListCase{"TwoAndMinusOneEnableTrueAndEmptyDisable",
                       "[Modules]\r\nW=2\r\nX=-1\r\nY=true\r\nZ=\r\nQuorlanHollwickUpdater=1\r\n",
                       {"W", "X", "QuorlanHollwickUpdater"},
                       {"Y", "Z"},
                       "1"},
        ModuleListCase{"MissingSectionGetsTheUpdater",
                       "[Main]\r\nQuorlanUser=someone\r\n",
                       {"QuorlanHollwickUpdater"},
                       {},
                       "1"},
        ModuleListCase{
            "MissingFileIsCreatedWithTheUpdater", "", {"QuorlanHollwickUpdater"}, {}, "1"},
        ModuleListCase{"UpdaterAddedAtTheEndWhenMissing",
                       "[Modules]\r\nQuorlanCorvel=1\r\n",
                       {"QuorlanCorvel", "QuorlanHollwickUpdater"},
                       {},
                       "1"},
        ModuleListCase{"LowerCaseSectionAndUpdaterKeyWithZeroAreNotRewritten",
                       "[modules]\r\nquorlanhollwickupdater=0\r\n",
                       {},
                       {"quorlanhollwickupdater"},
                       "0"}),
    [](const ::testing::TestParamInfo<ModuleListCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be unique
      // within the suite.
      return std::string(param_info.param.name);
    });

TEST_F(WorkerTest, LogFileOfTheLimitIsReplacedAndOneByteLessIsKept) {
  // Both sides of the boundary: a file of kSizeLimit - 1 bytes is kept, one of exactly kSizeLimit
  // bytes is replaced.
  for (const std::uintmax_t size : {TEventLog::kSizeLimit - 1, TEventLog::kSizeLimit}) {
    TWorkerThread& worker = PreparedWorker();
    log_.SetActive(false);
    WriteFileBytes(log_file_, std::string(size, 'x'));
    worker.RunPass();
    const std::string text = ReadFileBytes(log_file_);
    if (size == TEventLog::kSizeLimit) {
      EXPECT_EQ(text.find("xxxx"), std::string::npos);
      EXPECT_EQ(LogMessages().at(0), "Neues Log erstellt.");
      // The first step's message follows the note directly, so the size check runs before any
      // other step of the pass.
      EXPECT_EQ(LogMessages().at(1), "Prüfe, ob modules-Section in ini existiert.");
    } else {
      // The kept bytes must be unchanged at the front, and the file must have grown, which shows
      // that the pass appended to it.
      EXPECT_TRUE(text.size() > size && text.compare(0, size, std::string(size, 'x')) == 0);
    }
    worker_.reset();
    log_.SetActive(false);
  }
}

// The staged updater's version does not compare with the installed one, which ends a step
// with an error: it is logged at Error and the pass goes on with its next step and sleeps.
TEST_F(WorkerTest, AnErrorEscapingAStepIsLoggedAndThePassGoesOn) {
  // The first three parts agree, so the comparison reaches the fourth. "1.0.1" has only the
  // indexes 0 to 2, hence the message about index 3.
  InstallUpdaterStandIn("1.0.1.20");
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM,
                    root_ / "modules/QuorlanHollwickUpdater/QuorlanHollwickUpdater.exe", "1.0.1");
  TWorkerThread& worker = PreparedWorker();
  worker.RunPass();
  // The staged file stays in place, so the second pass meets the same error again and must survive
  // it too.
  worker.RunPass();

  const std::vector<LogLine> lines = LogLines();
  std::vector<std::string> errors;
  for (const LogLine& line : lines) {
    if (line.level == "Error") errors.push_back(line.message);
  }
  EXPECT_THAT(errors, ElementsAre("List index (3) out of bounds", "List index (3) out of bounds"));
  const std::vector<std::string> messages = LogMessages();
  const std::size_t error_at = IndexOf(messages, "List index (3) out of bounds");
  ASSERT_LT(error_at, messages.size());
  // The next line belongs to the following step: only the rest of the failing step is skipped.
  EXPECT_EQ(messages[error_at + 1], "Aktualisiere Module... ");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Starte Module..."), 2);
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Prüfe, ob modules-Section in ini existiert."),
      2);
  // Both passes kept all their sleeps.
  const auto sleeps = clock_.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), milliseconds(60000)), 2);
  // Each pass sleeps 10 s after the updater copy and after the update pass, which makes four. The
  // fifth follows the service update, which happens in only one of the two passes.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), milliseconds(10000)), 5);
}

TEST_F(WorkerTest, AConfigurationFileThatCannotBeWrittenIsLoggedAndTheWorkerGoesOn) {
  // A file where the configuration's folder should be: the folder cannot be created and the
  // file cannot be written, whatever the rights of the account.
  std::filesystem::remove_all(config_ini_.parent_path());
  WriteFileBytes(config_ini_.parent_path(), "not a folder");
  InstallUpdaterStandIn();
  TWorkerThread& worker = PreparedWorker();
  worker.RunPass();

  std::vector<std::string> errors;
  for (const LogLine& line : LogLines()) {
    if (line.level == "Error") errors.push_back(line.message);
  }
  ASSERT_FALSE(errors.empty());
  const std::vector<std::string> messages = LogMessages();
  EXPECT_TRUE(Contains(messages, "Lade aktivierte Module..."));
  EXPECT_TRUE(Contains(messages, "Aktualisiere Module... "));
  EXPECT_TRUE(Contains(messages, "Starte Module..."));
  // The worker still holds a configuration object, and it names the file in the installation root,
  // not config_ini_.
  EXPECT_EQ(worker.IniFile->FileName(), root_ / "QuorlanHollwick.ini");
}

TEST_F(WorkerTest, ExecuteRunsPassesUntilTerminatedThenCleansUpAndNotifies) {
  InstallUpdaterStandIn();
  int passes = 0;
  WorkerSettings settings{root_ / "QuorlanHollwick.exe", config_ini_};
  TWorkerThread worker(log_, clock_, settings);
  // Execute runs on the test's own thread, so the stop has to come from inside a sleep. The 60 s
  // sleep ends each pass, so counting it counts passes; the flag set during the third is seen
  // before a fourth begins.
  clock_.on_sleep = [&](milliseconds duration) {
    if (duration == milliseconds(60000) && ++passes == 3) worker.Terminate();
  };
  TWorkerThread* notified = nullptr;
  worker.OnTerminate = [&](TWorkerThread& ended) { notified = &ended; };
  worker.Execute();

  EXPECT_EQ(passes, 3);
  EXPECT_EQ(notified, &worker);
  const std::vector<std::string> messages = LogMessages();
  ASSERT_GE(messages.size(), 4u);
  // The modules are stopped before the worker's state is released.
  EXPECT_THAT(std::vector<std::string>(messages.end() - 4, messages.end()),
              ElementsAre("Module gestoppt.", "Leere Speicherallokationen...", "Speicher geleert.",
                          "Verlasse Worker-Thread."));
  // The clean-up precedes OnTerminate, so a handler finds IniFile null and ModuleList empty.
  EXPECT_EQ(worker.IniFile, nullptr);
  EXPECT_TRUE(worker.ModuleList.empty());
}

TEST_F(WorkerTest, TimesAreLocalWallClockSecondsInThirtyTwoBits) {
  TWorkerThread& worker = PreparedWorker();
  InstallUpdaterStandIn();
  worker.LoadModuleList();
  worker.StartModules();
  const std::int64_t now = worker.NowSeconds();
  // LastModuleStart has 32 bits, so the 64-bit time is narrowed in the same way before comparing.
  // Virtual time does not run on by itself between the start and the reading of now, so the two
  // can be compared for equality.
  EXPECT_EQ(worker.LastModuleStart, static_cast<std::int32_t>(now));
  EXPECT_EQ(now, platform::LocalSecondsSinceEpoch(clock_.Now()));
}

}  // namespace
}  // namespace quorlan::test
