// Linux: signals, descriptors, a replaced executable and the PATH search (the contract of child
// processes and the process list: process_test.cpp).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "base/error.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

using test::ScopedEnv;

// Ends a process started by a test when the test ends, pass or fail.
class ProcessGuard {
 public:
  explicit ProcessGuard(ProcessId id) : id_(id) {}
  ~ProcessGuard() {
    if (id_ > 0) ::kill(static_cast<pid_t>(id_), SIGKILL);
  }
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

 private:
  ProcessId id_;
};

// A name no other process of the machine has, so image-name searches see only ours.
std::string UniqueProgramName(const std::string& stem) {
  std::random_device random;
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000000) +
         ".exe";
}

TEST(RunAndCaptureTest, EndBySignalGives128PlusSignal) {
  const ProcessOutput output = RunAndCapture("/bin/sh", {"-c", "echo before; kill -9 $$"});
  EXPECT_EQ(output.std_out, "before\n");
  EXPECT_EQ(output.exit_code, 128 + SIGKILL);
}

TEST(RunAndCaptureTest, OpenDescriptorsDoNotReachTheChild) {
  test::TempDir dir;
  const int fd = ::open((dir.path() / "held").c_str(), O_WRONLY | O_CREAT, 0644);  // no CLOEXEC
  ASSERT_GE(fd, 0);
  const ProcessOutput output = RunAndCapture("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ::close(fd);
  EXPECT_EQ(output.std_out, "0\n1\n2\n");
}

// The id a shell child wrote into a file, once it is there.
ProcessId IdFromFile(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    long id = 0;
    if (in >> id && id > 0) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Gone for good: ended and waited for (a child not waited for would still take signal 0).
bool IsGone(ProcessId id) { return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH; }

TEST(RunAndCaptureTest, TimeLimitEndsAChildWithItsOutputClosed) {
  // No pipe left to watch: the child alone keeps the run going. It writes its id into "$0",
  // then runs for 10 minutes.
  test::TempDir dir;
  const std::filesystem::path id_file = dir.path() / "id";
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutput output = RunAndCapture(
      "/bin/sh", {"-c", "echo $$ >\"$0\"; exec >&- 2>&-; exec sleep 600", id_file.string()},
      std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  const ProcessId id = IdFromFile(id_file);
  ProcessGuard guard(id);
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.std_out, "");
  EXPECT_EQ(output.exit_code, 128 + SIGKILL);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(IsGone(id));
  // Ended at the limit, not after the child's 10 minutes.
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(ProcessSnapshotTest, ReplacedExecutableKeepsItsImageName) {
  // An update renames a new file over a running module's; the running process must still be
  // found under its name, or it would never be ended and replaced.
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Replaced");
  const std::filesystem::path program = test::CopyTinyProgram(dir.path(), name);
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  const ProcessId id = StartDetached(program, {});
  ProcessGuard guard(id);
  ASSERT_TRUE(test::Eventually([&] { return FindProcessesByImageName(name).size() == 1; }));

  const std::filesystem::path fresh = test::CopyTinyProgram(dir.path(), "fresh.exe");
  std::filesystem::rename(fresh, program);
  ASSERT_THAT(std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe").string(),
              HasSubstr("(deleted)"));
  EXPECT_EQ(FindProcessesByImageName(name), std::vector<ProcessId>{id});
  EXPECT_TRUE(TerminateProcess(id));
}

TEST(FindProgramTest, SearchesPathForExecutableFiles) {
  test::TempDir dir;
  const std::filesystem::path first = dir.path() / "first";
  const std::filesystem::path second = dir.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  // In the first folder the name is a folder and a plain file; only the second has a program.
  std::filesystem::create_directories(first / "powershell.exe");
  test::WriteFileBytes(first / "notes.exe", "text");
  ::chmod((first / "notes.exe").c_str(), 0644);
  test::CopyTinyProgram(second, "powershell.exe");
  test::CopyTinyProgram(second, "notes.exe");
  ScopedEnv path("PATH", first.string() + ":" + second.string());

  EXPECT_EQ(FindProgram("powershell.exe"), second / "powershell.exe");
  EXPECT_EQ(FindProgram("notes.exe"), second / "notes.exe");
  EXPECT_EQ(FindProgram("missing.exe"), std::nullopt);
  EXPECT_EQ(FindProgram(""), std::nullopt);
  EXPECT_EQ(FindProgram((second / "notes.exe").string()), second / "notes.exe");
  EXPECT_EQ(FindProgram((first / "notes.exe").string()), std::nullopt);
}

}  // namespace
}  // namespace quorlan::platform
