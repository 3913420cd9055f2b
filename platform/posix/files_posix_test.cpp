// Linux: what atomic replacement keeps of a file and how it fails half-way (the contract of
// the file operations: files_test.cpp).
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

TEST(WriteFileAtomicallyTest, RewrittenFileKeepsItsPermissions) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "Corvel.ini";
  WriteFileBytes(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  WriteFileAtomically(target, "new");
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);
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

}  // namespace
}  // namespace quorlan::platform
