// Linux: the modes of the data root's folders, made new and reset, whatever the umask; and
// what a link or another user's folder in the chain gets: nothing.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/error.h"
#include "platform/folder_access.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

// A user that is not root: the system's "nobody".
constexpr uid_t kOtherUser = 65534;

struct stat StateOf(const fs::path& path) {
  struct stat state {};
  EXPECT_EQ(::lstat(path.c_str(), &state), 0) << path;
  return state;
}

mode_t ModeOf(const fs::path& path) { return StateOf(path).st_mode & 07777; }

// Sets a umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Runs `body` in a child process as the user kOtherUser; returns its exit code.
template <typename Body>
int RunAsOtherUser(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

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
    const std::string name = std::to_string(n++);
    SecureOwnFolders(temp.path(), {{name, c.access}});
    EXPECT_EQ(ModeOf(temp.path() / name), c.expected) << name << " umask " << std::oct << c.umask;
  }
}

TEST(FolderAccessTest, AnExistingFolderIsKeptOrResetAsAsked) {
  TempDir temp;
  fs::create_directories(temp.path() / "Quorlan" / "Hollwick" / "logs");
  ::chmod((temp.path() / "Quorlan").c_str(), 0700);
  ::chmod((temp.path() / "Quorlan" / "Hollwick").c_str(), 0777);
  ::chmod((temp.path() / "Quorlan" / "Hollwick" / "logs").c_str(), 0777);
  SecureOwnFolders(temp.path(),
                   {{"Quorlan", FolderAccess::kDataRoot},
                    {"Hollwick", FolderAccess::kDataRoot, ExistingFolder::kResetFolder},
                    {"logs", FolderAccess::kPrivate}});
  EXPECT_EQ(ModeOf(temp.path() / "Quorlan"), 0700u);
  EXPECT_EQ(ModeOf(temp.path() / "Quorlan" / "Hollwick"), 0755u);
  EXPECT_EQ(ModeOf(temp.path() / "Quorlan" / "Hollwick" / "logs"), 0777u);
}

TEST(FolderAccessTest, ResetTakesOthersOutOfAPrivateTreeButFollowsNoLink) {
  TempDir temp;
  const fs::path data = temp.path() / "data";
  const fs::path outside = temp.path() / "outside.csv";
  const fs::path outside_folder = temp.path() / "outside";
  fs::create_directories(data / "Corvel" / "users");
  fs::create_directories(outside_folder);
  std::ofstream(data / "Corvel" / "users" / "users.csv") << "a";
  std::ofstream(outside) << "b";
  ::chmod(data.c_str(), 0777);
  ::chmod((data / "Corvel").c_str(), 0775);
  ::chmod((data / "Corvel" / "users" / "users.csv").c_str(), 0666);
  ::chmod(outside.c_str(), 0666);
  ::chmod(outside_folder.c_str(), 0777);
  fs::create_symlink(outside, data / "link.csv");
  fs::create_symlink(outside_folder, data / "Corvel" / "linked-folder");

  SecureOwnFolders(temp.path(), {{"data", FolderAccess::kPrivate, ExistingFolder::kResetTree}});
  EXPECT_EQ(ModeOf(data), 0750u);
  EXPECT_EQ(ModeOf(data / "Corvel"), 0750u);
  EXPECT_EQ(ModeOf(data / "Corvel" / "users" / "users.csv"), 0640u);
  // Behind a link: not ours to change.
  EXPECT_EQ(ModeOf(outside), 0666u);
  EXPECT_EQ(ModeOf(outside_folder), 0777u);
}

TEST(FolderAccessTest, ResetLeavesConfigAsTheAdminSetIt) {
  TempDir temp;
  const fs::path config = temp.path() / "config";
  fs::create_directory(config);
  ::chmod(config.c_str(), 02775);
  SecureOwnFolders(temp.path(), {{"config", FolderAccess::kShared, ExistingFolder::kResetTree}});
  EXPECT_EQ(ModeOf(config), 02775u);
}

// A link where a folder of the chain belongs, or a folder another user owns, is refused at
// whichever level it is, and what it leads to keeps its owner, mode and contents, also when
// the chain was to be reset.
TEST(FolderAccessTest, ALinkOrAnotherUsersFolderInTheChainIsRefusedAndLeftAsItIs) {
  const bool root = ::geteuid() == 0;
  struct Case {
    int level;
    bool link;  // else: a folder of another user
  } cases[] = {{0, true}, {1, true}, {2, true}, {0, false}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    if (!c.link && !root) continue;  // only root can give a folder to another user
    for (const ExistingFolder existing : {ExistingFolder::kKeep, ExistingFolder::kResetTree}) {
      TempDir temp;
      const std::vector<std::string> names = {"Quorlan", "Hollwick", "logs"};
      fs::path place = temp.path();
      for (int level = 0; level < c.level; ++level) {
        place /= names[level];
        fs::create_directory(place);
      }
      place /= names[c.level];
      const fs::path target = temp.path() / "target";
      fs::create_directory(target);
      std::ofstream(target / "file") << "theirs";
      ::chmod(target.c_str(), 0777);
      ::chmod((target / "file").c_str(), 0666);
      if (c.link) {
        fs::create_symlink(target, place);
      } else {
        fs::rename(target, place);
        ASSERT_EQ(::chown(place.c_str(), kOtherUser, kOtherUser), 0);
      }
      const fs::path seen = c.link ? target : place;
      const struct stat before = StateOf(seen);

      std::string message;
      try {
        SecureOwnFolders(temp.path(), {{"Quorlan", FolderAccess::kDataRoot, existing},
                                       {"Hollwick", FolderAccess::kDataRoot, existing},
                                       {"logs", FolderAccess::kPrivate, existing}});
      } catch (const Error& error) {
        message = error.what();
      }
      const std::string what = "level " + std::to_string(c.level) + (c.link ? " link" : " owner");
      EXPECT_THAT(message, HasSubstr(place.string())) << what;
      EXPECT_THAT(message, HasSubstr(c.link ? "is a symbolic link" : "not to root")) << what;
      EXPECT_EQ(StateOf(seen).st_mode, before.st_mode) << what;
      EXPECT_EQ(StateOf(seen).st_uid, before.st_uid) << what;
      EXPECT_EQ(ModeOf(seen / "file"), 0666u) << what;
      EXPECT_EQ(fs::directory_iterator(seen)->path().filename(), "file") << what;
      EXPECT_FALSE(fs::exists(seen / "Hollwick")) << what;
      EXPECT_FALSE(fs::exists(seen / "logs")) << what;
    }
  }
}

// Where every user may make folders (as below C:\ProgramData), a program of a user without
// administrative rights makes none of the suite's; in a folder of its own it may.
TEST(FolderAccessTest, AProgramOfAnotherUserMakesNoFolderOutsideItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
  TempDir temp;
  const fs::path shared = temp.path() / "shared";
  const fs::path own = temp.path() / "own";
  fs::create_directories(shared);
  fs::create_directories(own);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(shared.c_str(), 01777);
  ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherUser), 0);
  const auto make_in = [](const fs::path& folder) {
    return [folder] {
      try {
        SecureOwnFolders(
            folder, {{"Quorlan", FolderAccess::kDataRoot}, {"Hollwick", FolderAccess::kDataRoot}});
        return 0;
      } catch (const Error& error) {
        return std::string(error.what()).find("only root makes it") != std::string::npos ? 1 : 2;
      }
    };
  };
  EXPECT_EQ(RunAsOtherUser(make_in(shared)), 1);
  EXPECT_FALSE(fs::exists(shared / "Quorlan"));
  EXPECT_EQ(RunAsOtherUser(make_in(own)), 0);
  EXPECT_TRUE(fs::is_directory(own / "Quorlan" / "Hollwick"));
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
