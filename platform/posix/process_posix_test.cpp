// Tests of child processes, the process list and program search against real programs.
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
#include <system_error>
#include <thread>

#include "base/error.h"
#include "platform/posix/capture_posix.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

// Sets an environment variable for the life of the object (children inherit it).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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

std::filesystem::path CopyTiny(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path target = folder / name;
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, target);
  return target;
}

bool IsListed(ProcessId id) {
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == id) return true;
  }
  return false;
}

// Waits for a condition that an outside event (a process ending) makes true; gives up after
// a generous bound so a fault fails the test instead of hanging it.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long ParentOf(ProcessId id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  // ") S <ppid> ..."
  return std::strtol(text.c_str() + end + 4, nullptr, 10);
}

TEST(RunAndCaptureTest, CapturesStandardOutputAndExitCode) {
  struct Case {
    std::vector<std::string> arguments;
    std::string exit_setting;  // empty: not set
    std::string std_out;
    int exit_code;
  };
  const Case cases[] = {
      {{}, "", "tiny program\n", 0},
      {{"-u", "QuorlanCorvel"}, "", "tiny program -u QuorlanCorvel\n", 0},
      // Arguments reach the program exactly: no shell, no splitting at blanks, no quoting.
      {{"two words", "\"quoted\"", "$HOME", "a;b"},
       "3",
       "tiny program two words \"quoted\" $HOME a;b\n",
       3},
      {{}, "255", "tiny program\n", 255},
  };
  for (const Case& c : cases) {
    std::optional<ScopedEnv> exit_env;
    if (!c.exit_setting.empty()) exit_env.emplace(test::kTinyExitEnv, c.exit_setting);
    const ProcessOutput output = RunAndCapture(QUORLAN_TINY_PROGRAM, c.arguments);
    EXPECT_EQ(output.std_out, c.std_out);
    EXPECT_EQ(output.exit_code, c.exit_code);
  }
}

TEST(RunAndCaptureTest, StandardErrorIsNotCaptured) {
  ScopedEnv err(test::kTinyStderrEnv, "to standard error");
  ScopedEnv out(test::kTinyStdoutEnv, "to standard output");
  EXPECT_EQ(RunAndCapture(QUORLAN_TINY_PROGRAM, {}).std_out, "to standard output\n");
}

TEST(RunAndCaptureTest, MegabytesOnBothStreamsDoNotBlock) {
  // Far beyond a pipe's buffer on both streams: a runner that reads one stream only, or reads
  // them one after the other, never returns.
  constexpr long long kBytes = 6 * 1024 * 1024;
  ScopedEnv flood(test::kTinyFloodEnv, std::to_string(kBytes));
  ScopedEnv exit_code(test::kTinyExitEnv, "7");
  const ProcessOutput output = RunAndCapture(QUORLAN_TINY_PROGRAM, {"x"});
  EXPECT_EQ(output.exit_code, 7);
  ASSERT_EQ(output.std_out.size(), std::string("tiny program x\n").size() + kBytes);
  EXPECT_EQ(output.std_out.substr(0, 15), "tiny program x\n");
  EXPECT_EQ(output.std_out.find_first_not_of('x', 15), std::string::npos);
}

TEST(RunAndCaptureTest, StandardInputIsClosedAtOnce) {
  // cat copies its input until the end; with a pipe left open it would wait for ever.
  const ProcessOutput output = RunAndCapture("/bin/cat", {});
  EXPECT_EQ(output.std_out, "");
  EXPECT_EQ(output.exit_code, 0);
}

TEST(RunAndCaptureTest, EndBySignalGives128PlusSignal) {
  const ProcessOutput output = RunAndCapture("/bin/sh", {"-c", "echo before; kill -9 $$"});
  EXPECT_EQ(output.std_out, "before\n");
  EXPECT_EQ(output.exit_code, 128 + SIGKILL);
}

TEST(RunAndCaptureTest, ReturnsWhenTheChildEndsEvenIfItsOwnChildHoldsTheOutput) {
  // The shell leaves a program running that inherited its standard output and prints that
  // program's id; the run is over when the shell ends.
  ScopedEnv sleep(test::kTinySleepEnv, test::kTinySleepForever);
  ScopedEnv text(test::kTinyStdoutEnv, "left running");
  const ProcessOutput output =
      RunAndCapture("/bin/sh", {"-c", "\"$0\" & echo \"id $!\"", QUORLAN_TINY_PROGRAM});
  const std::size_t id_at = output.std_out.find("id ");
  ASSERT_NE(id_at, std::string::npos) << output.std_out;
  const ProcessId left_running = std::strtol(output.std_out.c_str() + id_at + 3, nullptr, 10);
  ASSERT_GT(left_running, 0) << output.std_out;
  ProcessGuard guard(left_running);
  EXPECT_EQ(output.exit_code, 0);
}

TEST(RunAndCaptureTest, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  const std::filesystem::path not_executable = dir.path() / "plain.exe";
  test::WriteFileBytes(not_executable, "no program");
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {dir.path() / "missing.exe",
       {"-u", "a b"},
       "Failed to execute " + (dir.path() / "missing.exe").string() +
           " -u \"a b\" : " + std::to_string(ENOENT)},
      {not_executable, {}, "Failed to execute " + not_executable.string() + " : "},
  };
  for (const Case& c : cases) {
    try {
      RunAndCapture(c.program, c.arguments);
      ADD_FAILURE() << c.program << " started";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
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

TEST(RunAndCaptureTest, TimeLimitEndsAChildThatRunsOn) {
  struct Case {
    const char* name;
    std::string script;  // writes its id into "$0", then runs for 10 minutes
    std::string std_out;
  };
  const Case cases[] = {
      {"WritingToItsOutput", "echo $$ >\"$0\"; echo before the limit; exec sleep 600",
       "before the limit\n"},
      // No pipe left to watch: the child alone keeps the run going.
      {"WithItsOutputClosed", "echo $$ >\"$0\"; exec >&- 2>&-; exec sleep 600", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::filesystem::path id_file = dir.path() / "id";
    const auto start = std::chrono::steady_clock::now();
    const ProcessOutput output = RunAndCapture("/bin/sh", {"-c", c.script, id_file.string()},
                                               std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    const ProcessId id = IdFromFile(id_file);
    ProcessGuard guard(id);
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.std_out, c.std_out);
    EXPECT_EQ(output.exit_code, 128 + SIGKILL);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(IsGone(id));
    // Ended at the limit, not after the child's 10 minutes.
    EXPECT_LT(took, std::chrono::seconds(60));
  }
}

TEST(RunAndCaptureTest, ChildEndingWithinTheTimeLimitIsARunAsAny) {
  ScopedEnv exit_code(test::kTinyExitEnv, "4");
  const ProcessOutput output =
      RunAndCapture(QUORLAN_TINY_PROGRAM, {"a"}, std::chrono::milliseconds(60000));
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(output.std_out, "tiny program a\n");
  EXPECT_EQ(output.exit_code, 4);
  EXPECT_FALSE(RunAndCapture(QUORLAN_TINY_PROGRAM, {}).timed_out);
}

ssize_t FailingRead(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

// A pipe that fails to read must not pass for the end of the output: the run is an error,
// and the child, which would have gone on for 30 s, is ended and waited for.
TEST(RunAndCaptureTest, ReadErrorOnTheOutputIsAnErrorAndEndsTheChild) {
  test::TempDir dir;
  const std::filesystem::path id_file = dir.path() / "id";
  const std::string script = "echo $$ >\"$0\"; echo partial; exec sleep 30";
  std::optional<ProcessOutputError> failure;
  const auto start = std::chrono::steady_clock::now();
  try {
    posix::RunAndCaptureReadingWith(&FailingRead, "/bin/sh", {"-c", script, id_file.string()},
                                    std::nullopt);
  } catch (const ProcessOutputError& error) {
    failure = error;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const ProcessId id = IdFromFile(id_file);
  ProcessGuard guard(id);
  ASSERT_TRUE(failure.has_value()) << "the run passed as a success";
  const std::string reason = std::system_category().message(EIO) + " (" + std::to_string(EIO) + ")";
  EXPECT_EQ(failure->reason(), reason);
  EXPECT_EQ(std::string(failure->what()),
            "Failed to read the output of /bin/sh -c \"" + script + "\" " + id_file.string() +
                " : " + reason);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(IsGone(id));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(StartDetachedTest, ProgramRunsOnItsOwnAndIsFoundByImageName) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Detached");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  ScopedEnv record_env(test::kTinyRecordEnv, record.string());

  const ProcessId id = StartDetached(program, {"first arg", "-x"});
  ProcessGuard guard(id);
  ASSERT_TRUE(Eventually([&] { return !Lines(record).empty(); }));
  EXPECT_EQ(Lines(record), std::vector<std::string>{program.string() + "\tfirst arg\t-x"});

  // Not a child of ours: it can neither be waited for nor left as our zombie.
  EXPECT_NE(ParentOf(id), ::getpid());
  EXPECT_EQ(::waitpid(static_cast<pid_t>(id), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Image names compare without regard to case.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(FindProcessesByImageName(upper), std::vector<ProcessId>{id});
  EXPECT_EQ(FindProcessesByImageName(name), std::vector<ProcessId>{id});
  // Equality of the whole name, not a part of it.
  EXPECT_TRUE(FindProcessesByImageName(name.substr(1)).empty());
  EXPECT_TRUE(FindProcessesByImageName("x" + name).empty());

  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == id) {
      EXPECT_EQ(entry.image_path, program);
    }
  }

  EXPECT_TRUE(TerminateProcess(id));
  // Once ended it is gone from the list (an ended process not yet reaped by the system is no
  // longer a running program).
  EXPECT_TRUE(Eventually([&] { return FindProcessesByImageName(name).empty(); }));
}

TEST(StartDetachedTest, ProgramThatEndsByItselfLeavesNoZombie) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Quick");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  ScopedEnv record_env(test::kTinyRecordEnv, record.string());
  const ProcessId id = StartDetached(program, {});
  ProcessGuard guard(id);
  ASSERT_TRUE(Eventually([&] { return !Lines(record).empty(); }));
  // Had it been our child, it would stay as our zombie until we waited for it.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(id), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(Eventually([&] { return FindProcessesByImageName(name).empty(); }));
}

TEST(StartDetachedTest, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing.exe";
  try {
    StartDetached(missing, {});
    ADD_FAILURE() << "started";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to execute " + missing.string() + " : " + std::to_string(ENOENT));
  }
}

TEST(ProcessSnapshotTest, ReplacedExecutableKeepsItsImageName) {
  // An update renames a new file over a running module's; the running process must still be
  // found under its name, or it would never be ended and replaced.
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Replaced");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  const ProcessId id = StartDetached(program, {});
  ProcessGuard guard(id);
  ASSERT_TRUE(Eventually([&] { return FindProcessesByImageName(name).size() == 1; }));

  const std::filesystem::path fresh = CopyTiny(dir.path(), "fresh.exe");
  std::filesystem::rename(fresh, program);
  ASSERT_THAT(std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe").string(),
              HasSubstr("(deleted)"));
  EXPECT_EQ(FindProcessesByImageName(name), std::vector<ProcessId>{id});
  EXPECT_TRUE(TerminateProcess(id));
}

TEST(ProcessSnapshotTest, ListsThisProcess) {
  bool found = false;
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == CurrentProcessId()) {
      found = true;
      EXPECT_EQ(entry.image_name, "platform_tests");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(CurrentProcessId(), ::getpid());
}

TEST(TerminateProcessTest, RefusesIdsThatNameGroups) {
  // kill(0) or kill(-1) would end this test's own group or every process it may signal.
  EXPECT_FALSE(TerminateProcess(0));
  EXPECT_FALSE(TerminateProcess(-1));
  EXPECT_TRUE(IsListed(CurrentProcessId()));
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
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, second / "powershell.exe");
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, second / "notes.exe");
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
