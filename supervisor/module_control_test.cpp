// Module processes with real programs: start, running check, restart, kill, stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/programs/tiny_program.h"
#include "tests/support/supervisor/worker_test_fixture.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;

// Runs the worker's module handling against real copies of a tiny program and judges the outcome
// by the process list and by what the log says. A test puts its programs in place, sets their
// behaviour through the environment before they start, takes the worker from PreparedWorker and
// then drives it. Where exact log lines matter, the line count is taken first and the lines after
// it are compared. The start guard is exercised by moving clock_ instead of waiting. CountOwn
// compares whole paths, so a program of the same name in another folder does not count.
int CountOwn(const std::vector<platform::ProcessEntry>& entries, const std::filesystem::path& exe) {
  int count = 0;
  for (const auto& entry : entries) count += entry.image_path == exe ? 1 : 0;
  return count;
}

TEST_F(WorkerTest, StartModulesStartsAnEnabledModuleWithoutArgumentsOnce) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  const std::filesystem::path record = temp_.path() / "module-runs.txt";
  SetEnv(TinySettingFor(kTinyRecordEnv, name + ".exe"), record.string());
  TWorkerThread& worker = PreparedWorker();
  worker.ModuleList = {name};

  const std::size_t before = LogLines().size();
  EXPECT_TRUE(worker.StartModules());
  EXPECT_THAT(LogMessagesFrom(before),
              ElementsAre("Starte Module...", "Aktivierte Module: 1", "Starte Modul: " + name,
                          "Prozess " + name + ".exe läuft nicht. ",
                          "Starte Modulprozess: " + exe.string()));
  EXPECT_TRUE(IsOwnProcessRunning(exe));
  // Started with its path as the only word of its command line (written once it runs).
  for (int i = 0; i < 1000 && ReadFileBytes(record).empty(); ++i) {
    // At most 1000 waits of 10 ms, about ten seconds. If the record stays empty the loop simply
    // ends and the comparison below fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFileBytes(record), exe.string() + "\n");

  // A later pass sees it running and starts no second copy.
  clock_.Advance(seconds(80));
  const std::size_t second = LogLines().size();
  // 80 seconds exceed the guard's 60, so the pass walks the list and returns true although it
  // launches nothing: the result tells that the pass ran, not that a process was started.
  EXPECT_TRUE(worker.StartModules());
  EXPECT_THAT(LogMessagesFrom(second),
              ElementsAre("Starte Module...", "Aktivierte Module: 1", "Starte Modul: " + name,
                          "Prozess " + name + ".exe läuft bereits. "));
  EXPECT_EQ(CountOwn(OwnProcesses(), exe), 1);
}

TEST_F(WorkerTest, AModuleThatEndsIsStartedAgainByTheNextPassAndNotBefore) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  WriteFileBytes(config_ini_, "[Modules]\r\n" + name + "=1\r\nQuorlanHollwickUpdater=0\r\n");
  InstallUpdaterStandIn();
  TWorkerThread& worker = PreparedWorker();
  // The first pass's update rebuilds the installation-root file; keep the module enabled
  // there too (it is found below modules, so it is).
  worker.RunPass();
  ASSERT_TRUE(IsOwnProcessRunning(exe));

  EndOwnProcesses();
  // The old process has to be gone from the list first; a start pass that still found its name
  // running would skip the module.
  ASSERT_TRUE(WaitUntilGone(exe));
  // Within the same pass period nothing starts it: the start pass is held by its guard.
  clock_.Advance(seconds(-30));
  // The refused call returns before it stores LastModuleStart, so asking too early does not push
  // back the next permitted start.
  EXPECT_FALSE(worker.StartModules());
  EXPECT_FALSE(IsOwnProcessRunning(exe));
  // Undoes the step back, so the test itself adds no time between the two passes.
  clock_.Advance(seconds(30));

  worker.RunPass();
  EXPECT_TRUE(IsOwnProcessRunning(exe));
}

// Pins the edge of the guard, which refuses while now - LastModuleStart <= 60: at 60 seconds the
// pass is refused, at 61 it runs.
TEST_F(WorkerTest, TwoStartPassesSixtySecondsApartDoNotBothStart) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  TWorkerThread& worker = PreparedWorker();
  worker.ModuleList = {name};
  EXPECT_TRUE(worker.StartModules());
  EndOwnProcesses();
  ASSERT_TRUE(WaitUntilGone(exe));

  clock_.Advance(seconds(60));
  const std::size_t before = LogLines().size();
  EXPECT_FALSE(worker.StartModules());
  // The guard sits after these two lines and before the loop, so a refused pass names no module.
  EXPECT_THAT(LogMessagesFrom(before), ElementsAre("Starte Module...", "Aktivierte Module: 1"));
  EXPECT_FALSE(IsOwnProcessRunning(exe));

  // Counted from the first start this makes 61 seconds, because the refused pass at 60 left
  // LastModuleStart as it was.
  clock_.Advance(seconds(1));
  EXPECT_TRUE(worker.StartModules());
  EXPECT_TRUE(IsOwnProcessRunning(exe));
}

TEST_F(WorkerTest, StartModulesPassesOverTheServiceTheTrayUnsafeNamesAndMissingFiles) {
  const std::string missing = UniqueName("Missing");
  const std::string good = UniqueName("Good");
  const std::filesystem::path good_exe = AddModule(good);
  // Files for the names that must not be started, so only the name keeps them back.
  for (const char* skipped : {"QuorlanHollwick", "QuorlanTray"}) {
    MakeVersionedCopy(QUORLAN_TINY_PROGRAM,
                      root_ / "modules" / skipped / (std::string(skipped) + ".exe"), "1.0.0.1");
  }
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_ / "modules/x y/x y.exe", "1.0.0.1");
  TWorkerThread& worker = PreparedWorker();
  // The first four names are dropped by the name check, the fifth by the file check, and the last
  // one gets through. It stands at the end to show that a skipped entry does not end the loop.
  worker.ModuleList = {"QuorlanHollwick", "QuorlanTray", "x y", "../QuorlanTray", missing, good};

  const std::size_t before = LogLines().size();
  EXPECT_TRUE(worker.StartModules());
  // The count is logged before any filtering, hence 6, and each name is logged before it is
  // checked. A name that is refused leaves no further line, a missing file leaves one, and the
  // running check is reached by the good module alone.
  EXPECT_THAT(
      LogMessagesFrom(before),
      ElementsAre(
          "Starte Module...", "Aktivierte Module: 6", "Starte Modul: QuorlanHollwick",
          "Starte Modul: QuorlanTray", "Starte Modul: x y", "Starte Modul: ../QuorlanTray",
          "Starte Modul: " + missing,
          "Moduldatei existiert nicht: " + Root() + "modules/" + missing + "/" + missing + ".exe",
          "Starte Modul: " + good, "Prozess " + good + ".exe läuft nicht. ",
          "Starte Modulprozess: " + good_exe.string()));
  const auto own = OwnProcesses();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].image_path, good_exe);
}

// The broken file exists, so it passes the file check and the running check and fails in
// Process.Execute. The error is caught inside the loop, which is why the pass still returns true
// and goes on to the next name.
TEST_F(WorkerTest, AModuleThatCannotBeStartedIsLoggedAndTheNextOneStillStarts) {
  const std::string broken = UniqueName("Broken");
  const std::string good = UniqueName("Good");
  // Not a program: the system refuses to start it.
  WriteFileBytes(root_ / "modules" / broken / (broken + ".exe"), "no program");
  const std::filesystem::path good_exe = AddModule(good);
  TWorkerThread& worker = PreparedWorker();
  worker.ModuleList = {broken, good};

  EXPECT_TRUE(worker.StartModules());
  std::vector<std::string> errors;
  for (const LogLine& line : LogLines()) {
    if (line.level == "Error") errors.push_back(line.message);
  }
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(errors[0].rfind("Failed to execute " + Root() + "modules/" + broken, 0), 0u)
      << errors[0];
  EXPECT_TRUE(IsOwnProcessRunning(good_exe));
}

TEST_F(WorkerTest, IsProcessRunningComparesTheWholeImageNameWithoutCase) {
  const std::string name = UniqueName("Case");
  const std::filesystem::path exe = AddModule(name);
  // Started directly and not through StartModules: the check asks the system for the image name
  // and does not depend on what the worker itself has started.
  platform::StartDetached(exe, {});
  TWorkerThread& worker = PreparedWorker();
  std::string upper = name + ".EXE";
  EXPECT_TRUE(worker.IsProcessRunning(upper));
  // Dropping the first letter leaves a true ending of the running name, which a substring search
  // would accept. The next line drops the extension, which is part of the image name too.
  EXPECT_FALSE(worker.IsProcessRunning(name.substr(1) + ".exe"));
  EXPECT_FALSE(worker.IsProcessRunning(name));
}

TEST_F(WorkerTest, KillProcessEndsOnlyExactImageNamesWhateverTheirCase) {
  const std::string name = UniqueName("a");
  const std::filesystem::path exact = AddModule(name);
  const std::filesystem::path longer = AddModule("j" + name);  // "ja_..." contains "a_..."
  // Lies outside the modules folder, since KillProcess goes by image name and not by location.
  const std::filesystem::path upper = root_ / "other" / (name + ".EXE");
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, upper, "1.0.0.1");
  SetEnv(TinySettingFor(kTinySleepEnv, upper.filename().string()), kTinySleepForever);
  for (const auto& exe : {exact, longer, upper}) platform::StartDetached(exe, {});
  // All three must be seen running first, or WaitUntilGone would also succeed for a program that
  // was never started.
  ASSERT_TRUE(IsOwnProcessRunning(exact) && IsOwnProcessRunning(longer) &&
              IsOwnProcessRunning(upper));

  TWorkerThread& worker = PreparedWorker();
  worker.KillProcess(name + ".exe");
  EXPECT_TRUE(WaitUntilGone(exact));
  EXPECT_TRUE(WaitUntilGone(upper));
  EXPECT_TRUE(IsOwnProcessRunning(longer));
}

// StopModules collects the program files below modules at any depth and looks for running
// processes by file name. The worker needs no ModuleList and no earlier start pass for this.
TEST_F(WorkerTest, StopModulesEndsEveryRunningProgramBelowModulesButTheService) {
  const std::string first = UniqueName("First");
  const std::string second = UniqueName("Second");
  const std::filesystem::path first_exe = AddModule(first);
  const std::filesystem::path second_exe = AddModule(second);  // never started
  // A second program in a module's folder is treated as a module too.
  const std::string helper = UniqueName("Helper");
  const std::filesystem::path helper_exe = root_ / "modules" / first / (helper + ".exe");
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, helper_exe, "1.0.0.1");
  SetEnv(TinySettingFor(kTinySleepEnv, helper + ".exe"), kTinySleepForever);
  // The service's own program below modules, running (as a copy elsewhere, as the service).
  const std::filesystem::path service_file = root_ / "modules/QuorlanHollwick/QuorlanHollwick.exe";
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, service_file, "1.0.0.1");
  // Shares its file name with the copy below modules. StopModules finds that copy's name running,
  // so without the check on the name's stem it would end this process in the root folder.
  const std::filesystem::path service_exe = root_ / "QuorlanHollwick.exe";
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, service_exe, "1.0.0.1");
  SetEnv(TinySettingFor(kTinySleepEnv, "QuorlanHollwick.exe"), kTinySleepForever);
  for (const auto& exe : {first_exe, helper_exe, service_exe}) platform::StartDetached(exe, {});

  TWorkerThread& worker = PreparedWorker();
  const std::size_t before = LogLines().size();
  EXPECT_TRUE(worker.StopModules());

  EXPECT_TRUE(WaitUntilGone(first_exe));
  EXPECT_TRUE(WaitUntilGone(helper_exe));
  EXPECT_TRUE(IsOwnProcessRunning(service_exe));
  const std::vector<std::string> messages = LogMessagesFrom(before);
  EXPECT_EQ(messages.front(), "Stoppe Module...");
  EXPECT_EQ(messages.back(), "Module gestoppt.");
  std::vector<std::string> ended;
  for (const std::string& message : messages) {
    if (message.rfind("Beende Prozess für Modul: ", 0) == 0) ended.push_back(message);
  }
  // Unordered because a directory walk promises no order. The service is missing here since its
  // name is checked after the running check but before this line is logged.
  EXPECT_THAT(ended,
              ::testing::UnorderedElementsAre("Beende Prozess für Modul: " + first_exe.string(),
                                              "Beende Prozess für Modul: " + helper_exe.string()));
  // A file whose program is not running is still looked up and logged, then passed over before any
  // kill.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Prozess " + second + ".exe läuft nicht. "),
            messages.end());
}

TEST_F(WorkerTest, TheLastStartedProcessIsEndedAtCleanUp) {
  const std::string name = UniqueName("Last");
  // Outside modules, where StopModules does not look for files. Process.Execute keeps the id and
  // path, which are what Terminate uses to end exactly this process.
  const std::filesystem::path exe = root_ / "elsewhere" / (name + ".exe");
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, exe, "1.0.0.1");
  SetEnv(TinySettingFor(kTinySleepEnv, name + ".exe"), kTinySleepForever);
  TWorkerThread& worker = PreparedWorker();
  worker.Process.Execute(exe);
  ASSERT_TRUE(IsOwnProcessRunning(exe));
  worker.CleanUp();
  EXPECT_TRUE(WaitUntilGone(exe));
}

}  // namespace
}  // namespace quorlan::test
