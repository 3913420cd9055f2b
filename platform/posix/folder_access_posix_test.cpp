// Linux: the modes of the data root's folders, made new and reset, whatever the umask.
#include "platform/folder_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/error.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t ModeOf(const fs::path& path) {
  struct stat state {};
  EXPECT_EQ(::lstat(path.c_str(), &state), 0) << path;
  return state.st_mode & 07777;
}

// Sets a umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(FolderAccessTest, NewFoldersGetTheirModeWhateverTheUmask) {
  struct Case {
    FolderAccess access;
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {FolderAccess::kDataRoot, 022, 0755}, {FolderAccess::kDataRoot, 077, 0755},
      {FolderAccess::kPrivate, 0, 0750},    {FolderAccess::kPrivate, 022, 0750},
      {FolderAccess::kShared, 022, 0755},   {FolderAccess::kShared, 002, 0775},
  };
  TempDir temp;
  int n = 0;
  for (const Case& c : cases) {
    Umask mask(c.umask);
    const fs::path folder = temp.path() / std::to_string(n++);
    EXPECT_TRUE(CreateFolderWithAccess(folder, c.access));
    EXPECT_EQ(ModeOf(folder), c.expected) << folder << " umask " << std::oct << c.umask;
  }
}

TEST(FolderAccessTest, AnExistingFolderIsLeftAsItIs) {
  TempDir temp;
  const fs::path folder = temp.path() / "logs";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  EXPECT_FALSE(CreateFolderWithAccess(folder, FolderAccess::kDataRoot));
  EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(FolderAccessTest, ResetTakesOthersOutOfAPrivateTreeButFollowsNoLink) {
  TempDir temp;
  const fs::path data = temp.path() / "data";
  const fs::path outside = temp.path() / "outside.csv";
  fs::create_directories(data / "Corvel" / "users");
  std::ofstream(data / "Corvel" / "users" / "users.csv") << "a";
  std::ofstream(outside) << "b";
  ::chmod(data.c_str(), 0777);
  ::chmod((data / "Corvel").c_str(), 0775);
  ::chmod((data / "Corvel" / "users" / "users.csv").c_str(), 0666);
  ::chmod(outside.c_str(), 0666);
  fs::create_symlink(outside, data / "link.csv");

  ResetFolderAccess(data, FolderAccess::kPrivate);
  EXPECT_EQ(ModeOf(data), 0750u);
  EXPECT_EQ(ModeOf(data / "Corvel"), 0750u);
  EXPECT_EQ(ModeOf(data / "Corvel" / "users" / "users.csv"), 0640u);
  EXPECT_EQ(ModeOf(outside), 0666u);  // behind a link: not ours to change
}

TEST(FolderAccessTest, ResetLeavesConfigAsTheAdminSetIt) {
  TempDir temp;
  const fs::path config = temp.path() / "config";
  fs::create_directory(config);
  ::chmod(config.c_str(), 02775);
  ResetFolderAccess(config, FolderAccess::kShared);
  EXPECT_EQ(ModeOf(config), 02775u);
}

TEST(FolderAccessTest, RestrictedProcessesMakeFilesForOwnerAndGroupOnly) {
  Umask mask(002);
  RestrictNewFilesOfThisProcess();
  const mode_t now = ::umask(0);
  ::umask(now);
  EXPECT_EQ(now, 027u);
}

}  // namespace
}  // namespace quorlan::platform
