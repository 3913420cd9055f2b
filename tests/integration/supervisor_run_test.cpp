// The service program run for real from a temporary installation root: control by signals,
// the module it starts, the closing lines of its log, the system's shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "common/ini_file.h"
#include "platform/process.h"
#include "platform/service_host.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Splits without an empty last part: "a\r\nb\r\n" at "\r\n" gives "a" and "b", an empty text gives
// no parts, and an empty part between two separators is kept. The separator must not be empty, or
// start would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  return parts;
}

// Waits for a condition for up to two minutes (a loaded machine), looking every 20 ms.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, so that a condition met during the final sleep still counts.
  return condition();
}

// Gives each test its own installation root and data folder under one temporary folder, with the
// module and the updater as copies of the tiny program. The service program itself is missing
// until the test calls InstallService.
class ServiceRunTest : public ::testing::Test {
 protected:
  // Paths of processes are later compared with base_ as text, so it must hold no symbolic links.
  ServiceRunTest() : base_(std::filesystem::canonical(temp_.path())) {
    root_ = base_ / "Quorlan Root";
    data_root_ = base_ / "programdata/Quorlan/Hollwick";
    // The process id keeps the module names of two test programs running at once apart.
    module_ = "Mod_" + std::to_string(platform::CurrentProcessId());
    module_exe_ = root_ / "modules" / module_ / (module_ + ".exe");
    MakeVersionedCopy(QUORLAN_TINY_PROGRAM, module_exe_, "1.0.0.1");
    MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_ / "QuorlanHollwickUpdater.exe", "1.0.0.1");
    WriteFileBytes(data_root_ / "config/QuorlanHollwick.ini", "[Modules]\r\n" + module_ + "=1\r\n");

    SetEnv("PROGRAMDATA", (base_ / "programdata").string());
    // Settings named for one file reach only that copy of the tiny program: the module sleeps for
    // ever, while the updater, the same program under another name, records its run and ends.
    // Started processes inherit these variables, so they must be set before the service starts.
    SetEnv(TinySettingFor(kTinySleepEnv, module_ + ".exe"), kTinySleepForever);
    SetEnv(TinySettingFor(kTinyRecordEnv, "QuorlanHollwickUpdater.exe"),
           (base_ / "updater-runs.txt").string());
    SetEnv(TinySettingFor(kTinyStdoutEnv, "QuorlanHollwickUpdater.exe"), "Updater lief");
    // As under systemd: the program asks systemctl whether a stop is the system's shutdown.
    SetEnv("INVOCATION_ID", "0123456789abcdef0123456789abcdef");
    const char* path = std::getenv("PATH");
    SetEnv("PATH", (base_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    SystemState("running");
  }

  ~ServiceRunTest() override {
    // A test that fails early leaves its detached processes behind, and the shutdown test leaves
    // the module running on purpose. They are ended here, before temp_ is destroyed after this
    // body.
    for (const platform::ProcessEntry& entry : OwnProcesses()) platform::TerminateProcess(entry.id);
    WaitFor([this] { return OwnProcesses().empty(); });
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Call it once per name in a test: the destructor restores in the order of saving, so the last
  // entry for a name decides its value.
  void SetEnv(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv can invalidate the pointer. An empty optional marks a
    // variable that was not set, which the destructor removes instead of leaving it empty.
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The stand-in systemctl answers `is-system-running` with `state` and notes each question.
  void SystemState(const std::string& state) {
    // A later call replaces the script and so changes the next answer, but the log of questions
    // goes on, since the script appends to it.
    const std::filesystem::path systemctl = base_ / "bin/systemctl";
    WriteFileBytes(systemctl, "#!/bin/sh\necho \"$@\" >> '" + (base_ / "systemctl.log").string() +
                                  "'\necho " + state + "\n");
    // Without the execute permission the written file could not be run as a command.
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
  }

  void InstallService(const char* program) {
    std::filesystem::copy_file(program, root_ / "QuorlanHollwick.exe",
                               std::filesystem::copy_options::overwrite_existing);
  }

  std::vector<platform::ProcessEntry> OwnProcesses() const {
    std::vector<platform::ProcessEntry> own;
    for (const platform::ProcessEntry& entry : platform::ProcessSnapshot()) {
      // A prefix test; the closing slash keeps out a neighbour folder whose name merely begins
      // with that of base_.
      if (entry.image_path.string().rfind(base_.string() + "/", 0) == 0) own.push_back(entry);
    }
    return own;
  }
  bool Running(const std::filesystem::path& exe) const {
    for (const auto& entry : OwnProcesses()) {
      if (entry.image_path == exe) return true;
    }
    return false;
  }
  // Looks only among the test's own processes, so an id reused by a program elsewhere does not
  // count as running.
  bool Running(platform::ProcessId id) const {
    for (const auto& entry : OwnProcesses()) {
      if (entry.id == id) return true;
    }
    return false;
  }

  std::filesystem::path LogFile() const { return data_root_ / "logs/QuorlanHollwick.log"; }
  // The messages of the service log, without identification, time stamp and level.
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Split(ReadFileBytes(LogFile()), "\r\n")) {
      // Cuts at the first "] ", so brackets within the message survive: "QuorlanHollwick [...
      // Error] No command given" becomes "No command given". A line without the mark is kept
      // whole.
      const std::size_t close = line.find("] ");
      messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
  }
  // Compares whole messages; a part of one is not enough.
  bool Logged(const std::string& message) const {
    const auto messages = LogMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  // Must stay the first member: base_ is initialised from it, and it is destroyed last.
  TempDir temp_;
  std::filesystem::path base_, root_, data_root_, module_exe_;
  std::string module_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(ServiceRunTest, RunsPausesContinuesAndStopsWithTheClosingLinesInOrder) {
  InstallService(QUORLAN_SCALED_SERVICE_PROGRAM);
  const platform::ProcessId service =
      platform::StartDetached(root_ / "QuorlanHollwick.exe", {"--run"});

  // The first pass starts the module, after the updater ran for everything found.
  ASSERT_TRUE(WaitFor([&] { return Running(module_exe_); }));
  // Each run of the updater left one line, its arguments joined by tabs with the program path
  // first. ElementsAre fixes the order and also rules out a fourth run.
  EXPECT_THAT(
      Split(ReadFileBytes(base_ / "updater-runs.txt"), "\n"),
      ElementsAre(root_.string() + "/QuorlanHollwickUpdater.exe\t-u\tQuorlanHollwick",
                  root_.string() + "/QuorlanHollwickUpdater.exe\t-u\t" + module_,
                  root_.string() + "/QuorlanHollwickUpdater.exe\t-u\tQuorlanHollwickUpdater"));
  const IniFile installed(root_ / "QuorlanHollwick.ini");
  EXPECT_THAT(installed.ReadSection("Modules"), ElementsAre(module_, "QuorlanHollwickUpdater"));
  EXPECT_EQ(IniFile(data_root_ / "config/QuorlanHollwick.ini")
                .ReadInteger("Modules", "QuorlanHollwickUpdater", 0),
            1);

  ASSERT_TRUE(platform::SendServiceControl(service, platform::ServiceControl::kPause));
  // Each control waits for the log line of the one before, so that no two are pending together.
  EXPECT_TRUE(WaitFor([&] { return Logged("Service paused."); }));
  ASSERT_TRUE(platform::SendServiceControl(service, platform::ServiceControl::kContinue));
  EXPECT_TRUE(WaitFor([&] { return Logged("Service resumed."); }));
  ASSERT_TRUE(platform::SendServiceControl(service, platform::ServiceControl::kStop));
  ASSERT_TRUE(WaitFor([&] { return !Running(service); }));

  EXPECT_FALSE(Running(module_exe_));
  std::vector<std::string> messages = LogMessages();
  // Stops the test here if the log is shorter, because end() - 7 would then point before the first
  // message.
  ASSERT_GE(messages.size(), 7u);
  EXPECT_THAT(
      std::vector<std::string>(messages.end() - 7, messages.end()),
      ElementsAre("Beende Prozess für Modul: " + module_exe_.string(), "Module gestoppt.",
                  "Leere Speicherallokationen...", "Speicher geleert.", "Verlasse Worker-Thread.",
                  "Worker thread terminated.", "Service stopped."));
  EXPECT_EQ(messages.at(0), "Service successfully created.");
  EXPECT_EQ(messages.at(1), "Service started.");
  EXPECT_THAT(ReadFileBytes(LogFile()), HasSubstr("QuorlanHollwick ["));
  // The stop was checked against the system's state once.
  EXPECT_EQ(ReadFileBytes(base_ / "systemctl.log"), "is-system-running\n");
}

TEST_F(ServiceRunTest, AtTheSystemsShutdownOnlyLogsAndLeavesTheModulesRunning) {
  InstallService(QUORLAN_SCALED_SERVICE_PROGRAM);
  const platform::ProcessId service =
      platform::StartDetached(root_ / "QuorlanHollwick.exe", {"--run"});
  ASSERT_TRUE(WaitFor([&] { return Running(module_exe_); }));

  // Changed only once the module runs, so the service starts in a normal system and meets the
  // shutdown when it is told to stop.
  SystemState("stopping");
  ASSERT_TRUE(platform::SendServiceControl(service, platform::ServiceControl::kStop));
  ASSERT_TRUE(WaitFor([&] { return !Running(service); }));

  // Checked after the service has ended, so the module has outlived it.
  EXPECT_TRUE(Running(module_exe_));
  const std::vector<std::string> messages = LogMessages();
  EXPECT_EQ(messages.back(), "Service shutdown.");
  EXPECT_FALSE(Logged("Service stopped."));
  EXPECT_FALSE(Logged("Stoppe Module..."));
}

TEST_F(ServiceRunTest, LinesBeforeAMistypedFirstHeaderSurviveTheServicesRewritesOfBothCopies) {
  // Neither head's first header has its closing bracket, and the root copy mixes "\r\n" with "\n";
  // the byte comparisons below demand that both come back unchanged.
  const std::string data_head = "[Main\r\nQuorlanUser=anna\r\nQuorlanPassword=pw\r\n";
  const std::string root_head = "; set by the admin\r\n[Updater\nUrl=https://own/check.php\n";
  WriteFileBytes(data_root_ / "config/QuorlanHollwick.ini",
                 data_head + "[Modules]\r\n" + module_ + "=1\r\n");
  WriteFileBytes(root_ / "QuorlanHollwick.ini", root_head + "[Modules]\r\nOld=1\r\n");
  InstallService(QUORLAN_SCALED_SERVICE_PROGRAM);
  const platform::ProcessId service =
      platform::StartDetached(root_ / "QuorlanHollwick.exe", {"--run"});
  // The first pass wrote the updater's key into the data copy and rebuilt the root copy's
  // module list before it started the module.
  ASSERT_TRUE(WaitFor([&] { return Running(module_exe_); }));
  ASSERT_TRUE(platform::SendServiceControl(service, platform::ServiceControl::kStop));
  ASSERT_TRUE(WaitFor([&] { return !Running(service); }));

  EXPECT_EQ(ReadFileBytes(data_root_ / "config/QuorlanHollwick.ini"),
            data_head + "[Modules]\r\n" + module_ + "=1\r\nQuorlanHollwickUpdater=1\r\n");
  // Old=1 is gone because the root copy's list is rebuilt, whereas the data copy keeps its entry
  // and gains the updater's.
  EXPECT_EQ(ReadFileBytes(root_ / "QuorlanHollwick.ini"),
            root_head + "[Modules]\r\n" + module_ + "=1\r\nQuorlanHollwickUpdater=1\r\n");
}

TEST_F(ServiceRunTest, TheShippedProgramPrintsItsUsageAndRefusesToRunWithoutACommand) {
  InstallService(QUORLAN_SERVICE_PROGRAM);
  const std::string program = (root_ / "QuorlanHollwick.exe").string();
  const platform::ProcessOutput help = platform::RunAndCapture(program, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.std_out, "Usage: " + program +
                              " [command]\n"
                              "Where command is one of the following:\n"
                              "  -i --install   To install the program as a service\n"
                              "  -u --uninstall To uninstall the service\n"
                              "  -r --run       To run the service\n");

  // Without a command the complaint goes to the log, not to standard output, so the exit code and
  // the log file are what show it.
  const platform::ProcessOutput none = platform::RunAndCapture(program, {});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.std_out, "");
  EXPECT_THAT(ReadFileBytes(LogFile()), HasSubstr("QuorlanHollwick ["));
  EXPECT_THAT(ReadFileBytes(LogFile()),
              HasSubstr(" Error] No command given, use '" + program + " -h' for usage.\r\n"));
}

}  // namespace
}  // namespace quorlan::test
