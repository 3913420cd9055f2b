// The service handlers with a real worker in virtual time, and the program's command line.
#include "supervisor/daemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/error.h"
#include "common/run_state.h"
#include "platform/process.h"
#include "supervisor/service_state.h"
#include "tests/support/environment.h"
#include "tests/support/supervisor/worker_test_fixture.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds the worker at the end of each pass (its 60 s sleep) until the test lets it go on.
class PassGate {
 public:
  // Hooks the fake clock's sleep, so the code that sleeps 60 s blocks here until the test calls
  // Release; other sleeps pass through. The hook keeps `this`, so the gate must outlive every
  // sleep on that clock.
  explicit PassGate(FakeClock& clock) {
    clock.on_sleep = [this](milliseconds duration) {
      if (duration != milliseconds(60000)) return;
      std::unique_lock lock(mutex_);
      // Counts the arrival before waiting, so WaitForPasses wakes while the sleeper is held. In
      // the first pass ended_ becomes 1 and the wait lasts until released_ is 1; the second pass
      // then needs a second Release.
      ++ended_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_ >= ended_; });
    };
  }
  // Waits until `count` passes have reached their end.
  void WaitForPasses(int count) {
    // The count is cumulative over the gate's life and is not reset by a new worker: a second
    // worker's first pass is number 2 if the first worker made one pass.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= count; });
  }
  // Lets one pass go on. Releases are counted, not signalled, so one given before the pass reaches
  // its sleep is not lost: that pass then goes straight through.
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  int Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both counters are guarded by mutex_. A sleeper is held exactly while released_ is below
  // ended_.
  int ended_ = 0;
  int released_ = 0;
};

class DaemonTest : public WorkerTest {
 protected:
  DaemonTest() : gate_(clock_) { InstallUpdaterStandIn(); }
  // ~TDaemon waits for a running worker, so the daemon goes first, while the gate and the
  // fixture's clock and log still exist. A worker still held in the gate would keep it waiting, so
  // a test releases the gate before it ends.
  ~DaemonTest() override { daemon_.reset(); }

  TDaemon& MakeDaemon() {
    daemon_ = std::make_unique<TDaemon>(log_, clock_,
                                        WorkerSettings{root_ / "QuorlanHollwick.exe", config_ini_});
    return *daemon_;
  }

  // The last `n` messages, or all of them when there are fewer: with 3 messages and n = 7 the
  // range starts at the first. The cast gives the iterator a signed offset.
  static std::vector<std::string> Tail(const std::vector<std::string>& messages, std::size_t n) {
    return std::vector<std::string>(
        messages.end() - static_cast<long>(std::min(n, messages.size())), messages.end());
  }

  PassGate gate_;
  std::unique_ptr<TDaemon> daemon_;
};

// Pauses while the gate holds the worker, then releases it and stops, so the worker has to notice
// the stop in its paused state or on the way into it.
TEST_F(DaemonTest, StopWhilePausedEndsTheWorkerWithTheClosingLinesInOrder) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  WriteFileBytes(config_ini_, "[Modules]\r\n" + name + "=1\r\n");
  TDaemon& daemon = MakeDaemon();
  EXPECT_TRUE(daemon.Start());
  gate_.WaitForPasses(1);
  ASSERT_TRUE(IsOwnProcessRunning(exe));
  // Must come before Release: the worker is still held, so the flag is set before it can decide on
  // another pass. That is what makes the count of one pass below certain.
  EXPECT_TRUE(daemon.Pause());  // during the pass's last sleep: the pass still ends
  gate_.Release();
  // Can be called on the test's own thread because the gate is already released; with the worker
  // still held, Stop would block for ever.
  EXPECT_TRUE(daemon.Stop());

  EXPECT_EQ(gate_.Ended(), 1);  // no pass after the pause
  EXPECT_EQ(daemon.Worker(), nullptr);
  EXPECT_TRUE(WaitUntilGone(exe));
  const std::vector<std::string> messages = LogMessages();
  EXPECT_EQ(messages.front(), "Service started.");
  // The order follows from the code: the worker logs its clean-up, WorkerTerminated logs on the
  // worker's thread before it clears the worker, and Stop logs its line after it has joined that
  // thread.
  EXPECT_THAT(Tail(messages, 7), ElementsAre("Beende Prozess für Modul: " + exe.string(),
                                             "Module gestoppt.", "Leere Speicherallokationen...",
                                             "Speicher geleert.", "Verlasse Worker-Thread.",
                                             "Worker thread terminated.", "Service stopped."));
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Service paused."), messages.end());
}

TEST_F(DaemonTest, ContinueStartsTheNextPassAtOnceAndStopWaitsForThePassToEnd) {
  TDaemon& daemon = MakeDaemon();
  daemon.Start();
  gate_.WaitForPasses(1);
  daemon.Pause();
  // Whether the worker sees the pause before Continue clears it depends on timing; in both cases a
  // second pass must follow, and the gate holds it again because released_ is 1 and ended_ becomes
  // 2.
  gate_.Release();
  daemon.Continue();
  gate_.WaitForPasses(2);

  // A stop during the pass's last sleep waits for the sleep to end.
  TWorkerThread* worker = daemon.Worker();
  ASSERT_NE(worker, nullptr);
  // Stop blocks until the worker has ended, and the worker is held in the gate, so Stop needs a
  // thread of its own. Polling Terminated then shows that Stop has made its request before the
  // test goes on.
  std::thread stopper([&] { daemon.Stop(); });
  while (!worker->Terminated()) std::this_thread::sleep_for(milliseconds(1));
  // The raw pointer stays valid up to here: the worker object is moved aside and released after
  // its thread's end, which cannot come before Release.
  EXPECT_NE(daemon.Worker(), nullptr);  // still in its pass
  gate_.Release();
  stopper.join();

  EXPECT_EQ(gate_.Ended(), 2);
  EXPECT_EQ(daemon.Worker(), nullptr);
  const std::vector<std::string> messages = LogMessages();
  EXPECT_THAT(Tail(messages, 2), ElementsAre("Worker thread terminated.", "Service stopped."));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Service resumed."), 1);
  // One entry for two passes: pausing and continuing kept the same worker thread and did not start
  // another.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Entering worker thread Execute event"),
            1);
}

// The service's state file as the handlers and the worker write it at the moments the facts
// happen: in the middle of the first pass, and after a stop in order.
TEST_F(DaemonTest, StateFileFollowsStartPassModuleStartAndStop) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  WriteFileBytes(config_ini_, "[Modules]\r\n" + name + "=1\r\n");
  const std::filesystem::path state_file = temp_.path() / "data/state/QuorlanHollwick.json";
  std::ostringstream err;
  // Lives in the test body while daemon_ belongs to the fixture, so the worker must be stopped
  // before the body ends. ~TDaemon itself does not touch the state when no worker is left.
  ServiceState state(state_file, clock_, err, "1.0.0.7");
  WorkerSettings settings{root_ / "QuorlanHollwick.exe", config_ini_};
  settings.state = &state;
  daemon_ = std::make_unique<TDaemon>(log_, clock_, settings);
  // Taken before Start, so expected times are offsets from it in virtual time. They are exact
  // because the fake clock, not the machine's speed, decides them.
  const auto t0 = clock_.Now();
  const auto at = [&](int seconds) { return StateTime(t0 + std::chrono::seconds(seconds)); };

  daemon_->Start();
  gate_.WaitForPasses(1);  // held in the pass's last sleep
  ASSERT_TRUE(IsOwnProcessRunning(exe));
  // Stays 0 when no process runs from the module's path, and the comparison of the state below
  // then fails.
  platform::ProcessId module_pid = 0;
  for (const platform::ProcessEntry& entry : OwnProcesses()) {
    if (entry.image_path == exe) module_pid = entry.id;
  }
  // The module starts after the updater copy (10 s), the update pass (10 s for the service,
  // 5 s for each of the two modules) and its sleep (10 s).
  const nlohmann::json running_entry = {{"at", at(40)},
                                        {"pid", module_pid},
                                        {"ended_at", nullptr},
                                        {"exit_code", nullptr},
                                        {"ended_by_service", false}};
  // Read while the gate holds the worker, so the file cannot change under the test. The start time
  // is 10 + (10 + 2 * 5) + 10 = 40 s.
  const StateFileRead during = ReadStateFile(state_file);
  ASSERT_TRUE(during.state) << during.error;
  // Compares the whole document, so an extra or missing key fails too. updated_at is 40 because
  // the module's start is the latest recorded fact, and the pass has no ended_at while its last
  // sleep is held.
  EXPECT_EQ(*during.state,
            (nlohmann::json{{"schema", 1},
                            {"program", "QuorlanHollwick"},
                            {"updated_at", at(40)},
                            {"version", "1.0.0.7"},
                            {"pid", platform::CurrentProcessId()},
                            {"started_at", at(0)},
                            {"stopped_at", nullptr},
                            {"pass", {{"count", 1}, {"started_at", at(0)}, {"ended_at", nullptr}}},
                            {"modules", {{name, {{"starts", {running_entry}}}}}}}));

  TWorkerThread* worker = daemon_->Worker();
  ASSERT_NE(worker, nullptr);
  std::thread stopper([&] { daemon_->Stop(); });
  while (!worker->Terminated()) std::this_thread::sleep_for(milliseconds(1));
  gate_.Release();
  stopper.join();
  EXPECT_TRUE(WaitUntilGone(exe));

  // The worker's clean-up ended the module: no crash of it.
  nlohmann::json ended_entry = running_entry;
  // The module started at 40 s and the held sleep lasts 60 s, so the stop, the end of the pass and
  // the end of the module all fall at 100 s. exit_code keeps the null copied from the running
  // entry.
  ended_entry["ended_at"] = at(100);
  ended_entry["ended_by_service"] = true;
  const StateFileRead after = ReadStateFile(state_file);
  ASSERT_TRUE(after.state) << after.error;
  EXPECT_EQ(*after.state,
            (nlohmann::json{{"schema", 1},
                            {"program", "QuorlanHollwick"},
                            {"updated_at", at(100)},
                            {"version", "1.0.0.7"},
                            {"pid", platform::CurrentProcessId()},
                            {"started_at", at(0)},
                            {"stopped_at", at(100)},
                            {"pass", {{"count", 1}, {"started_at", at(0)}, {"ended_at", at(100)}}},
                            {"modules", {{name, {{"starts", {ended_entry}}}}}}}));
  EXPECT_EQ(err.str(), "");
}

TEST_F(DaemonTest, ShutDownOnlyLogsAndLeavesWorkerAndModulesAlone) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  WriteFileBytes(config_ini_, "[Modules]\r\n" + name + "=1\r\n");
  TDaemon& daemon = MakeDaemon();
  daemon.Start();
  gate_.WaitForPasses(1);
  // Counted while the worker is held in its sleep, so the lines after this index come from
  // ShutDown and not from a pass going on beside it.
  const std::size_t before = LogLines().size();
  EXPECT_TRUE(daemon.ShutDown());
  EXPECT_THAT(LogMessagesFrom(before), ElementsAre("Service shutdown."));
  ASSERT_NE(daemon.Worker(), nullptr);
  EXPECT_FALSE(daemon.Worker()->Terminated());
  EXPECT_TRUE(IsOwnProcessRunning(exe));
  // Stopped by the test so that nothing outlives it.
  std::thread stopper([&] { daemon.Stop(); });
  // Fetches the worker anew each time. It cannot end before the Release below, so the second call
  // still finds the object that the null check saw.
  while (daemon.Worker() != nullptr && !daemon.Worker()->Terminated()) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  gate_.Release();
  stopper.join();
}

TEST_F(DaemonTest, EachStartCreatesAFreshWorkerThatUpdatesAndStartsAtOnce) {
  TDaemon& daemon = MakeDaemon();
  for (int run = 1; run <= 2; ++run) {
    daemon.Start();
    // The gate counts over both workers, so the second run waits for pass 2. One Release per round
    // keeps the counters level, and the next worker's first pass is held again.
    gate_.WaitForPasses(run);
    TWorkerThread* worker = daemon.Worker();
    ASSERT_NE(worker, nullptr);
    std::thread stopper([&] { daemon.Stop(); });
    while (!worker->Terminated()) std::this_thread::sleep_for(milliseconds(1));
    gate_.Release();
    stopper.join();
  }
  // Both workers ran the update pass in their first pass.
  const std::vector<std::string> runs = UpdaterRuns();
  // One update run of the service for each worker: a fresh worker does not take over from its
  // predecessor that the update was already done.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "-u QuorlanHollwick"), 2);
}

// The program's command line, in this process, with the service manager replaced.
class ServiceProgramTest : public ::testing::Test {
 protected:
  ServiceProgramTest() {
    // The space in the folder name is deliberate test data: it makes the quoting of the path in
    // the unit file matter. Just the folder is made, not the program file.
    program_ = temp_.path() / "Program Files/Quorlan/QuorlanHollwick.exe";
    std::filesystem::create_directories(program_.parent_path());
    unit_folder_ = temp_.path() / "units";
    std::filesystem::create_directories(unit_folder_);
    log_file_ = temp_.path() / "data/logs/QuorlanHollwick.log";
    systemctl_ = temp_.path() / "bin/systemctl";
    WriteSystemctl(0, "");
    options_.program = program_;
    // With a log file named, RunServiceProgram creates its folder with plain create_directories
    // instead of CreateDataRootFolder, so these tests need no data root of their own for the log.
    options_.log_file = log_file_;
    // state_file stays empty, so the state's place is derived from this path: two levels up from
    // data/config/QuorlanHollwick.ini is data, and the state file goes to data/state below that.
    options_.config_ini = temp_.path() / "data/config/QuorlanHollwick.ini";
    options_.manager.unit_folder = unit_folder_;
    options_.manager.systemctl = systemctl_;
    options_.out = &out_;
    options_.err = &err_;
  }

  // A stand-in systemctl that records its arguments and ends with `exit_code`, printing
  // `message` on standard error.
  void WriteSystemctl(int exit_code, const std::string& message) {
    // Appends one line per call, so a test that compares calls removes systemctl.log first. The
    // path and the message stand in single quotes in the script and must not contain one
    // themselves.
    WriteFileBytes(systemctl_, "#!/bin/sh\necho \"$@\" >> '" +
                                   (temp_.path() / "systemctl.log").string() + "'\necho '" +
                                   message + "' >&2\nexit " + std::to_string(exit_code) + "\n");
    // The script is started as a program, so it needs the execute permission.
    std::filesystem::permissions(systemctl_, std::filesystem::perms::owner_all);
  }
  std::string SystemctlCalls() const { return ReadFileBytes(temp_.path() / "systemctl.log"); }
  std::string Log() const { return ReadFileBytes(log_file_); }
  // Runs share options_, and with it out_ and err_: output adds up over several runs in one test.
  int Run(std::vector<std::string> arguments) { return RunServiceProgram(arguments, options_); }

  TempDir temp_;
  std::filesystem::path program_, unit_folder_, log_file_, systemctl_;
  std::ostringstream out_, err_;
  ServiceProgramOptions options_;
};

TEST_F(ServiceProgramTest, InstallWritesAndEnablesTheUnitWithTheQuotedPath) {
  // Covers the matching rules: the long name is accepted after -- or / in any case, the short form
  // as written. From the second round on the unit already exists, so installing over it must
  // succeed as well.
  for (const char* install : {"--install", "-i", "/INSTALL", "--Install"}) {
    std::filesystem::remove(temp_.path() / "systemctl.log");
    ASSERT_EQ(Run({install}), 0) << install << err_.str();
    EXPECT_EQ(SystemctlCalls(), "daemon-reload\nenable QuorlanHollwick.service\n") << install;
  }
  const std::string unit = ReadFileBytes(unit_folder_ / "QuorlanHollwick.service");
  // Without the quotes systemd would split the path at the space in "Program Files" and look for
  // another program.
  EXPECT_THAT(unit, HasSubstr("\nExecStart=\"" + program_.string() + "\" --run\n"));
  EXPECT_THAT(unit, HasSubstr("[Unit]\nDescription=Überwachung von Quorlan-Client-Modulen.\n"));
  // systemd then signals just the main process at a stop and leaves the other processes of the
  // unit, such as started modules, alone.
  EXPECT_THAT(unit, HasSubstr("\nKillMode=process\n"));
  EXPECT_THAT(unit, HasSubstr("\nType=notify\n"));
  // Comes from kStopTimeout. systemd's usual limit is far shorter than a stop that has to wait for
  // the rest of a pass.
  EXPECT_THAT(unit, HasSubstr("\nTimeoutStopSec=600\n"));
  EXPECT_THAT(unit, HasSubstr("\n[Install]\nWantedBy=multi-user.target\n"));
  EXPECT_THAT(Log(), HasSubstr("QuorlanHollwick ["));
  EXPECT_THAT(Log(), HasSubstr(" Debug] Service successfully created.\r\n"));
  EXPECT_EQ(err_.str(), "");
}

// The unit runs sandboxed, writing only the installation root and the data root, and
// systemd's own judgement of it is "OK" (an exposure of 4.0 or less; the unit without the
// sandbox scored 9.6, "UNSAFE").
TEST_F(ServiceProgramTest, InstalledUnitIsSandboxedAndSystemdRatesItsExposureOk) {
  ScopedEnvironment environment;
  // GetDataRoot follows this variable, which puts the data root at Program Data/Quorlan/Hollwick
  // under the temporary folder; the unit must list it without the trailing separator.
  environment.Set("PROGRAMDATA", (temp_.path() / "Program Data").string());
  ASSERT_EQ(Run({"--install"}), 0) << err_.str();
  const std::filesystem::path unit = unit_folder_ / "QuorlanHollwick.service";
  const std::string text = ReadFileBytes(unit);
  // The leading minus tells systemd to ignore the path when it does not exist; otherwise a missing
  // folder would keep the service from starting.
  EXPECT_THAT(text, HasSubstr("\nReadWritePaths=\"-" + program_.parent_path().string() + "\"\n"));
  EXPECT_THAT(text, HasSubstr("\nReadWritePaths=\"-" +
                              (temp_.path() / "Program Data/Quorlan/Hollwick").string() + "\"\n"));
  // Makes the file system read-only for the service apart from a few system paths, so a folder
  // missing from ReadWritePaths cannot be written.
  EXPECT_THAT(text, HasSubstr("\nProtectSystem=strict\n"));

  const auto analyze = platform::FindProgram("systemd-analyze");
  // A missing tool fails the test rather than skipping it, so the rating cannot go unchecked
  // unnoticed.
  ASSERT_TRUE(analyze) << "systemd-analyze (Debian package systemd) is needed";
  // The offline mode rates the unit file as it lies on disk, so the unit need not be known to a
  // running systemd.
  const platform::ProcessOutput result =
      platform::RunAndCapture(*analyze, {"security", "--offline=true", "--no-pager", unit.string()},
                              std::chrono::seconds(60));
  const std::string marker = "Overall exposure level for QuorlanHollwick.service: ";
  const std::size_t at = result.std_out.find(marker);
  ASSERT_NE(at, std::string::npos) << result.std_out;
  // stod reads the number at the start and stops at the first character that does not belong to
  // it, so the rating word after the score does no harm.
  const double score = std::stod(result.std_out.substr(at + marker.size()));
  std::cout << "systemd-analyze security: "
            << result.std_out.substr(at, result.std_out.find('\n', at) - at) << std::endl;
  RecordProperty("exposure", std::to_string(score));
  EXPECT_LE(score, 4.0) << result.std_out;
}

// What the installer runs: the data root and its folders made, or set anew, with the suite's
// access (Linux: logs and data root's alone, config as the admin made it).
TEST_F(ServiceProgramTest, ProtectDataRootSetsTheFoldersAccessAnew) {
  ScopedEnvironment environment;
  const std::filesystem::path data_root = temp_.path() / "pd/Quorlan/Hollwick";
  environment.Set("PROGRAMDATA", (temp_.path() / "pd").string());
  std::filesystem::create_directories(data_root / "data/Corvel/users");
  std::filesystem::create_directories(data_root / "config");
  WriteFileBytes(data_root / "data/Corvel/users/u.csv", "a");
  // Opens everything to 0777 first, so each mode checked below must have been set by the run. logs
  // is left out on purpose: it does not exist yet, and the run has to create it.
  for (const char* path : {"", "data", "data/Corvel", "data/Corvel/users/u.csv", "config"}) {
    std::filesystem::permissions(data_root / path, std::filesystem::perms::all);
  }
  // No value follows the switch, which ArgumentAfter turns into an empty string; that is accepted
  // and leaves config as it is.
  ASSERT_EQ(Run({"--protect-data-root"}), 0) << err_.str();
  const auto mode = [&](const char* path) {
    // The mask keeps the set-id and sticky bits as well as the nine access bits, so an unexpected
    // special bit fails the comparison too.
    return std::filesystem::status(data_root / path).permissions() & std::filesystem::perms::mask;
  };
  using std::filesystem::perms;
  EXPECT_EQ(mode(""), static_cast<perms>(0755));
  EXPECT_EQ(mode("data"), static_cast<perms>(0750));
  EXPECT_EQ(mode("logs"), static_cast<perms>(0750));
  EXPECT_EQ(mode("data/Corvel"), static_cast<perms>(0750));
  // Files get 0640 where folders get 0750: a folder needs the execute bit to be entered, a data
  // file does not.
  EXPECT_EQ(mode("data/Corvel/users/u.csv"), static_cast<perms>(0640));
  EXPECT_EQ(mode("config"), perms::all);  // the admin's choice stays
  EXPECT_THAT(Log(), HasSubstr(" Debug] Zugriffsrechte des Datenverzeichnisses gesetzt: " +
                               data_root.string() + "/\r\n"));
}

TEST_F(ServiceProgramTest, UninstallDisablesAndRemovesTheUnit) {
  ASSERT_EQ(Run({"-i"}), 0);
  // Drops the calls of the installation, so that the comparison below sees the uninstall alone.
  std::filesystem::remove(temp_.path() / "systemctl.log");
  for (const char* uninstall : {"--uninstall"}) {
    ASSERT_EQ(Run({uninstall}), 0) << err_.str();
  }
  // Mirrors the installation, which reloads and then enables: here the unit is disabled first and
  // systemd reloads last.
  EXPECT_EQ(SystemctlCalls(), "disable QuorlanHollwick.service\ndaemon-reload\n");
  EXPECT_FALSE(std::filesystem::exists(unit_folder_ / "QuorlanHollwick.service"));

  // Not installed any more: an error, logged and reported.
  EXPECT_NE(Run({"/uninstall"}), 0);
  EXPECT_THAT(err_.str(), HasSubstr("is not installed"));
  EXPECT_THAT(Log(), HasSubstr(" Error] The service \"QuorlanHollwick\" is not installed"));
}

TEST_F(ServiceProgramTest, AFailingServiceManagerIsLoggedAndReportedAndLeavesNoUnit) {
  // Every call now fails, so the installation breaks at its first one, daemon-reload. The unit
  // file has to be gone afterwards, or a failed installation would leave a half-installed service.
  WriteSystemctl(1, "Access denied");
  EXPECT_EQ(Run({"--install"}), 1);
  EXPECT_THAT(err_.str(),
              HasSubstr("systemctl daemon-reload failed with exit code 1: Access denied"));
  EXPECT_THAT(
      Log(),
      HasSubstr(" Error] systemctl daemon-reload failed with exit code 1: Access denied\r\n"));
  EXPECT_FALSE(std::filesystem::exists(unit_folder_ / "QuorlanHollwick.service"));
}

TEST_F(ServiceProgramTest, NoSystemdIsAnError) {
  options_.manager.unit_folder = temp_.path() / "no-such-folder";
  EXPECT_EQ(Run({"-i"}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("does not exist"));
  // Put back so that the second run gets past the folder check and fails at the missing systemctl
  // instead.
  options_.manager.unit_folder = unit_folder_;
  options_.manager.systemctl = temp_.path() / "no-such-systemctl";
  EXPECT_EQ(Run({"-i"}), 1);
  EXPECT_THAT(Log(),
              HasSubstr(" Error] Cannot start \"" + (temp_.path() / "no-such-systemctl").string()));
}

TEST_F(ServiceProgramTest, HelpPrintsTheUsageText) {
  // Help is answered before the log folder is created, so it works without a writable log.
  EXPECT_EQ(Run({"-h"}), 0);
  EXPECT_EQ(out_.str(), "Usage: " + program_.string() +
                            " [command]\n"
                            "Where command is one of the following:\n"
                            "  -i --install   To install the program as a service\n"
                            "  -u --uninstall To uninstall the service\n"
                            "  -r --run       To run the service\n");
}

TEST_F(ServiceProgramTest, NoCommandIsLoggedAtErrorAndShownOnTheErrorStream) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--bogus"}}) {
    EXPECT_EQ(Run(arguments), 1);
  }
  const std::string message = "No command given, use '" + program_.string() + " -h' for usage.";
  // err_ collects both runs, one without arguments and one with an unknown switch, so the same
  // line is expected twice.
  EXPECT_EQ(err_.str(), message + "\n" + message + "\n");
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr(" Error] " + message + "\r\n"));
  // The definition is built just for the commands that need it; a run without a command returns
  // before that.
  EXPECT_EQ(log.find("Service successfully created."), std::string::npos);
}

// The system refuses the worker's thread: the program does not wait for a worker that never
// ran, but ends with the error on the error stream and in the log.
TEST_F(ServiceProgramTest, WorkerThreadThatCannotBeCreatedEndsTheRunWithAnError) {
  // Stands for the system's refusal. Start drops the worker and throws Error, RunServiceProgram
  // logs it and returns 1, and ~TDaemon finds no worker to wait for. The return type is spelled
  // out because a body that only throws would give void.
  options_.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_EQ(Run({"--run"}), 1);
  EXPECT_THAT(err_.str(), testing::StartsWith("Cannot start the worker thread: "));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("] Service started.\r\n"));
  EXPECT_THAT(log, HasSubstr(" Error] Cannot start the worker thread: "));
}

// The log path is a folder: every line of the run is lost, and the error stream (the journal
// of a service) says so once, not once per line.
TEST_F(ServiceProgramTest, LogThatCannotBeWrittenIsReportedOnceOnTheErrorStream) {
  // A folder at the log's own path makes opening the file fail whatever rights the test runs with.
  std::filesystem::create_directories(log_file_);
  options_.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_EQ(Run({"--run"}), 1);
  const std::string err = err_.str();
  const std::string told = "Unable to open file \"" + log_file_.string() + "\": ";
  EXPECT_THAT(err, testing::StartsWith(told));
  // Searching from index 1 skips the match at the very start, so a hit would be a second report.
  EXPECT_EQ(err.find(told, 1), std::string::npos) << err;
  EXPECT_THAT(err, HasSubstr("\nCannot start the worker thread: "));
}

TEST_F(DaemonTest, StartWhoseThreadCannotBeCreatedKeepsNoWorkerAndCanBeTriedAgain) {
  // Captured by reference, so changing it later also affects the copy of the settings that the
  // daemon holds.
  bool refuse = true;
  WorkerSettings settings{root_ / "QuorlanHollwick.exe", config_ini_};
  settings.start_thread = [&](std::function<void()> body) {
    if (refuse) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  daemon_ = std::make_unique<TDaemon>(log_, clock_, settings);
  EXPECT_THROW(daemon_->Start(), Error);
  // Matters for the retry: Start returns early while a worker is set, so a leftover would make the
  // second call report success without a running thread.
  EXPECT_EQ(daemon_->Worker(), nullptr);

  refuse = false;
  EXPECT_TRUE(daemon_->Start());
  // The refused start ran no pass, so the first pass counted belongs to the second start.
  gate_.WaitForPasses(1);
  TWorkerThread* worker = daemon_->Worker();
  ASSERT_NE(worker, nullptr);
  std::thread stopper([&] { daemon_->Stop(); });
  while (!worker->Terminated()) std::this_thread::sleep_for(milliseconds(1));
  gate_.Release();
  stopper.join();
  EXPECT_EQ(daemon_->Worker(), nullptr);
}

}  // namespace
}  // namespace quorlan::test
