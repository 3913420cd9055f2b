// Tests of atomic file replacement and of the log file that others may read but not write,
// on real files, on both systems.
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace quorlan::platform {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;

// The system's own texts for the failures the tests provoke.
#ifdef _WIN32
const std::string kTargetIsAFolder = win32::SystemErrorText(ERROR_ACCESS_DENIED);
const std::string kNoSuchFolder = win32::SystemErrorText(ERROR_PATH_NOT_FOUND);
const std::string kFileAsFolder = win32::SystemErrorText(ERROR_PATH_NOT_FOUND);
const std::string kNoSuchFile = win32::SystemErrorText(ERROR_FILE_NOT_FOUND);
const std::string kInUse = win32::SystemErrorText(ERROR_SHARING_VIOLATION);
#else
const std::string kTargetIsAFolder = "Is a directory";
const std::string kNoSuchFolder = "No such file or directory";
const std::string kFileAsFolder = "Not a directory";
const std::string kNoSuchFile = "No such file or directory";
const std::string kInUse = "The file is in use by another process";
#endif

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(PathToUtf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string WriteError(const std::filesystem::path& target, std::string_view bytes) {
  try {
    WriteFileAtomically(target, bytes);
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

// Whether a writer in another process could open `file` for writing (Linux: a writer of
// ours, as the lock binds the writers that take it; Windows: any program, as the system's
// sharing rules bind them all). `append` false: the writer would empty the file.
#ifdef _WIN32
bool AnotherProcessCouldWrite(const std::filesystem::path& file, bool append) {
  const std::filesystem::path cmd = *FindProgram("cmd.exe");
  const std::string redirect = append ? ">>" : ">";
  // The same command writes a file nobody holds.
  const std::filesystem::path free_file = file.parent_path() / "free.log";
  std::filesystem::remove(free_file);
  RunAndCapture(cmd, {"/c", "echo other" + redirect + PathToUtf8(free_file)});
  EXPECT_EQ(ReadFileBytes(free_file), "other\r\n");
  std::filesystem::remove(free_file);
  const std::string before = ReadFileBytes(file);
  RunAndCapture(cmd, {"/c", "echo other" + redirect + PathToUtf8(file)});
  return ReadFileBytes(file) != before;
}
#else
bool AnotherProcessCouldWrite(const std::filesystem::path& file, bool append) {
  const pid_t child = ::fork();
  if (child == 0) {
    ExclusiveWriteFile second;
    const bool refused = second.Open(file, append) == kInUse && !second.IsOpen();
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

// A child started with everything of ours that may be inherited (Linux: a plain fork and
// exec; Windows: CreateProcess with inheritance of every inheritable handle), running until
// the object ends.
class InheritingChild {
 public:
  explicit InheritingChild(const std::filesystem::path& program) {
#ifdef _WIN32
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command_line = L"\"" + program.native() + L"\"";
    EXPECT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child_));
#else
    // Until it runs the program, a forked child holds a copy of every descriptor, close-on-exec
    // ones included, and with them their locks: wait for the exec (the pipe's end of close-on-exec
    // then closes), so that what the test sees is what the program inherited.
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_done[1]);
    char byte;
    while (::read(exec_done[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_done[0]);
    EXPECT_GT(child_, 0);
#endif
  }
  ~InheritingChild() {
#ifdef _WIN32
    if (child_.hProcess == nullptr) return;
    EXPECT_TRUE(::TerminateProcess(child_.hProcess, 1));
    WaitForSingleObject(child_.hProcess, INFINITE);
    CloseHandle(child_.hThread);
    CloseHandle(child_.hProcess);
#else
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
#endif
  }
  InheritingChild(const InheritingChild&) = delete;
  InheritingChild& operator=(const InheritingChild&) = delete;

 private:
#ifdef _WIN32
  PROCESS_INFORMATION child_{};
#else
  pid_t child_ = -1;
#endif
};

// What a copy keeps of its source's permissions (Linux: the mode bits; Windows: the read-only,
// hidden and system attributes), and three distinct values of them.
#ifdef _WIN32
using Permissions = DWORD;
constexpr Permissions kSourcePermissions = FILE_ATTRIBUTE_SYSTEM;
constexpr Permissions kTargetPermissions = FILE_ATTRIBUTE_HIDDEN;
constexpr Permissions kReadOnly = FILE_ATTRIBUTE_READONLY;

Permissions PermissionsOf(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) &
         (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

bool SetPermissions(const std::filesystem::path& path, Permissions permissions) {
  return SetFileAttributesW(path.c_str(), permissions) != 0;
}
#else
using Permissions = mode_t;
constexpr Permissions kSourcePermissions = 0751;
constexpr Permissions kTargetPermissions = 0600;
constexpr Permissions kReadOnly = 0444;

Permissions PermissionsOf(const std::filesystem::path& path) {
  struct stat state {};
  EXPECT_EQ(::stat(path.c_str(), &state), 0);
  return state.st_mode & 07777;
}

bool SetPermissions(const std::filesystem::path& path, Permissions permissions) {
  return ::chmod(path.c_str(), permissions) == 0;
}
#endif

TEST(WriteFileAtomicallyTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "QuorlanHollwick.ini";
  WriteFileAtomically(target, "first\r\n");
  EXPECT_EQ(ReadFileBytes(target), "first\r\n");
  WriteFileAtomically(target, std::string("second\0with zero", 16));
  EXPECT_EQ(ReadFileBytes(target), std::string("second\0with zero", 16));
  WriteFileAtomically(target, "");
  EXPECT_EQ(ReadFileBytes(target), "");
  // Any character of a file name works.
  const std::filesystem::path named =
      dir.path() / PathFromUtf8("Einstellungen \xc3\xa4\xe4\xb8\xad.ini");
  WriteFileAtomically(named, "x");
  WriteFileAtomically(named, "y");
  EXPECT_EQ(ReadFileBytes(named), "y");
  EXPECT_THAT(FileNames(dir.path()),
              ElementsAre("Einstellungen \xc3\xa4\xe4\xb8\xad.ini", "QuorlanHollwick.ini"));
}

// A file that holds a secret, written new and over one that others could read: its content
// arrives whole, nothing is left beside it, and others may not read it afterwards (Wine reads
// back an access list derived from the mode, so there the list itself is checked in
// SecurityWinTest).
TEST(WriteFileAtomicallyTest, ASecretFileIsWrittenForAdministratorsOnly) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "QuorlanHollwick.ini";
  WriteFileAtomically(target, "new\r\n", FileReaders::kAdministratorsOnly);
  EXPECT_EQ(ReadFileBytes(target), "new\r\n");
  WriteFileAtomically(target, "open\r\n");
#ifndef _WIN32
  ::chmod(target.c_str(), 0644);
  EXPECT_TRUE(ReadableByOthers(target));
#endif
  WriteFileAtomically(target, "ProxyPassword=x\r\n", FileReaders::kAdministratorsOnly);
  EXPECT_EQ(ReadFileBytes(target), "ProxyPassword=x\r\n");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("QuorlanHollwick.ini"));
#ifndef _WIN32
  EXPECT_FALSE(ReadableByOthers(target));
  struct stat state {};
  ASSERT_EQ(::stat(target.c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 07777, 0600u);
  // A later plain rewrite keeps what the file allows.
  WriteFileAtomically(target, "again\r\n");
  EXPECT_FALSE(ReadableByOthers(target));
#endif
}

TEST(WriteFileAtomicallyTest, FailureLeavesTheOldStateAndNoTemporaryFile) {
  test::TempDir dir;
  // Cases that fail whatever the rights of the account running the tests (root included).
  const std::filesystem::path folder_in_the_way = dir.path() / "in_the_way";
  std::filesystem::create_directories(folder_in_the_way / "content");
  const std::filesystem::path file_as_folder = dir.path() / "plain";
  WriteFileBytes(file_as_folder, "plain");
  struct Case {
    std::filesystem::path target;
    std::string message;
  };
  const Case cases[] = {
      {folder_in_the_way, kTargetIsAFolder},
      {dir.path() / "missing" / "x.ini", kNoSuchFolder},
      {file_as_folder / "x.ini", kFileAsFolder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteError(c.target, "new content"), c.message) << PathToUtf8(c.target);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_in_the_way / "content"));
  EXPECT_EQ(ReadFileBytes(file_as_folder), "plain");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("in_the_way", "plain"));
  EXPECT_THAT(FileNames(folder_in_the_way), ElementsAre("content"));
}

TEST(CopyFileAtomicallyTest, KeepsContentPermissionsAndModificationTime) {
  test::TempDir dir;
  const std::filesystem::path source = dir.path() / "source.exe";
  const std::filesystem::path target = dir.path() / "target.exe";
  const std::string content(300 * 1024 + 7, 'q');  // several read chunks
  WriteFileBytes(source, content);
  WriteFileBytes(target, "old target");
  // The copy takes the source's permissions, not the ones of the file it replaces.
  ASSERT_TRUE(SetPermissions(target, kTargetPermissions));
  ASSERT_TRUE(SetPermissions(source, kSourcePermissions));
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
  std::filesystem::last_write_time(source, old_time);
  // The file system keeps the time in its own steps; the copy has the source's as it is kept.
  const auto source_time = std::filesystem::last_write_time(source);
  ASSERT_LT(source_time - old_time, std::chrono::seconds(3));

  CopyFileAtomically(source, target);
  EXPECT_EQ(ReadFileBytes(target), content);
  EXPECT_EQ(PermissionsOf(target), kSourcePermissions);
  EXPECT_EQ(std::filesystem::last_write_time(target), source_time);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("source.exe", "target.exe"));

  // A read-only source gives a read-only copy; a new target is created.
  ASSERT_TRUE(SetPermissions(source, kReadOnly));
  const std::filesystem::path fresh = dir.path() / "fresh.exe";
  CopyFileAtomically(source, fresh);
  EXPECT_EQ(ReadFileBytes(fresh), content);
  EXPECT_EQ(PermissionsOf(fresh), kReadOnly);
  EXPECT_EQ(std::filesystem::last_write_time(fresh), source_time);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("fresh.exe", "source.exe", "target.exe"));
}

TEST(CopyFileAtomicallyTest, ReplacesTheFileOfARunningProgram) {
  test::TempDir dir;
  const std::filesystem::path running = dir.path() / "running.exe";
  test::CopyTinyProgram(dir.path(), "running.exe");
  ProcessId id{};
  {
    test::ScopedEnvironment environment;
    environment.Set(test::TinySettingFor(test::kTinySleepEnv, "running.exe"),
                    test::kTinySleepForever);
    id = StartDetached(running, {});
  }
  const std::filesystem::path replacement = dir.path() / "replacement.exe";
  WriteFileBytes(replacement, "new program");
  // Waiting until it runs is needed: the replacement must meet a file that is being executed.
  test::Eventually([] { return !FindProcessesByImageName("running.exe").empty(); });
  try {
    CopyFileAtomically(replacement, running);
  } catch (const Error& error) {
    ADD_FAILURE() << error.what();
  }
  TerminateProcess(id);
  EXPECT_EQ(ReadFileBytes(running), "new program");
  // Where the old file of the running program cannot be deleted while it runs (Windows), it
  // stays under a name that is never taken for a program (removed at the next start of the
  // system); elsewhere nothing stays.
  for (const std::string& name : FileNames(dir.path())) {
    if (name == "running.exe" || name == "replacement.exe") continue;
#ifdef _WIN32
    EXPECT_EQ(name.rfind(".running.exe.tmp-", 0), 0u) << name;
    EXPECT_FALSE(name.ends_with(".exe")) << name;
#else
    ADD_FAILURE() << "left behind: " << name;
#endif
  }
}

TEST(CopyFileAtomicallyTest, MissingSourceIsAnErrorAndTargetStays) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "target.exe";
  WriteFileBytes(target, "old target");
  try {
    CopyFileAtomically(dir.path() / "missing.exe", target);
    ADD_FAILURE() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), kNoSuchFile);
  }
  EXPECT_EQ(ReadFileBytes(target), "old target");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("target.exe"));
}

TEST(RenameWithoutReplacingTest, MovesToAFreeNameAndLeavesATakenOneAlone) {
  test::TempDir dir;
  const std::filesystem::path first = dir.path() / "first.csv";
  const std::filesystem::path second = dir.path() / "second.csv";
  const std::filesystem::path taken = dir.path() / "taken.csv";
  WriteFileBytes(first, "first");
  WriteFileBytes(second, "second");
  WriteFileBytes(taken, "taken");

  EXPECT_FALSE(RenameWithoutReplacing(first, taken));
  EXPECT_EQ(ReadFileBytes(first), "first");
  EXPECT_EQ(ReadFileBytes(taken), "taken");

  EXPECT_TRUE(RenameWithoutReplacing(first, dir.path() / "moved.csv"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "moved.csv"), "first");
  EXPECT_FALSE(RenameWithoutReplacing(second, dir.path() / "moved.csv"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("moved.csv", "second.csv", "taken.csv"));

  try {
    RenameWithoutReplacing(dir.path() / "missing.csv", dir.path() / "free.csv");
    ADD_FAILURE() << "renamed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), kNoSuchFile);
  }
}

TEST(ExclusiveWriteFileTest, AppendKeepsContentAndOtherwiseEmpties) {
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "Corvel.log";
  WriteFileBytes(log, "old line\r\n");
  {
    ExclusiveWriteFile file;
    ASSERT_EQ(file.Open(log, /*append=*/true), "");
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("appended\r\n"));
    // Written without buffering: a reader sees the line at once.
    EXPECT_EQ(ReadFileBytes(log), "old line\r\nappended\r\n");
  }
  {
    ExclusiveWriteFile file;
    ASSERT_EQ(file.Open(log, /*append=*/false), "");
    EXPECT_EQ(ReadFileBytes(log), "");
    EXPECT_TRUE(file.Write("fresh\r\n"));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("after close"));
  }
  EXPECT_EQ(ReadFileBytes(log), "fresh\r\n");
  {
    ExclusiveWriteFile file;
    ASSERT_EQ(file.Open(dir.path() / "new.log", /*append=*/true), "");
    EXPECT_TRUE(file.Write("x"));
    EXPECT_EQ(ReadFileBytes(dir.path() / "new.log"), "x");
#ifndef _WIN32
    // Logs hold server replies and script output: nothing for other users. (Windows: a new
    // file takes the access list of its folder.)
    struct stat state {};
    ASSERT_EQ(::stat((dir.path() / "new.log").c_str(), &state), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(state.st_mode & 07777, 0640u & ~mask);
#endif
  }
  ExclusiveWriteFile file;
  EXPECT_EQ(file.Open(dir.path() / "missing" / "x.log", true), kNoSuchFolder);
  EXPECT_FALSE(file.IsOpen());
}

TEST(ExclusiveWriteFileTest, SecondWriterIsRefusedAndEmptiesNothing) {
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  ExclusiveWriteFile first;
  ASSERT_EQ(first.Open(log, /*append=*/true), "");
  ASSERT_TRUE(first.Write("line of the first writer\r\n"));

  for (const bool append : {true, false}) {
    // Another process...
    EXPECT_FALSE(AnotherProcessCouldWrite(log, append)) << "append " << append;
    // ...and another open in this one are both refused.
    ExclusiveWriteFile second;
    EXPECT_EQ(second.Open(log, append), kInUse) << "append " << append;
    EXPECT_FALSE(second.IsOpen());
  }
  // The refused writers, the ones that would have emptied the file included, left it alone,
  // and readers read it while it is open.
  EXPECT_EQ(ReadFileBytes(log), "line of the first writer\r\n");

  first.Close();
  ExclusiveWriteFile third;
  EXPECT_EQ(third.Open(log, /*append=*/true), "");
}

TEST(ExclusiveWriteFileTest, ChildProcessesDoNotInheritTheFile) {
  // A program started while the log is open must not keep it open (or locked) after the
  // writer closed it: the service starts modules that outlive its log's reopening.
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  const std::string name = "lock-holder.exe";
  test::CopyTinyProgram(dir.path(), name);
  test::ScopedEnvironment environment;
  environment.Set(test::TinySettingFor(test::kTinySleepEnv, name), test::kTinySleepForever);

  ExclusiveWriteFile writer;
  ASSERT_EQ(writer.Open(log, true), "");
  const ProcessId detached = StartDetached(dir.path() / name, {});
  InheritingChild child(dir.path() / name);
#ifndef _WIN32
  // A captured run gets its standard streams and nothing else, the log included.
  const ProcessOutput output = RunAndCapture("/bin/sh", {"-c", "ls /proc/$$/fd"});
  EXPECT_EQ(output.std_out, "0\n1\n2\n");
#endif
  writer.Close();

  ExclusiveWriteFile reopened;
  EXPECT_EQ(reopened.Open(log, true), "");
  TerminateProcess(detached);
}

}  // namespace
}  // namespace quorlan::platform
