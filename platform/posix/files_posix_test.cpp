// Tests of atomic file replacement and of the exclusively locked log file, on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "base/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat state {};
  EXPECT_EQ(::stat(path.c_str(), &state), 0);
  return state.st_mode & 07777;
}

// Runs `body` in a forked child and returns its exit code; for what must happen in another
// process (another lock owner) or under limits this process must not keep.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WriteFileAtomicallyTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "QuorlanHollwick.ini";
  WriteFileAtomically(target, "first\r\n");
  EXPECT_EQ(ReadFileBytes(target), "first\r\n");
  WriteFileAtomically(target, std::string("second\0with zero", 16));
  EXPECT_EQ(ReadFileBytes(target), std::string("second\0with zero", 16));
  WriteFileAtomically(target, "");
  EXPECT_EQ(ReadFileBytes(target), "");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("QuorlanHollwick.ini"));
}

TEST(WriteFileAtomicallyTest, RewrittenFileKeepsItsPermissions) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "Corvel.ini";
  WriteFileBytes(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  WriteFileAtomically(target, "new");
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);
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
      {folder_in_the_way, "Is a directory"},
      {dir.path() / "missing" / "x.ini", "No such file or directory"},
      {file_as_folder / "x.ini", "Not a directory"},
  };
  for (const Case& c : cases) {
    try {
      WriteFileAtomically(c.target, "new content");
      ADD_FAILURE() << c.target << " was written";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.target;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_in_the_way / "content"));
  EXPECT_EQ(ReadFileBytes(file_as_folder), "plain");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("in_the_way", "plain"));
  EXPECT_THAT(FileNames(folder_in_the_way), ElementsAre("content"));
}

TEST(WriteFileAtomicallyTest, WriteFailingHalfWayLeavesTheOldFile) {
  // A file-size limit makes the write itself fail part of the way through, as a full disk
  // would; it holds for root too. The limit is set in a child so this process keeps none.
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "QuorlanHollwick.ini";
  WriteFileBytes(target, "[Modules]\r\nQuorlanCorvel=1\r\n");
  const int result = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteFileAtomically(target, std::string(100000, 'x'));
      return 1;
    } catch (const Error& error) {
      return std::string(error.what()) == "File too large" ? 0 : 2;
    }
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(target), "[Modules]\r\nQuorlanCorvel=1\r\n");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("QuorlanHollwick.ini"));
}

TEST(CopyFileAtomicallyTest, KeepsContentModeAndModificationTime) {
  test::TempDir dir;
  const std::filesystem::path source = dir.path() / "source.exe";
  const std::filesystem::path target = dir.path() / "target.exe";
  const std::string content(300 * 1024 + 7, 'q');  // several read chunks
  WriteFileBytes(source, content);
  ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
  std::filesystem::last_write_time(source, old_time);
  WriteFileBytes(target, "old target");

  CopyFileAtomically(source, target);
  EXPECT_EQ(ReadFileBytes(target), content);
  EXPECT_EQ(ModeOf(target), 0751u);
  EXPECT_EQ(std::filesystem::last_write_time(target), old_time);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("source.exe", "target.exe"));
}

TEST(CopyFileAtomicallyTest, ReplacesTheFileOfARunningProgram) {
  test::TempDir dir;
  const std::filesystem::path running = dir.path() / "running.exe";
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, running);
  const std::string sleep_name = test::TinySettingFor(test::kTinySleepEnv, "running.exe");
  ::setenv(sleep_name.c_str(), test::kTinySleepForever, 1);
  const ProcessId id = StartDetached(running, {});
  ::unsetenv(sleep_name.c_str());
  const std::filesystem::path replacement = dir.path() / "replacement.exe";
  WriteFileBytes(replacement, "new program");
  // Waiting until it runs is needed: the replacement must meet a file that is being executed.
  for (int i = 0; i < 1000 && FindProcessesByImageName("running.exe").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  try {
    CopyFileAtomically(replacement, running);
  } catch (const Error& error) {
    ADD_FAILURE() << error.what();
  }
  TerminateProcess(id);
  EXPECT_EQ(ReadFileBytes(running), "new program");
}

TEST(CopyFileAtomicallyTest, MissingSourceIsAnErrorAndTargetStays) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "target.exe";
  WriteFileBytes(target, "old target");
  try {
    CopyFileAtomically(dir.path() / "missing.exe", target);
    ADD_FAILURE() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "No such file or directory");
  }
  EXPECT_EQ(ReadFileBytes(target), "old target");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("target.exe"));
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
    EXPECT_EQ(
        // Logs hold server replies and script output: nothing for other users.
        ModeOf(dir.path() / "new.log"), 0640u & ~[] {
          const mode_t mask = ::umask(0);
          ::umask(mask);
          return mask;
        }());
  }
  ExclusiveWriteFile file;
  EXPECT_EQ(file.Open(dir.path() / "missing" / "x.log", true), "No such file or directory");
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
    const int child_result = InChild([&] {
      ExclusiveWriteFile second;
      return second.Open(log, append) == "The file is in use by another process" && !second.IsOpen()
                 ? 0
                 : 1;
    });
    EXPECT_EQ(child_result, 0) << "append " << append;
    // ...and another open in this one are both refused.
    ExclusiveWriteFile second;
    EXPECT_EQ(second.Open(log, append), "The file is in use by another process");
    EXPECT_FALSE(second.IsOpen());
  }
  // The refused writer that would have emptied the file left it alone.
  EXPECT_EQ(ReadFileBytes(log), "line of the first writer\r\n");

  first.Close();
  ExclusiveWriteFile third;
  EXPECT_EQ(third.Open(log, /*append=*/true), "");
}

TEST(ExclusiveWriteFileTest, ChildProcessesDoNotInheritTheLock) {
  // A program started while the log is open must not keep it locked after the writer closed
  // it: the service starts modules that outlive its log's reopening.
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  const std::string name = "lock-holder.exe";
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, dir.path() / name);
  const std::string sleep_name = test::TinySettingFor(test::kTinySleepEnv, name);
  ::setenv(sleep_name.c_str(), test::kTinySleepForever, 1);

  ExclusiveWriteFile writer;
  ASSERT_EQ(writer.Open(log, true), "");
  const ProcessId detached = StartDetached(dir.path() / name, {});
  const ProcessOutput output = RunAndCapture("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ::unsetenv(sleep_name.c_str());
  writer.Close();

  ExclusiveWriteFile reopened;
  EXPECT_EQ(reopened.Open(log, true), "");
  EXPECT_EQ(output.std_out, "0\n1\n2\n");
  TerminateProcess(detached);
}

}  // namespace
}  // namespace quorlan::platform
