// The updater's commands on this system: ending processes by image name, the service
// manager, the atomic copy.
#include "updater/updater_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updater/confined_commands.h"
#include "tests/support/updater/updater_test_support.h"
#include "tests/support/versioned_copy.h"

#ifdef _WIN32
#include "platform/service_host.h"
#include "tests/support/service_probe_win.h"
// <windows.h> makes macros of two of the commands' names.
#undef StartService
#undef CopyFile
#endif

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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
  test::Sleepers sleepers;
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

TEST(KillByImageNameTest, SnapshotThatFailsShowsInTheTextOnly) {
  for (const bool scoped : {false, true}) {
    std::optional<fs::path> scope;
    if (scoped) scope = std::filesystem::current_path();
    EXPECT_EQ(test::ConfinedCommands({}, scope, "Cannot list the processes")
                  .KillByImageName("QuorlanHollwick.exe"),
              "ERROR: Cannot list the processes\r\n");
  }
}

TEST(KillByImageNameTest, ScopeSparesProcessesOutsideIt) {
  test::TempDir inside, outside;
  const std::string image = UniqueName("UpdScope") + ".exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, inside.path() / image, "1.0.0.1");
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, outside.path() / image, "1.0.0.1");
  test::Sleepers sleepers;
  const auto in_id = sleepers.Start(inside.path() / image);
  const auto out_id = sleepers.Start(outside.path() / image);
  ASSERT_TRUE(WaitForImage(image, {in_id, out_id}));

  test::ConfinedCommands commands({}, inside.path());
  EXPECT_THAT(commands.KillByImageName(image),
              HasSubstr(StringPrintf("with PID %ld has been", static_cast<long>(in_id))));
  EXPECT_TRUE(WaitForImage(image, {out_id}));
}

// What the system's own tool is asked for a stop and a start of the service.
#ifdef _WIN32
const std::vector<std::string> kStopArguments = {"stop", "QuorlanHollwick"};
#else
// The stop must not wait: the updater asking for it is a child of the service.
const std::vector<std::string> kStopArguments = {"stop", "--no-block", "QuorlanHollwick"};
#endif
const std::vector<std::string> kStartArguments = {"start", "QuorlanHollwick"};

// The service manager's tool is a copy of the tiny program.
class ServiceManagerTest : public ::testing::Test {
 protected:
  static TUpdaterCommands Commands(const fs::path& program) {
    TUpdaterCommands::Settings settings;
    settings.service_manager = program;
    return TUpdaterCommands(settings);
  }
  static std::string Said(const std::vector<std::string>& arguments) {
    return test::ServiceManagerStandIn::Said(arguments);
  }

  test::TempDir dir_;
  test::ServiceManagerStandIn tool_{dir_.path()};
};

TEST_F(ServiceManagerTest, StopAndStartRunTheSystemsToolWithItsArguments) {
  TUpdaterCommands commands = Commands(tool_.program());
  const ServiceCommandResult stop = commands.StopService("QuorlanHollwick");
  const ServiceCommandResult start = commands.StartService("QuorlanHollwick");
  EXPECT_EQ(test::WithoutCr(stop.output), Said(kStopArguments));
  EXPECT_EQ(test::WithoutCr(start.output), Said(kStartArguments));
  EXPECT_EQ(stop.failure, "");
  EXPECT_EQ(start.failure, "");
  EXPECT_THAT(tool_.Calls(), ElementsAre(kStopArguments, kStartArguments));
}

// The output stays the command's own; the failure comes apart from it.
TEST_F(ServiceManagerTest, FailureComesApartFromTheOutput) {
  {
    test::ScopedEnvironment failing;
    failing.Set(test::TinySettingFor(test::kTinyExitEnv, "service-manager.exe"), "5");
    const ServiceCommandResult stop = Commands(tool_.program()).StopService("QuorlanHollwick");
    EXPECT_EQ(test::WithoutCr(stop.output), Said(kStopArguments));
    EXPECT_THAT(stop.failure, HasSubstr("ended with exit code 5"));
  }
  const ServiceCommandResult missing =
      Commands(dir_.path() / "no-such-program.exe").StartService("QuorlanHollwick");
  EXPECT_EQ(missing.output, "");
  EXPECT_THAT(missing.failure, HasSubstr("no-such-program"));
}

TEST(CopyFileTest, ReplacesTargetKeepingModeAndTime) {
  test::TempDir root;
  const fs::path source = root.path() / "modules" / "QuorlanHollwick" / "QuorlanHollwick.exe";
  const fs::path target = root.path() / "QuorlanHollwick.exe";
  WriteFileBytes(source, "new service");
#ifndef _WIN32
  fs::permissions(source, static_cast<fs::perms>(0750));  // Windows files have no mode bits
#endif
  fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(48));
  // As the file system keeps it (Windows' C library sets whole seconds).
  const auto stamp = fs::last_write_time(source);
  WriteFileBytes(target, "old service");

  EXPECT_EQ(TUpdaterCommands().CopyFile(platform::PathToUtf8(source), platform::PathToUtf8(target)),
            "");
  EXPECT_EQ(ReadFileBytes(target), "new service");
#ifndef _WIN32
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0750));
#endif
  EXPECT_EQ(fs::last_write_time(target), stamp);

  EXPECT_NE(TUpdaterCommands().CopyFile(platform::PathToUtf8(root.path() / "missing.exe"),
                                        platform::PathToUtf8(target)),
            "");
  EXPECT_EQ(ReadFileBytes(target), "new service");
}

#ifdef _WIN32
// The service's own update on the real service manager: the service's stop waits for its
// worker, which waits for the updater, so the stop request must return while the service is
// still stopping; the forced end by image name then finishes it and the start brings it back.
TEST(ServiceSequenceWindows, StopRequestReturnsAtOnceAndTheForcedEndFinishesASlowStop) {
  test::TempDir dir;
  const std::string name = test::UniqueServiceName("QuorlanSlowStop");
  // An image name of its own, so the forced end touches nothing else.
  const std::string image = name + ".exe";
  const fs::path program = dir.path() / image;
  fs::copy_file(platform::PathFromUtf8(QUORLAN_RECORDING_SERVICE), program);
  const fs::path record = dir.path() / "record.txt";
  platform::ServiceDefinition definition;
  definition.name = name;
  definition.display_name = name;
  definition.program = program;
  // Its stop takes ten minutes, as one waiting for a long updater run would.
  definition.arguments = {"--run", platform::PathToUtf8(record), "600"};
  test::ServiceProbe probe(name);
  platform::InstallService(definition, {});
  ASSERT_TRUE(probe.Start());
  ASSERT_TRUE(probe.Reaches(SERVICE_RUNNING));

  test::ConfinedCommands commands({}, dir.path());
  const auto before = std::chrono::steady_clock::now();
  const ServiceCommandResult stop = commands.StopService(name);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)) << stop.output;
  EXPECT_EQ(stop.failure, "") << stop.output;
  EXPECT_EQ(probe.Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));

  EXPECT_THAT(commands.KillByImageName(image), HasSubstr("SUCCESS: The process \"" + image));
  // Windows then reports the service stopped; Wine's service manager leaves it at stop
  // pending. A start works on both once the process is gone.
  EXPECT_TRUE(WaitForImage(image, {}));

  const ServiceCommandResult start = commands.StartService(name);
  EXPECT_EQ(start.failure, "") << start.output;
  EXPECT_TRUE(probe.Reaches(SERVICE_RUNNING));
  EXPECT_TRUE(test::Eventually([&] { return ReadFileBytes(record) == "Start\nStop\nStart\n"; }))
      << ReadFileBytes(record);
}
#endif

}  // namespace
}  // namespace quorlan
