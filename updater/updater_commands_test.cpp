// The updater's commands on this system: ending processes by image name, the service
// manager, the atomic copy.
#include "updater/updater_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::HasSubstr;

// Starts copies of the tiny program that sleep until ended, and ends what is left by id.
class Sleepers {
 public:
  ~Sleepers() {
    for (auto id : ids_) platform::TerminateProcess(id);
  }
  platform::ProcessId Start(const fs::path& executable) {
    const std::string setting =
        test::TinySettingFor(test::kTinySleepEnv, executable.filename().string());
    ::setenv(setting.c_str(), test::kTinySleepForever, 1);
    const platform::ProcessId id = platform::StartDetached(executable, {});
    ::unsetenv(setting.c_str());
    ids_.push_back(id);
    return id;
  }

 private:
  std::vector<platform::ProcessId> ids_;
};

// Polls the snapshot (bounded) until the set of ids with that image name is `expected`.
bool WaitForImage(const std::string& image, std::vector<platform::ProcessId> expected) {
  std::sort(expected.begin(), expected.end());
  for (int i = 0; i < 1000; ++i) {
    auto ids = platform::FindProcessesByImageName(image);
    std::sort(ids.begin(), ids.end());
    if (ids == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string UniqueName(const char* stem) {
  return stem + std::to_string(platform::CurrentProcessId());
}

TEST(KillByImageNameTest, EndsEveryProcessOfTheImageAndSaysSoPerProcess) {
  test::TempDir root;
  const std::string image = UniqueName("UpdKill") + ".exe";
  const fs::path executable = root.path() / "modules" / "M" / image;
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, executable, "1.0.0.1");
  Sleepers sleepers;
  const auto first = sleepers.Start(executable);
  const auto second = sleepers.Start(executable);
  ASSERT_TRUE(WaitForImage(image, {first, second}));

  const std::string output = TUpdaterCommands().KillByImageName(image);
  for (auto id : {first, second}) {
    EXPECT_THAT(output, HasSubstr(StringPrintf(
                            "SUCCESS: The process \"%s\" with PID %ld has been terminated.\r\n",
                            image.c_str(), static_cast<long>(id))));
  }
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
  EXPECT_TRUE(WaitForImage(image, {}));
}

TEST(KillByImageNameTest, NoSuchProcess) {
  const std::string image = UniqueName("UpdNone") + ".exe";
  EXPECT_EQ(TUpdaterCommands().KillByImageName(image),
            "ERROR: The process \"" + image + "\" not found.\r\n");
}

TEST(KillByImageNameTest, ScopeSparesProcessesOutsideIt) {
  test::TempDir inside, outside;
  const std::string image = UniqueName("UpdScope") + ".exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, inside.path() / image, "1.0.0.1");
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, outside.path() / image, "1.0.0.1");
  Sleepers sleepers;
  const auto in_id = sleepers.Start(inside.path() / image);
  const auto out_id = sleepers.Start(outside.path() / image);
  ASSERT_TRUE(WaitForImage(image, {in_id, out_id}));

  TUpdaterCommands::Settings settings;
  settings.kill_scope = inside.path();
  TUpdaterCommands commands(settings);
  EXPECT_THAT(commands.KillByImageName(image),
              HasSubstr(StringPrintf("with PID %ld has been", static_cast<long>(in_id))));
  EXPECT_TRUE(WaitForImage(image, {out_id}));
}

TUpdaterCommands::Settings WithSystemctl(const fs::path& program) {
  TUpdaterCommands::Settings settings;
  settings.systemctl = program;
  return settings;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(systemctl_,
                   "#!/bin/sh\n"
                   "echo \"$*\" >> '" +
                       calls_.string() +
                       "'\n"
                       "echo \"standin $1\"\n"
                       "exit ${STANDIN_SYSTEMCTL_EXIT:-0}\n");
    fs::permissions(systemctl_, static_cast<fs::perms>(0755));
  }
  test::TempDir dir_;
  fs::path systemctl_ = dir_.path() / "systemctl";
  fs::path calls_ = dir_.path() / "calls.txt";
};

TEST_F(ServiceManagerTest, StopDoesNotWaitForTheJobStartDoes) {
  TUpdaterCommands commands(WithSystemctl(systemctl_));
  EXPECT_EQ(commands.StopService("QuorlanHollwick"), "standin stop\n");
  EXPECT_EQ(commands.StartService("QuorlanHollwick"), "standin start\n");
  EXPECT_EQ(ReadFileBytes(calls_), "stop --no-block QuorlanHollwick\nstart QuorlanHollwick\n");
}

TEST_F(ServiceManagerTest, FailureShowsInTheTextOnly) {
  ::setenv("STANDIN_SYSTEMCTL_EXIT", "5", 1);
  TUpdaterCommands commands(WithSystemctl(systemctl_));
  const std::string output = commands.StopService("QuorlanHollwick");
  ::unsetenv("STANDIN_SYSTEMCTL_EXIT");
  EXPECT_THAT(output, HasSubstr("standin stop\n"));
  EXPECT_THAT(output, HasSubstr("ended with exit code 5"));

  TUpdaterCommands missing(WithSystemctl(dir_.path() / "no-such-program"));
  EXPECT_THAT(missing.StartService("QuorlanHollwick"), HasSubstr("no-such-program"));
}

TEST(CopyFileTest, ReplacesTargetKeepingModeAndTime) {
  test::TempDir root;
  const fs::path source = root.path() / "modules" / "QuorlanHollwick" / "QuorlanHollwick.exe";
  const fs::path target = root.path() / "QuorlanHollwick.exe";
  WriteFileBytes(source, "new service");
  fs::permissions(source, static_cast<fs::perms>(0750));
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(source, stamp);
  WriteFileBytes(target, "old service");

  EXPECT_EQ(TUpdaterCommands().CopyFile(source.string(), target.string()), "");
  EXPECT_EQ(ReadFileBytes(target), "new service");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0750));
  EXPECT_EQ(fs::last_write_time(target), stamp);

  EXPECT_NE(TUpdaterCommands().CopyFile((root.path() / "missing.exe").string(), target.string()),
            "");
  EXPECT_EQ(ReadFileBytes(target), "new service");
}

}  // namespace
}  // namespace quorlan
