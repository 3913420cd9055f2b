// The data root below a folder where any user may make folders and links: the real programs,
// started as root and as another user, never write through a link or into another user's
// folder, and a user's program makes none of the suite's folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uid_t kOtherUser = 65534;  // the system's "nobody"

struct Outcome {
  int exit_code;
  std::string output;  // standard output and error
};

// Runs `program` with PROGRAMDATA=`program_data`, as root or as the other user.
Outcome RunProgram(const fs::path& program_data, const std::string& program,
                   const std::vector<std::string>& arguments, bool as_other_user = false) {
  std::vector<std::string> line;
  if (as_other_user) {
    line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUser),
            "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
  }
  for (const std::string& part :
       {std::string("/usr/bin/env"), "PROGRAMDATA=" + program_data.string(), std::string("/bin/sh"),
        std::string("-c"), std::string("exec \"$0\" \"$@\" 2>&1"), program}) {
    line.push_back(part);
  }
  line.insert(line.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> rest(line.begin() + 1, line.end());
  const platform::ProcessOutput result =
      platform::RunAndCapture(line.front(), rest, std::chrono::seconds(60));
  return {result.exit_code, result.std_out};
}

// What a folder that is not ours holds and allows, to compare before and after.
struct Snapshot {
  mode_t mode;
  uid_t owner;
  std::vector<std::string> names;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const fs::path& folder) {
  struct stat state {};
  ::stat(folder.c_str(), &state);
  Snapshot snapshot{state.st_mode, state.st_uid, {}};
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat file {};
    ::lstat(entry.path().c_str(), &file);
    snapshot.names.push_back(entry.path().filename().string() + ":" + std::to_string(file.st_mode) +
                             ":" + std::to_string(file.st_uid));
  }
  return snapshot;
}

class DataRootTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the service runs";
    // Like C:\ProgramData: every user may make folders in it.
    program_data_ = temp_.path() / "ProgramData";
    fs::create_directories(program_data_);
    ::chmod(temp_.path().c_str(), 0755);
    ::chmod(program_data_.c_str(), 01777);
    data_root_ = program_data_ / "Quorlan" / "Hollwick";
    target_ = temp_.path() / "target";
    fs::create_directories(target_);
    std::ofstream(target_ / "keep.txt") << "theirs";
    ::chmod(target_.c_str(), 0777);
    ::chmod((target_ / "keep.txt").c_str(), 0666);
  }

  test::TempDir temp_;
  fs::path program_data_, data_root_, target_;
};

// A link in the place of logs, data or config: the installer's protection, a service start
// and an export refuse it and name it; the link's target keeps its mode, owner and files.
TEST_F(DataRootTrustTest, ALinkInThePlaceOfAFolderIsRefusedByEveryProgramAndItsTargetKept) {
  for (const char* linked : {"logs", "data", "config"}) {
    fs::remove_all(program_data_ / "Quorlan");
    fs::create_directories(data_root_);
    for (const char* name : {"logs", "data", "config"}) {
      if (std::string(name) != linked) fs::create_directories(data_root_ / name);
    }
    fs::create_symlink(target_, data_root_ / linked);
    const Snapshot before = Take(target_);

    const Outcome protect =
        RunProgram(program_data_, QUORLAN_SERVICE_PROGRAM, {"--protect-data-root"});
    EXPECT_EQ(protect.exit_code, 1) << linked << ": " << protect.output;
    EXPECT_THAT(protect.output, HasSubstr("is a symbolic link")) << linked;
    EXPECT_EQ(Take(target_), before) << linked;

    if (std::string(linked) == "logs") {
      const Outcome run = RunProgram(program_data_, QUORLAN_SERVICE_PROGRAM, {"--run"});
      EXPECT_EQ(run.exit_code, 1) << run.output;
      EXPECT_THAT(run.output, HasSubstr("is a symbolic link"));
      EXPECT_EQ(Take(target_), before) << linked;
    }
    if (std::string(linked) == "data") {
      const Outcome exported = RunProgram(program_data_, QUORLAN_AGENT_PROGRAM,
                                          {"--export", "users", "-SearchScope", "DC=acme,DC=test"});
      EXPECT_EQ(exported.exit_code, 1) << exported.output;
      EXPECT_THAT(exported.output, HasSubstr("is a symbolic link"));
      EXPECT_EQ(Take(target_), before) << linked;
    }
  }
}

// A data root (or the folder above it) that another user made before the installation is
// not taken over: the protection is refused and the folder keeps its owner and mode.
TEST_F(DataRootTrustTest, AFolderAnotherUserMadeIsRefusedAndLeftAsItIs) {
  for (const fs::path& theirs : {program_data_ / "Quorlan", data_root_}) {
    fs::remove_all(program_data_ / "Quorlan");
    fs::create_directories(data_root_ / "logs");
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(theirs.c_str(), 0777);
    const Snapshot before = Take(theirs);
    const Outcome protect =
        RunProgram(program_data_, QUORLAN_SERVICE_PROGRAM, {"--protect-data-root"});
    EXPECT_EQ(protect.exit_code, 1) << theirs << ": " << protect.output;
    EXPECT_THAT(protect.output, HasSubstr("not to root")) << theirs;
    EXPECT_EQ(Take(theirs), before) << theirs;
  }
}

// Any start of the service program by a user without administrative rights, with any
// switch, makes nothing below the machine's folder.
TEST_F(DataRootTrustTest, TheServiceProgramStartedByAnotherUserMakesNothing) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"--wrong"}, {"-h"}, {"--protect-data-root"}, {"--install"}}) {
    const Outcome outcome =
        RunProgram(program_data_, QUORLAN_SERVICE_PROGRAM, arguments, /*as_other_user=*/true);
    EXPECT_TRUE(fs::is_empty(program_data_))
        << (arguments.empty() ? "" : arguments[0]) << ": " << outcome.output;
  }
}

}  // namespace
}  // namespace quorlan
