// Tests of child processes and the process list against real programs, on both systems.
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/app_data.h"
#include "platform/path_text.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/inheritable_pipe.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/capture_win.h"
#include "platform/win32/wide_text.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "platform/posix/capture_posix.h"
#endif

namespace quorlan::platform {
namespace {

const std::filesystem::path kTinyProgram = PathFromUtf8(QUORLAN_TINY_PROGRAM);

#ifdef _WIN32
constexpr char kThisProgram[] = "platform_tests.exe";
// The exit code of a process ended by TerminateProcess.
constexpr int kEndedExitCode = 1;
constexpr int kNoSuchFileCode = ERROR_FILE_NOT_FOUND;
// Long enough for a slow process start under Wine to write its line.
constexpr std::chrono::milliseconds kShortTimeLimit(5000);

ProcessId SystemsIdOfThisProcess() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

std::filesystem::path SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length));
}

// Ends a process started by a test when the test ends, pass or fail.
class ProcessGuard {
 public:
  explicit ProcessGuard(ProcessId id) : id_(id) {}
  ~ProcessGuard() {
    if (id_ <= 0) return;
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id_));
    if (process == nullptr) return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
  }
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

 private:
  ProcessId id_;
};

// Nothing of ours holds an ended process: it can no longer be opened (the system may keep it
// a moment longer on its own).
bool NothingOfOursHolds(ProcessId id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return true;
  ::CloseHandle(process);
  return false;
}

// Windows has no children left to wait for: an ended process goes with its last handle.
void ExpectNoChildLeftToWaitFor() {}

// A system program that passes on its standard input until that ends, and its exit code
// when the input was empty: find passes on the lines that hold the text.
struct InputReader {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  int exit_code_without_input;
};
InputReader ProgramReadingItsInput() { return {SystemFolder() / "find.exe", {"x"}, 1}; }

// The command interpreter and the arguments that make it start `program` in the background,
// handing on its standard output, and end at once.
std::pair<std::filesystem::path, std::vector<std::string>> ShellLeavingRunning(
    const std::filesystem::path& program) {
  return {SystemFolder() / "cmd.exe", {"/c", "start", "/b", "", PathToUtf8(program)}};
}

// A file that is no program, and the code the system gives for starting it.
int MakeNotAProgram(const std::filesystem::path& file) {
  test::WriteFileBytes(file, "no program");
  return ERROR_BAD_EXE_FORMAT;
}

BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// RunAndCapture with every read of the output failing, and the reason it then reports.
ProcessOutput RunWithFailingRead(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  return win32::RunAndCaptureReadingWith(&FailingRead, program, arguments, std::nullopt);
}
std::string FailingReadReason() {
  return win32::SystemErrorText(ERROR_ACCESS_DENIED) + " (" + std::to_string(ERROR_ACCESS_DENIED) +
         ")";
}
#else
constexpr char kThisProgram[] = "platform_tests";
constexpr int kEndedExitCode = 128 + SIGKILL;
constexpr int kNoSuchFileCode = ENOENT;
constexpr std::chrono::milliseconds kShortTimeLimit(1000);

ProcessId SystemsIdOfThisProcess() { return ::getpid(); }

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

// Had it been our child, it would stay as our zombie until we waited for it.
bool NothingOfOursHolds(ProcessId id) {
  const pid_t waited = ::waitpid(static_cast<pid_t>(id), nullptr, WNOHANG);
  return waited == -1 && errno == ECHILD;
}

// Every child this process started has been waited for: none runs on, none is a zombie.
void ExpectNoChildLeftToWaitFor() {
  const pid_t waited = ::waitpid(-1, nullptr, WNOHANG);
  const int error = errno;
  EXPECT_EQ(waited, -1);
  EXPECT_EQ(error, ECHILD);
}

struct InputReader {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  int exit_code_without_input;
};
// cat copies its input until the end.
InputReader ProgramReadingItsInput() { return {"/bin/cat", {}, 0}; }

// The program ignores a broken pipe (the ignoring is inherited through exec), so that it is
// still there to find when it writes after the run stopped reading.
std::pair<std::filesystem::path, std::vector<std::string>> ShellLeavingRunning(
    const std::filesystem::path& program) {
  return {"/bin/sh", {"-c", "trap '' PIPE; \"$0\" &", program.string()}};
}

// A plain file without the right to run it, even for root.
int MakeNotAProgram(const std::filesystem::path& file) {
  test::WriteFileBytes(file, "no program");
  ::chmod(file.c_str(), 0644);
  return EACCES;
}

ssize_t FailingRead(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

ProcessOutput RunWithFailingRead(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  return posix::RunAndCaptureReadingWith(&FailingRead, program, arguments, std::nullopt);
}
std::string FailingReadReason() {
  return std::system_category().message(EIO) + " (" + std::to_string(EIO) + ")";
}
#endif

// A name no other process of the machine has, so image-name searches see only ours.
std::string UniqueProgramName(const std::string& stem) {
  std::random_device random;
  return stem + "-" + std::to_string(SystemsIdOfThisProcess()) + "-" +
         std::to_string(random() % 100000000) + ".exe";
}

bool IsListed(ProcessId id) {
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == id) return true;
  }
  return false;
}

// A record line of the tiny program: its argv, tab-separated.
std::string Joined(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string line = PathToUtf8(program);
  for (const std::string& arg : args) line += "\t" + arg;
  return line;
}

// Ends every process of that image name when the test ends.
class GuardsByName {
 public:
  explicit GuardsByName(const std::string& name) {
    for (ProcessId id : FindProcessesByImageName(name)) {
      guards_.push_back(std::make_unique<ProcessGuard>(id));
    }
  }

 private:
  std::vector<std::unique_ptr<ProcessGuard>> guards_;
};

TEST(RunAndCaptureTest, CapturesStandardOutputAndExitCode) {
  struct Case {
    std::vector<std::string> arguments;
    std::string exit_setting;  // empty: not set
    std::string std_out;
    int exit_code;
  };
  std::vector<Case> cases = {
      {{}, "", "tiny program\n", 0},
      {{"-u", "QuorlanCorvel"}, "", "tiny program -u QuorlanCorvel\n", 0},
      // Arguments reach the program exactly: no shell, no splitting at blanks, no quoting.
      {{"two words", "\"quoted\"", "$HOME", "%PATH%", "a;b", "2>&1"},
       "3",
       "tiny program two words \"quoted\" $HOME %PATH% a;b 2>&1\n",
       3},
      {{}, "255", "tiny program\n", 255},
  };
#ifdef _WIN32
  // Windows exit codes are not cut to 8 bits.
  cases.push_back({{}, "1000", "tiny program\n", 1000});
#endif
  for (const Case& c : cases) {
    test::ScopedEnvironment environment;
    if (!c.exit_setting.empty()) environment.Set(test::kTinyExitEnv, c.exit_setting);
    const ProcessOutput output = RunAndCapture(kTinyProgram, c.arguments);
    EXPECT_EQ(output.std_out, c.std_out);
    EXPECT_EQ(output.exit_code, c.exit_code);
  }
}

TEST(RunAndCaptureTest, ArgumentsArriveUnchanged) {
  test::TempDir dir;
  const std::filesystem::path record = dir.path() / "record.txt";
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyRecordEnv, PathToUtf8(record));
  // A program path with a blank and a non-ASCII letter, and arguments that need every rule
  // of the Windows command-line syntax.
  const std::filesystem::path program =
      test::CopyTinyProgram(dir.path() / PathFromUtf8("with blank \xc3\xa4"), "tiny \xc3\xb6.exe");
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "",
      "\"quoted\"",
      "in\"side",
      "trailing\\",
      "trailing and blank\\",
      "two trailing\\\\",
      "back\\\"slash quote",
      "\\\\server\\share",
      "-SearchScope",
      "\"OU=Benutzer,DC=firma,DC=local\"",
      "2>&1",
      "%PATH% ^ & | < >",
      "$HOME `id` 'single'",
      "\xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "",
  };
  const ProcessOutput output = RunAndCapture(program, arguments);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(test::ReadFileLines(record), std::vector<std::string>{Joined(program, arguments)});
}

TEST(RunAndCaptureTest, StandardErrorIsNotCaptured) {
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyStderrEnv, "to standard error");
  environment.Set(test::kTinyStdoutEnv, "to standard output");
  EXPECT_EQ(RunAndCapture(kTinyProgram, {}).std_out, "to standard output\n");
}

// Merged, both streams land in one capture in the order written (the child writes standard
// output first); a flood on both does not block either.
TEST(RunAndCaptureTest, StandardErrorWithStandardOutputWhenAskedFor) {
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyStderrEnv, "to standard error");
  environment.Set(test::kTinyStdoutEnv, "to standard output");
  EXPECT_EQ(RunAndCapture(kTinyProgram, {}, std::nullopt, ErrorOutput::kWithStdOutput).std_out,
            "to standard output\nto standard error\n");

  constexpr long long kBytes = 1024 * 1024;
  environment.Set(test::kTinyFloodEnv, std::to_string(kBytes));
  const ProcessOutput flooded =
      RunAndCapture(kTinyProgram, {}, std::chrono::minutes(2), ErrorOutput::kWithStdOutput);
  EXPECT_FALSE(flooded.timed_out);
  EXPECT_EQ(flooded.exit_code, 0);
  EXPECT_EQ(flooded.std_out.size(),
            std::string("to standard output\nto standard error\n").size() + 2 * kBytes);
}

TEST(RunAndCaptureTest, MegabytesOnBothStreamsDoNotBlock) {
  // Far beyond a pipe's buffer on both streams: a runner that reads one stream only, or reads
  // them one after the other, never returns.
  constexpr long long kBytes = 6 * 1024 * 1024;
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyFloodEnv, std::to_string(kBytes));
  environment.Set(test::kTinyExitEnv, "7");
  const ProcessOutput output = RunAndCapture(kTinyProgram, {"x"});
  EXPECT_EQ(output.exit_code, 7);
  ASSERT_EQ(output.std_out.size(), std::string("tiny program x\n").size() + kBytes);
  EXPECT_EQ(output.std_out.substr(0, 15), "tiny program x\n");
  EXPECT_EQ(output.std_out.find_first_not_of('x', 15), std::string::npos);
}

TEST(RunAndCaptureTest, StandardInputIsClosedAtOnce) {
  // The program reads its input until the end; with a pipe left open it would wait for ever.
  const InputReader reader = ProgramReadingItsInput();
  const ProcessOutput output = RunAndCapture(reader.program, reader.arguments);
  EXPECT_EQ(output.std_out, "");
  EXPECT_EQ(output.exit_code, reader.exit_code_without_input);
}

TEST(RunAndCaptureTest, ReturnsWhenTheChildEndsEvenIfItsOwnChildHoldsTheOutput) {
  // The shell leaves a program running that inherited its standard output, and ends; the
  // run is over then.
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Left");
  const std::filesystem::path program = test::CopyTinyProgram(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyRecordEnv, PathToUtf8(record));
  environment.Set(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  environment.Set(test::TinySettingFor(test::kTinyStdoutEnv, name), "left running");
  const auto [shell, arguments] = ShellLeavingRunning(program);
  const ProcessOutput output = RunAndCapture(shell, arguments);
  EXPECT_EQ(output.exit_code, 0);
  ASSERT_TRUE(test::Eventually([&] { return !test::ReadFileLines(record).empty(); }));
  const GuardsByName guards(name);
  EXPECT_EQ(FindProcessesByImageName(name).size(), 1u);
}

TEST(RunAndCaptureTest, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  const std::filesystem::path not_a_program = dir.path() / "plain.exe";
  const int not_a_program_code = MakeNotAProgram(not_a_program);
  const std::filesystem::path missing = dir.path() / "missing.exe";
  struct Case {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {missing,
       {"-u", "a b"},
       "Failed to execute " + PathToUtf8(missing) +
           " -u \"a b\" : " + std::to_string(kNoSuchFileCode)},
      {not_a_program,
       {},
       "Failed to execute " + PathToUtf8(not_a_program) + " : " +
           std::to_string(not_a_program_code)},
  };
  for (const Case& c : cases) {
    try {
      RunAndCapture(c.program, c.arguments);
      ADD_FAILURE() << PathToUtf8(c.program) << " started";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(RunAndCaptureTest, InheritableHandlesDoNotReachTheChild) {
  test::TempDir dir;
  const std::filesystem::path record = dir.path() / "record.txt";
  const std::filesystem::path go_on = dir.path() / "go-on";
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyRecordEnv, PathToUtf8(record));
  environment.Set(test::kTinyWaitForEnv, PathToUtf8(go_on));
  test::InheritablePipe pipe;
  ProcessOutput output;
  std::thread run([&] { output = RunAndCapture(kTinyProgram, {}); });
  // The child runs (it wrote its record) and waits for the file.
  const bool started = test::Eventually([&] { return !test::ReadFileLines(record).empty(); });
  pipe.CloseWriteEnd();
  const bool held = pipe.SomeoneElseHoldsTheWriteEnd();
  test::WriteFileBytes(go_on, "");
  run.join();
  ASSERT_TRUE(started);
  EXPECT_FALSE(held);
  EXPECT_EQ(output.exit_code, 0);
}

TEST(RunAndCaptureTest, TimeLimitEndsAChildThatRunsOn) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Limit");
  const std::filesystem::path program = test::CopyTinyProgram(dir.path(), name);
  test::ScopedEnvironment environment;
  environment.Set(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  environment.Set(test::TinySettingFor(test::kTinyStdoutEnv, name), "before the limit");
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutput output = RunAndCapture(program, {}, kShortTimeLimit);
  const auto took = std::chrono::steady_clock::now() - start;
  const bool ended = test::Eventually([&] { return FindProcessesByImageName(name).empty(); });
  const GuardsByName guards(name);
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.std_out, "before the limit\n");
  EXPECT_EQ(output.exit_code, kEndedExitCode);
  EXPECT_TRUE(ended);
  ExpectNoChildLeftToWaitFor();
  // Ended at the limit, not when the child would have ended (never).
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(RunAndCaptureTest, ChildEndingWithinTheTimeLimitIsARunAsAny) {
  {
    test::ScopedEnvironment environment;
    environment.Set(test::kTinyExitEnv, "4");
    const ProcessOutput output =
        RunAndCapture(kTinyProgram, {"a"}, std::chrono::milliseconds(60000));
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.std_out, "tiny program a\n");
    EXPECT_EQ(output.exit_code, 4);
  }
  EXPECT_FALSE(RunAndCapture(kTinyProgram, {}).timed_out);
}

// A pipe that fails to read must not pass for the end of the output: the run is an error,
// and the child, which would have gone on for 30 s, is ended and waited for.
TEST(RunAndCaptureTest, ReadErrorOnTheOutputIsAnErrorAndEndsTheChild) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_ReadError");
  const std::filesystem::path program = test::CopyTinyProgram(dir.path(), name);
  test::ScopedEnvironment environment;
  environment.Set(test::TinySettingFor(test::kTinySleepEnv, name), "30");
  environment.Set(test::TinySettingFor(test::kTinyStdoutEnv, name), "partial");
  std::optional<ProcessOutputError> failure;
  const auto start = std::chrono::steady_clock::now();
  try {
    RunWithFailingRead(program, {"x", "two words"});
  } catch (const ProcessOutputError& error) {
    failure = error;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Ended, not waited for through its 30 s.
  const bool ended = test::Eventually([&] { return FindProcessesByImageName(name).empty(); });
  const GuardsByName guards(name);
  ASSERT_TRUE(failure.has_value()) << "the run passed as a success";
  EXPECT_EQ(failure->reason(), FailingReadReason());
  const std::string path = PathToUtf8(program);
  const std::string shown = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
  EXPECT_EQ(std::string(failure->what()),
            "Failed to read the output of " + shown + " x \"two words\" : " + FailingReadReason());
  EXPECT_TRUE(ended);
  ExpectNoChildLeftToWaitFor();
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(StartDetachedTest, ProgramRunsOnItsOwnAndIsFoundByImageName) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Detached");
  const std::filesystem::path program = test::CopyTinyProgram(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  test::ScopedEnvironment environment;
  environment.Set(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  environment.Set(test::kTinyRecordEnv, PathToUtf8(record));
  test::InheritablePipe pipe;

  const ProcessId id = StartDetached(program, {"first arg", "-x", ""});
  ProcessGuard guard(id);
  ASSERT_TRUE(test::Eventually([&] { return !test::ReadFileLines(record).empty(); }));
  EXPECT_EQ(test::ReadFileLines(record),
            std::vector<std::string>{Joined(program, {"first arg", "-x", ""})});
  // It holds no handle of ours.
  pipe.CloseWriteEnd();
  EXPECT_FALSE(pipe.SomeoneElseHoldsTheWriteEnd());
#ifndef _WIN32
  // Not a child of ours: it can neither be waited for nor left as our zombie.
  EXPECT_TRUE(NothingOfOursHolds(id));
#endif

  // Image names compare without regard to case.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(FindProcessesByImageName(upper), std::vector<ProcessId>{id});
  EXPECT_EQ(FindProcessesByImageName(name), std::vector<ProcessId>{id});
  // Equality of the whole name, not a part of it.
  EXPECT_TRUE(FindProcessesByImageName(name.substr(1)).empty());
  EXPECT_TRUE(FindProcessesByImageName("x" + name).empty());
  EXPECT_TRUE(FindProcessesByImageName(name.substr(0, name.size() - 4)).empty());

  bool listed = false;
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == id) {
      listed = true;
      EXPECT_EQ(entry.image_name, name);
      EXPECT_TRUE(std::filesystem::equivalent(entry.image_path, program))
          << PathToUtf8(entry.image_path);
#ifndef _WIN32
      EXPECT_EQ(entry.image_path, program);
#endif
    }
  }
  EXPECT_TRUE(listed);

  EXPECT_TRUE(TerminateProcess(id));
  // Once ended it is gone from the list (an ended process not yet reaped by the system is no
  // longer a running program).
  EXPECT_TRUE(test::Eventually([&] { return FindProcessesByImageName(name).empty(); }));
}

TEST(StartDetachedTest, ProgramThatEndsByItselfLeavesNothingOfOurs) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Quick");
  const std::filesystem::path program = test::CopyTinyProgram(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyRecordEnv, PathToUtf8(record));
  const ProcessId id = StartDetached(program, {});
  ProcessGuard guard(id);
  ASSERT_TRUE(test::Eventually([&] { return !test::ReadFileLines(record).empty(); }));
  ASSERT_TRUE(test::Eventually([&] { return FindProcessesByImageName(name).empty(); }));
  EXPECT_TRUE(test::Eventually([&] { return NothingOfOursHolds(id); }));
}

TEST(StartDetachedTest, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing.exe";
  try {
    StartDetached(missing, {"a b"});
    ADD_FAILURE() << "started";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to execute " + PathToUtf8(missing) +
                                             " \"a b\" : " + std::to_string(kNoSuchFileCode));
  }
}

// One snapshot, one loop: the processes of the image name (compared without regard to case)
// that the filter accepts are ended and reported; the others, and the caller, are spared.
TEST(KillProcessesTest, EndsWhatTheFilterAcceptsAndNeverTheCaller) {
  test::TempDir inside, outside;
  const std::string name = UniqueProgramName("Tiny_Kill");
  const std::filesystem::path kept = test::CopyTinyProgram(outside.path(), name);
  const std::filesystem::path ended = test::CopyTinyProgram(inside.path(), name);
  test::ScopedEnvironment environment;
  environment.Set(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  const ProcessId kept_id = StartDetached(kept, {});
  ProcessGuard kept_guard(kept_id);
  const ProcessId ended_id = StartDetached(ended, {});
  ProcessGuard ended_guard(ended_id);
  ASSERT_TRUE(test::Eventually([&] { return FindProcessesByImageName(name).size() == 2; }));

  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto killed = KillProcesses(upper, [&](const ProcessEntry& entry) {
    return entry.id != kept_id && !entry.image_path.empty() &&
           std::filesystem::equivalent(entry.image_path, ended);
  });
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(killed[0].id, ended_id);
  EXPECT_TRUE(killed[0].ended);
  EXPECT_TRUE(test::Eventually(
      [&] { return FindProcessesByImageName(name) == std::vector<ProcessId>{kept_id}; }));

  // The caller is never offered to the filter; a filter that accepts nothing ends nothing.
  std::vector<ProcessId> offered;
  EXPECT_TRUE(KillProcesses(kThisProgram, [&](const ProcessEntry& entry) {
                offered.push_back(entry.id);
                return false;
              }).empty());
  EXPECT_EQ(std::count(offered.begin(), offered.end(), CurrentProcessId()), 0);

  // Without a filter every process of the name goes.
  const auto rest = KillProcesses(name);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, kept_id);
  EXPECT_TRUE(rest[0].ended);
  EXPECT_TRUE(test::Eventually([&] { return FindProcessesByImageName(name).empty(); }));
  EXPECT_TRUE(KillProcesses(name).empty());
}

TEST(ProcessSnapshotTest, ListsThisProcess) {
  bool found = false;
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == CurrentProcessId()) {
      found = true;
      EXPECT_EQ(entry.image_name, kThisProgram);
      EXPECT_TRUE(std::filesystem::equivalent(entry.image_path, OwnExecutablePath()));
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(CurrentProcessId(), SystemsIdOfThisProcess());
}

TEST(TerminateProcessTest, RefusesIdsOfZeroAndBelow) {
  // They name no process (Linux: kill(0) or kill(-1) would end this test's own group or every
  // process it may signal).
  EXPECT_FALSE(TerminateProcess(0));
  EXPECT_FALSE(TerminateProcess(-1));
  EXPECT_TRUE(IsListed(CurrentProcessId()));
}

}  // namespace
}  // namespace quorlan::platform
