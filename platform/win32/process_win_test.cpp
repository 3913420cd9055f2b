// Tests of child processes, the process list and program search against real programs and
// the real Win32 calls.
#include <windows.h>
// Included after <windows.h>, which it needs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "base/error.h"
#include "platform/app_data.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/win32/command_line_win.h"
#include "platform/win32/capture_win.h"
#include "platform/win32/wide_text.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kTinyProgram = PathFromUtf8(QUORLAN_TINY_PROGRAM);

// Sets an environment variable for the life of the object and then restores the value it
// had (children inherit the change).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const std::wstring wide_name = win32::Utf8ToWide(name_);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length > 0) {
      std::wstring old(length, L'\0');
      old.resize(::GetEnvironmentVariableW(wide_name.c_str(), old.data(), length));
      old_ = win32::WideToUtf8(old);
    }
    test::SetEnv(name_, value);
  }
  ~ScopedEnv() {
    if (old_) {
      test::SetEnv(name_, *old_);
    } else {
      test::UnsetEnv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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

// A name no other process of the machine has, so image-name searches see only ours.
std::string UniqueProgramName(const std::string& stem) {
  std::random_device random;
  return stem + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(random() % 100000000) + ".exe";
}

std::filesystem::path CopyTiny(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path target = folder / PathFromUtf8(name);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kTinyProgram, target);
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
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string line = PathToUtf8(program);
  for (const std::string& arg : args) line += "\t" + arg;
  return line;
}

std::filesystem::path SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length));
}

// A pipe whose write end is inheritable; tells whether a process other than us still holds
// that end once we closed ours.
class InheritablePipe {
 public:
  InheritablePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    EXPECT_TRUE(::CreatePipe(&read_, &write_, &inherit, 0));
    ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
  }
  ~InheritablePipe() {
    CloseWriteEnd();
    ::CloseHandle(read_);
  }
  void CloseWriteEnd() {
    if (write_ != nullptr) ::CloseHandle(write_);
    write_ = nullptr;
  }
  // After CloseWriteEnd: a pipe without any writer is broken.
  bool SomeoneElseHoldsTheWriteEnd() const {
    DWORD available = 0;
    if (::PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr)) return true;
    return ::GetLastError() != ERROR_BROKEN_PIPE;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(CommandLineQuotingTest, ArgumentsComeBackUnchangedFromTheSystemsParser) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"-u", L"-u"},
      {L"C:\\Program\\x.exe", L"C:\\Program\\x.exe"},
      {L"trailing\\", L"trailing\\"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"\"quoted\"", L"\"\\\"quoted\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"C:\\Program Files\\\\", L"\"C:\\Program Files\\\\\\\\\""},
      {L"\\\\server\\share dir", L"\"\\\\server\\share dir\""},
      {L"2>&1", L"2>&1"},
      {L"%PATH% ^ & |", L"\"%PATH% ^ & |\""},
      {L"\u00e9\u20ac \U0001F600", L"\"\u00e9\u20ac \U0001F600\""},
  };
  std::wstring line = L"C:\\some folder\\program.exe";
  std::vector<std::wstring> expected = {line};
  line = win32::QuoteProgramPath(line);
  EXPECT_EQ(line, L"\"C:\\some folder\\program.exe\"");
  for (const Case& c : cases) {
    EXPECT_EQ(win32::QuoteArgument(c.argument), c.quoted) << win32::WideToUtf8(c.argument);
    line += L" " + win32::QuoteArgument(c.argument);
    expected.push_back(c.argument);
  }
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  const std::vector<std::wstring> got(parsed, parsed + count);
  ::LocalFree(parsed);
  EXPECT_EQ(got, expected);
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
      {{"two words", "\"quoted\"", "%PATH%", "a;b", "2>&1"},
       "3",
       "tiny program two words \"quoted\" %PATH% a;b 2>&1\n",
       3},
      {{}, "255", "tiny program\n", 255},
      // Windows exit codes are not cut to 8 bits.
      {{}, "1000", "tiny program\n", 1000},
  };
  for (const Case& c : cases) {
    std::optional<ScopedEnv> exit_env;
    if (!c.exit_setting.empty()) exit_env.emplace(test::kTinyExitEnv, c.exit_setting);
    const ProcessOutput output = RunAndCapture(kTinyProgram, c.arguments);
    EXPECT_EQ(output.std_out, c.std_out);
    EXPECT_EQ(output.exit_code, c.exit_code);
  }
}

TEST(RunAndCaptureTest, ArgumentsArriveUnchanged) {
  test::TempDir dir;
  const std::filesystem::path record = dir.path() / "record.txt";
  ScopedEnv record_env(test::kTinyRecordEnv, PathToUtf8(record));
  // A program path with a blank and a non-ASCII letter, and arguments that need every rule
  // of the command-line syntax.
  const std::filesystem::path program =
      CopyTiny(dir.path() / PathFromUtf8("with blank \u00e4"), "tiny \u00f6.exe");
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
      "\u00e4\u00f6\u00fc \u20ac \u65e5\u672c \U0001F600",
      "",
  };
  const ProcessOutput output = RunAndCapture(program, arguments);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(Lines(record), std::vector<std::string>{Joined(program, arguments)});
}

TEST(RunAndCaptureTest, StandardErrorIsNotCaptured) {
  ScopedEnv err(test::kTinyStderrEnv, "to standard error");
  ScopedEnv out(test::kTinyStdoutEnv, "to standard output");
  EXPECT_EQ(RunAndCapture(kTinyProgram, {}).std_out, "to standard output\n");
}

TEST(RunAndCaptureTest, MegabytesOnBothStreamsDoNotBlock) {
  // Far beyond a pipe's buffer on both streams: a runner that reads one stream only, or reads
  // them one after the other, never returns.
  constexpr long long kBytes = 6 * 1024 * 1024;
  ScopedEnv flood(test::kTinyFloodEnv, std::to_string(kBytes));
  ScopedEnv exit_code(test::kTinyExitEnv, "7");
  const ProcessOutput output = RunAndCapture(kTinyProgram, {"x"});
  EXPECT_EQ(output.exit_code, 7);
  ASSERT_EQ(output.std_out.size(), std::string("tiny program x\n").size() + kBytes);
  EXPECT_EQ(output.std_out.substr(0, 15), "tiny program x\n");
  EXPECT_EQ(output.std_out.find_first_not_of('x', 15), std::string::npos);
}

TEST(RunAndCaptureTest, StandardInputIsClosedAtOnce) {
  // find copies the lines of its input that hold the text until the input ends; with a pipe
  // left open it would wait for ever.
  const ProcessOutput output = RunAndCapture(SystemFolder() / "find.exe", {"x"});
  EXPECT_EQ(output.std_out, "");
}

TEST(RunAndCaptureTest, ReturnsWhenTheChildEndsEvenIfItsOwnChildHoldsTheOutput) {
  // The command interpreter leaves a program running that inherited its standard output, and
  // ends; the run is over then.
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Left");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  ScopedEnv record_env(test::kTinyRecordEnv, PathToUtf8(record));
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  ScopedEnv text(test::TinySettingFor(test::kTinyStdoutEnv, name), "left running");
  const ProcessOutput output =
      RunAndCapture(SystemFolder() / "cmd.exe", {"/c", "start", "/b", "", PathToUtf8(program)});
  EXPECT_EQ(output.exit_code, 0);
  ASSERT_TRUE(Eventually([&] { return !Lines(record).empty(); }));
  const std::vector<ProcessId> left = FindProcessesByImageName(name);
  std::vector<std::unique_ptr<ProcessGuard>> guards;
  for (ProcessId id : left) guards.push_back(std::make_unique<ProcessGuard>(id));
  EXPECT_EQ(left.size(), 1u);
}

TEST(RunAndCaptureTest, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  const std::filesystem::path not_a_program = dir.path() / "plain.exe";
  test::WriteFileBytes(not_a_program, "no program");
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
           " -u \"a b\" : " + std::to_string(ERROR_FILE_NOT_FOUND)},
      {not_a_program,
       {},
       "Failed to execute " + PathToUtf8(not_a_program) + " : " +
           std::to_string(ERROR_BAD_EXE_FORMAT)},
  };
  for (const Case& c : cases) {
    try {
      RunAndCapture(c.program, c.arguments);
      ADD_FAILURE() << c.program << " started";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(RunAndCaptureTest, InheritableHandlesDoNotReachTheChild) {
  test::TempDir dir;
  const std::filesystem::path record = dir.path() / "record.txt";
  const std::filesystem::path go_on = dir.path() / "go-on";
  ScopedEnv record_env(test::kTinyRecordEnv, PathToUtf8(record));
  ScopedEnv wait_env(test::kTinyWaitForEnv, PathToUtf8(go_on));
  InheritablePipe pipe;
  ProcessOutput output;
  std::thread run([&] { output = RunAndCapture(kTinyProgram, {}); });
  // The child runs (it wrote its record) and waits for the file.
  const bool started = Eventually([&] { return !Lines(record).empty(); });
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
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  ScopedEnv text(test::TinySettingFor(test::kTinyStdoutEnv, name), "before the limit");
  // Generous, so a slow process start still writes its line in time.
  const ProcessOutput output = RunAndCapture(program, {}, std::chrono::milliseconds(5000));
  const bool ended = Eventually([&] { return FindProcessesByImageName(name).empty(); });
  std::vector<std::unique_ptr<ProcessGuard>> guards;
  for (ProcessId id : FindProcessesByImageName(name)) {
    guards.push_back(std::make_unique<ProcessGuard>(id));
  }
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.std_out, "before the limit\n");
  EXPECT_EQ(output.exit_code, 1);
  EXPECT_TRUE(ended);
}

TEST(RunAndCaptureTest, ChildEndingWithinTheTimeLimitIsARunAsAny) {
  ScopedEnv exit_code(test::kTinyExitEnv, "4");
  const ProcessOutput output = RunAndCapture(kTinyProgram, {"a"}, std::chrono::milliseconds(60000));
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(output.std_out, "tiny program a\n");
  EXPECT_EQ(output.exit_code, 4);
}

BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// A pipe that fails to read must not pass for the end of the output: the run is an error,
// and the child, which would have gone on for 30 s, is ended and waited for.
TEST(RunAndCaptureTest, ReadErrorOnTheOutputIsAnErrorAndEndsTheChild) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_ReadError");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), "30");
  std::optional<ProcessOutputError> failure;
  try {
    win32::RunAndCaptureReadingWith(&FailingRead, program, {"x"}, std::nullopt);
  } catch (const ProcessOutputError& error) {
    failure = error;
  }
  // Ended, not waited for through its 30 s.
  const bool ended = Eventually([&] { return FindProcessesByImageName(name).empty(); });
  std::vector<std::unique_ptr<ProcessGuard>> guards;
  for (ProcessId id : FindProcessesByImageName(name)) {
    guards.push_back(std::make_unique<ProcessGuard>(id));
  }
  ASSERT_TRUE(failure.has_value()) << "the run passed as a success";
  const std::string reason = win32::SystemErrorText(ERROR_ACCESS_DENIED) + " (" +
                             std::to_string(ERROR_ACCESS_DENIED) + ")";
  EXPECT_EQ(failure->reason(), reason);
  const std::string path = PathToUtf8(program);
  const std::string shown = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
  EXPECT_EQ(std::string(failure->what()),
            "Failed to read the output of " + shown + " x : " + reason);
  EXPECT_TRUE(ended);
}

TEST(StartDetachedTest, ProgramRunsOnItsOwnAndIsFoundByImageName) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Detached");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  ScopedEnv sleep(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);
  ScopedEnv record_env(test::kTinyRecordEnv, PathToUtf8(record));
  InheritablePipe pipe;

  const ProcessId id = StartDetached(program, {"first arg", "-x", ""});
  ProcessGuard guard(id);
  ASSERT_TRUE(Eventually([&] { return !Lines(record).empty(); }));
  EXPECT_EQ(Lines(record), std::vector<std::string>{Joined(program, {"first arg", "-x", ""})});
  // It holds no handle of ours.
  pipe.CloseWriteEnd();
  EXPECT_FALSE(pipe.SomeoneElseHoldsTheWriteEnd());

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
      EXPECT_TRUE(std::filesystem::equivalent(entry.image_path, program)) << entry.image_path;
    }
  }
  EXPECT_TRUE(listed);

  EXPECT_TRUE(TerminateProcess(id));
  EXPECT_TRUE(Eventually([&] { return FindProcessesByImageName(name).empty(); }));
}

TEST(StartDetachedTest, ProgramThatEndsByItselfLeavesNothingOfOurs) {
  test::TempDir dir;
  const std::string name = UniqueProgramName("Tiny_Quick");
  const std::filesystem::path program = CopyTiny(dir.path(), name);
  const std::filesystem::path record = dir.path() / "record.txt";
  ScopedEnv record_env(test::kTinyRecordEnv, PathToUtf8(record));
  const ProcessId id = StartDetached(program, {});
  ProcessGuard guard(id);
  ASSERT_TRUE(Eventually([&] { return !Lines(record).empty(); }));
  ASSERT_TRUE(Eventually([&] { return FindProcessesByImageName(name).empty(); }));
  // Had we kept a handle of it, the ended process would stay there to open for ever (the
  // system may keep it a moment longer on its own).
  EXPECT_TRUE(Eventually([&] {
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return true;
    ::CloseHandle(process);
    return false;
  }));
}

TEST(StartDetachedTest, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing.exe";
  try {
    StartDetached(missing, {"a b"});
    ADD_FAILURE() << "started";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to execute " + PathToUtf8(missing) +
                                             " \"a b\" : " + std::to_string(ERROR_FILE_NOT_FOUND));
  }
}

TEST(ProcessSnapshotTest, ListsThisProcess) {
  bool found = false;
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (entry.id == CurrentProcessId()) {
      found = true;
      EXPECT_EQ(entry.image_name, "platform_tests.exe");
      EXPECT_TRUE(std::filesystem::equivalent(entry.image_path, OwnExecutablePath()));
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(CurrentProcessId(), static_cast<ProcessId>(::GetCurrentProcessId()));
}

TEST(TerminateProcessTest, RefusesIdsThatNameNoProcess) {
  EXPECT_FALSE(TerminateProcess(0));
  EXPECT_FALSE(TerminateProcess(-1));
  EXPECT_TRUE(IsListed(CurrentProcessId()));
}

TEST(IgnoreBrokenPipesTest, AWriteToAPipeWithoutReaderFailsAndTheProcessGoesOn) {
  IgnoreBrokenPipes();
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  ::CloseHandle(read);
  DWORD written = 0;
  EXPECT_FALSE(::WriteFile(write, "x", 1, &written, nullptr));
  EXPECT_THAT(::GetLastError(), ::testing::AnyOf(ERROR_NO_DATA, ERROR_BROKEN_PIPE));
  // The C runtime's writes, as the programs' output goes out, fail the same way.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::_write(fd, "x", 1), -1);
  ::_close(fd);
}

TEST(FindProgramTest, SearchesAbsolutePathEntriesInOrder) {
  test::TempDir dir;
  const std::filesystem::path current = dir.path() / "current";
  const std::filesystem::path first = dir.path() / "first";
  const std::filesystem::path second = dir.path() / "second dir";
  const std::filesystem::path third = dir.path() / "third";
  // The current folder and a relative entry hold the program too, but are never searched.
  CopyTiny(current, "powershell.exe");
  CopyTiny(current / "relative", "powershell.exe");
  // In the first folder the name is a folder; the plain file is taken as a program.
  std::filesystem::create_directories(first / "powershell.exe");
  test::WriteFileBytes(first / "notes.txt", "text");
  CopyTiny(second, "powershell.exe");
  CopyTiny(second, "tool.CMD");
  CopyTiny(third, "tool.exe");
  CopyTiny(third, "powershell.exe");

  const std::filesystem::path old_current = std::filesystem::current_path();
  std::filesystem::current_path(current);
  struct Restore {
    std::filesystem::path folder;
    ~Restore() { std::filesystem::current_path(folder); }
  } restore{old_current};
  ScopedEnv path("PATH", "relative;.;;" + PathToUtf8(first) + ";\"" + PathToUtf8(second) + "\";" +
                             PathToUtf8(third) + "\\");
  ScopedEnv extensions("PATHEXT", ".COM;.EXE;.BAT;.CMD");

  EXPECT_EQ(FindProgram("powershell.exe"), second / "powershell.exe");
  EXPECT_EQ(FindProgram("POWERSHELL.EXE"), second / "POWERSHELL.EXE");
  // Without an extension the extensions of PATHEXT are tried, in each folder in turn.
  EXPECT_EQ(FindProgram("tool"), second / "tool.CMD");
  EXPECT_EQ(FindProgram("notes.txt"), first / "notes.txt");
  EXPECT_EQ(FindProgram("notes"), std::nullopt);
  EXPECT_EQ(FindProgram("missing.exe"), std::nullopt);
  EXPECT_EQ(FindProgram(""), std::nullopt);
  // A path is taken as it is.
  EXPECT_EQ(FindProgram(PathToUtf8(third / "tool.exe")), third / "tool.exe");
  EXPECT_EQ(FindProgram(PathToUtf8(first / "powershell.exe")), std::nullopt);

  // Stand-in first, then the system's: the stand-in wins over the system folder's program.
  ScopedEnv system_path("PATH", PathToUtf8(third) + ";" + PathToUtf8(SystemFolder()));
  EXPECT_EQ(FindProgram("powershell.exe"), third / "powershell.exe");
  ScopedEnv only_system("PATH", PathToUtf8(SystemFolder()));
  EXPECT_EQ(FindProgram("find"), SystemFolder() / "find.EXE");
}

}  // namespace
}  // namespace quorlan::platform
