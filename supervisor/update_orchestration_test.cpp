// The staged-updater copy and the hourly updater runs, with a real stand-in updater.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "common/ini_file.h"
#include "platform/file_version.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/supervisor/worker_test_fixture.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;

// Compares whole messages, so "Aktualisiere Modul: QuorlanHollwick" is not found in the line for
// QuorlanHollwickUpdater. The negative checks below depend on that.
bool Contains(const std::vector<std::string>& messages, const std::string& wanted) {
  return std::find(messages.begin(), messages.end(), wanted) != messages.end();
}

struct StagedCase {
  const char* name;
  const char* installed;  // empty: no installed updater
  const char* staged;
  bool copied;
};

// Runs the one test body once for each StagedCase listed in Cases.
class StagedUpdaterTest : public WorkerTest, public ::testing::WithParamInterface<StagedCase> {};

TEST_P(StagedUpdaterTest, CopiesTheStagedUpdaterOnlyWhenItIsNewer) {
  const StagedCase& c = GetParam();
  const bool has_installed = std::string(c.installed).size() > 0;
  if (has_installed) InstallUpdaterStandIn(c.installed);
  const std::filesystem::path staged =
      root_ / "modules/QuorlanHollwickUpdater/QuorlanHollwickUpdater.exe";
  const std::filesystem::path installed = root_ / "QuorlanHollwickUpdater.exe";
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, staged, c.staged);
  TWorkerThread& worker = PreparedWorker();

  // Marks where the log stands, so that lines written during preparation stay out of the
  // comparison.
  const std::size_t before = LogLines().size();
  EXPECT_TRUE(worker.UpdateLocalUpdater());
  // Holds the complete log in order. The "Alte Version" and "Neue Version" lines come from
  // IsNewerVersion, which is handed the log; the others are written by UpdateLocalUpdater itself.
  std::vector<std::string> expected = {
      "Prüfe, ob lokaler Updater aktualisiert werden kann... ",
      "Prüfe auf neuen Updater: " + staged.string(),
      std::string("Aktueller Updater: ") + (has_installed ? c.installed : "0.0.0.0"),
      std::string("Neuer Updater: ") + c.staged,
      std::string("Alte Version: ") + (has_installed ? c.installed : "0.0.0.0"),
      std::string("Neue Version: ") + c.staged};
  if (c.copied) {
    // The delete line appears only when there was a file to delete; a first installation logs just
    // the copy.
    if (has_installed) expected.push_back("Lösche vorhandene Datei");
    expected.push_back("Verschiebe Datei: " + staged.string() + " nach " + installed.string());
  }
  EXPECT_THAT(LogMessagesFrom(before), ::testing::ElementsAreArray(expected));
  // When nothing is copied, the installed file must still carry its old version, which shows that
  // it was not deleted either.
  EXPECT_EQ(platform::FileVersionString(installed), c.copied ? c.staged : c.installed);
  EXPECT_TRUE(std::filesystem::exists(staged));  // the staged file stays
}

INSTANTIATE_TEST_SUITE_P(Cases, StagedUpdaterTest,
                         ::testing::Values(StagedCase{"InstalledMissing", "", "1.0.1.20", true},
                                           StagedCase{"SameVersion", "1.0.1.20", "1.0.1.20", false},
                                           StagedCase{"Newer", "1.0.1.20", "1.0.1.21", true},
                                           StagedCase{"NewerMinor", "1.0.1.20", "1.0.2.0", true},
                                           StagedCase{"Older", "1.0.1.20", "1.0.0.99", false}),
                         [](const ::testing::TestParamInfo<StagedCase>& param_info) {
                           // Makes the case name part of the test name, so a failure names its
                           // case instead of an index.
                           return std::string(param_info.param.name);
                         });

TEST_F(WorkerTest, NoStagedUpdaterReturnsFalseAfterTwoLines) {
  InstallUpdaterStandIn();
  TWorkerThread& worker = PreparedWorker();
  const std::size_t before = LogLines().size();
  EXPECT_FALSE(worker.UpdateLocalUpdater());
  // Both lines are logged before the check for the staged file, and the return comes before a
  // version is read.
  EXPECT_EQ(LogMessagesFrom(before).size(), 2u);
}

TEST_F(WorkerTest, AStagedUpdaterWithoutVersionRecordEndsTheStepWithAnError) {
  MakeUnversionedCopy(QUORLAN_TINY_PROGRAM,
                      root_ / "modules/QuorlanHollwickUpdater/QuorlanHollwickUpdater.exe");
  TWorkerThread& worker = PreparedWorker();
  EXPECT_THROW(worker.UpdateLocalUpdater(), quorlan::Error);
  EXPECT_FALSE(std::filesystem::exists(root_ / "QuorlanHollwickUpdater.exe"));
}

TEST_F(WorkerTest, TheUpdatePassRunsHourlyAndCountsDownInBetween) {
  InstallUpdaterStandIn();
  TWorkerThread& worker = PreparedWorker();
  worker.UpdateModules();
  // With no modules added, a pass still makes two runs: the service first, then the updater for
  // itself.
  EXPECT_THAT(UpdaterRuns(), ElementsAre("-u QuorlanHollwick", "-u QuorlanHollwickUpdater"));
  // The stamp is taken before the runs and their sleeps. The advance below subtracts the time
  // already gone since then, so it lands exactly 3000 s after the stamp, and 3600 - 3000 leaves
  // 600.
  const std::int32_t first = worker.LastUpdateCheck;
  EXPECT_NE(first, 0);

  // Reaching the step 3,000 s after the update began: the count-down with 600.
  clock_.Advance(seconds(3000 - (worker.NowSeconds() - first)));
  std::size_t before = LogLines().size();
  worker.UpdateModules();
  EXPECT_THAT(
      LogMessagesFrom(before),
      ElementsAre("Aktualisiere Module... ", "Nächste Updateprüfung in 600 Sekunden fällig."));
  // Exactly 3,600 s is not yet more than the hour.
  clock_.Advance(seconds(600));
  before = LogLines().size();
  worker.UpdateModules();
  EXPECT_THAT(LogMessagesFrom(before), ElementsAre("Aktualisiere Module... ",
                                                   "Nächste Updateprüfung in 0 Sekunden fällig."));
  // Neither count-down pass started the updater; both runs are from the first pass.
  EXPECT_EQ(UpdaterRuns().size(), 2u);

  clock_.Advance(seconds(1));
  worker.UpdateModules();
  EXPECT_EQ(UpdaterRuns().size(), 4u);
  // 3000 + 600 + 1 = 3601 s after the first stamp. The count-down passes returned before the
  // stamp, so they did not move it.
  EXPECT_EQ(worker.LastUpdateCheck, first + 3601);
}

TEST_F(WorkerTest, TheUpdatePassRebuildsModulesWithEveryProgramFound) {
  InstallUpdaterStandIn();
  const std::string agent = UniqueName("Agent");
  AddModule(agent);
  // A program named like the service among the modules. The loop must skip it, so the service is
  // run once, from the block before the loop, and gets no key in the section.
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_ / "modules/QuorlanHollwick/QuorlanHollwick.exe",
                    "1.0.0.1");
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_ / "modules/bad name/bad name.exe", "1.0.0.1");
  // Old and Disabled have no program on disk and must vanish with the old section. The Url has a
  // second "=" in its value and must survive the rewrite unchanged.
  WriteFileBytes(root_ / "QuorlanHollwick.ini",
                 "[Updater]\r\nUrl=https://updates.example/check?a=b\r\n\r\n"
                 "[Modules]\r\nOld=1\r\nDisabled=0\r\n");
  TWorkerThread& worker = PreparedWorker();
  worker.UpdateModules();

  // UpdateModules has switched the worker from the ini it was prepared with to the one in the root
  // folder.
  EXPECT_EQ(worker.IniFile->FileName(), root_ / "QuorlanHollwick.ini");
  IniFile ini(root_ / "QuorlanHollwick.ini");
  // Keys stand in the order in which the loop wrote them, the updater last.
  EXPECT_THAT(ini.ReadSection("Modules"), ElementsAre(agent, "QuorlanHollwickUpdater"));
  EXPECT_EQ(ini.ReadInteger("Modules", agent, 0), 1);
  EXPECT_EQ(ini.ReadInteger("Modules", "QuorlanHollwickUpdater", 0), 1);
  EXPECT_EQ(ini.ReadString("Updater", "Url", ""), "https://updates.example/check?a=b");
  EXPECT_THAT(UpdaterRuns(),
              ElementsAre("-u QuorlanHollwick", "-u " + agent, "-u QuorlanHollwickUpdater"));
  const std::vector<std::string> messages = LogMessages();
  EXPECT_TRUE(Contains(messages, "Aktualisiere Modul: " + agent));
  EXPECT_FALSE(Contains(messages, "Aktualisiere Modul: QuorlanHollwick"));
  EXPECT_FALSE(Contains(messages, "Aktualisiere Modul: bad name"));
  // Only standard output reaches the log.
  for (const std::string& message : messages)
    EXPECT_EQ(message.find("nur auf stderr"), std::string::npos);
}

TEST_F(WorkerTest, ARunningUpdaterLeavesOutOnlyTheServiceUpdate) {
  InstallUpdaterStandIn();
  // An updater started by hand elsewhere, still running.
  const std::filesystem::path manual = root_ / "manual/QuorlanHollwickUpdater.exe";
  // Lies outside the path the worker starts its updater from; only the image name is the same, and
  // that is what IsProcessRunning is given.
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, manual, "1.0.0.1");
  // Keeps the copy started by hand alive. The setting goes by file name, so it would also hold the
  // worker's own updater runs; it is therefore unset once the copy is running.
  SetEnv(TinySettingFor(kTinySleepEnv, "QuorlanHollwickUpdater.exe"), kTinySleepForever);
  platform::StartDetached(manual, {"manual"});
  // If the copy were not running, the worker would do the service update and the checks below
  // would fail for the wrong reason.
  ASSERT_TRUE(IsOwnProcessRunning(manual));
  ::unsetenv(TinySettingFor(kTinySleepEnv, "QuorlanHollwickUpdater.exe").c_str());

  TWorkerThread& worker = PreparedWorker();
  worker.UpdateModules();
  const std::vector<std::string> messages = LogMessages();
  EXPECT_TRUE(Contains(messages, "Prozess QuorlanHollwickUpdater.exe läuft bereits. "));
  EXPECT_FALSE(Contains(messages, "Prüfe auf neue Dienst-Version..."));
  std::vector<std::string> runs = UpdaterRuns();
  // The copy started by hand records its run as well; only the worker's runs are of interest.
  runs.erase(std::remove(runs.begin(), runs.end(), "manual"), runs.end());
  EXPECT_THAT(runs, ElementsAre("-u QuorlanHollwickUpdater"));
  // The 10000 ms sleep belongs to the service update and is left out with it; 5000 ms is the pause
  // after the single run in the loop.
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(std::chrono::milliseconds(5000)));
}

TEST_F(WorkerTest, AnUpdaterThatCannotStartLogsEmptyOutputAndThePassGoesOn) {
  const std::string agent = UniqueName("Agent");
  AddModule(agent);
  TWorkerThread& worker = PreparedWorker();
  worker.UpdateModules();
  const std::vector<std::string> messages = LogMessages();
  // One for each attempted run: the service, the agent and the updater. No updater was installed,
  // so none of them can start.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Ausgabe: "), 3);
  EXPECT_TRUE(Contains(messages, "Aktualisiere Modul: QuorlanHollwickUpdater"));
  // Each failed start says why, at Error, before its empty output.
  const std::vector<LogLine> lines = LogLines();
  // Level and message are checked together, because RunUpdater must log the failure as an error,
  // not as a debug line.
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
    return line.level == "Error" && line.message.rfind("Failed to execute ", 0) == 0;
  });
  EXPECT_EQ(failures, 3);
}

// An updater run that never ends (as one against a server that trickles its reply) is ended
// at the limit with an Error line, the pass goes on, and the modules are started as ever.
TEST_F(WorkerTest, AStuckUpdaterRunIsEndedAtTheLimitAndModulesStartAgain) {
  // Checked on fresh settings, since the test itself shortens the limit to 500 ms.
  EXPECT_EQ(WorkerSettings().updater_run_limit, std::chrono::minutes(30));
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  // The updater's key is present, so in the first pass EnsureUpdaterEntry leaves its 0 alone and
  // LoadModuleList enables just the module.
  WriteFileBytes(config_ini_, "[Modules]\r\n" + name + "=1\r\nQuorlanHollwickUpdater=0\r\n");
  InstallUpdaterStandIn();
  const std::filesystem::path updater = root_ / "QuorlanHollwickUpdater.exe";
  // Stays set for the whole test, so every updater run reaches the limit.
  SetEnv(TinySettingFor(kTinySleepEnv, "QuorlanHollwickUpdater.exe"), kTinySleepForever);
  WorkerSettings settings;
  settings.LocalExeName = root_ / "QuorlanHollwick.exe";
  settings.ConfigIniPath = config_ini_;
  settings.updater_run_limit = std::chrono::milliseconds(500);
  worker_ = std::make_unique<TWorkerThread>(log_, clock_, settings);
  TWorkerThread& worker = *worker_;
  // Must come before RunPass, as it sets ApplicationRoot and ExeNameUpdater, from which the
  // updater's path is built.
  worker.Prepare();

  // The order in which a pass runs the updater, and so the order of the error lines.
  const std::vector<std::string> modules = {"QuorlanHollwick", name, "QuorlanHollwickUpdater"};
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::size_t before = LogLines().size();
    worker.RunPass();
    // StartModules is the last step of the pass, so a running module shows that the ended updater
    // runs did not stop the pass. No updater may be left over from them.
    EXPECT_TRUE(IsOwnProcessRunning(exe));
    EXPECT_FALSE(IsOwnProcessRunning(updater));
    std::vector<std::string> errors;
    const std::vector<LogLine> lines = LogLines();
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].level == "Error") errors.push_back(lines[i].message);
    }
    std::vector<std::string> expected;
    for (const std::string& module : modules) {
      expected.push_back("Updater-Lauf nach 500 Millisekunden abgebrochen: " + Root() +
                         "QuorlanHollwickUpdater.exe -u " + module);
    }
    // Compares the full list, so an additional error from another step would fail the test too.
    EXPECT_EQ(errors, expected);
    // What the run wrote before it was ended still reaches the log.
    EXPECT_TRUE(Contains(LogMessagesFrom(before), "Ausgabe: Updater lief\n"));

    // The module ends; the next pass, an hour on, runs the stuck updater again and still
    // starts it.
    EndOwnProcesses();
    // The old process must be gone, or the next pass's check could be met by it instead of a newly
    // started one.
    ASSERT_TRUE(WaitUntilGone(exe));
    clock_.Advance(seconds(3600));
  }
  // Two passes with three runs each; the second pass was due because more than 3600 s had gone by
  // since the first stamp.
  EXPECT_EQ(UpdaterRuns().size(), 6u);
}

}  // namespace
}  // namespace quorlan::test
