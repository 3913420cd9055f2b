// Tests of the shared data folder and of the running program's path, on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/app_data.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

// The all-users data folder as the system records it for every account, read without the
// shell: the profile list's "ProgramData" value (its variables expanded by the call).
std::filesystem::path ProgramDataFromRegistry() {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value;
  const LSTATUS status = RegGetValueW(
      HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
      L"ProgramData", RRF_RT_REG_SZ, nullptr, value, &size);
  EXPECT_EQ(status, ERROR_SUCCESS);
  return std::filesystem::path(value);
}

TEST(CommonAppDataDirTest, IsTheMachinesProgramDataFolder) {
  const std::optional<std::filesystem::path> folder = CommonAppDataDir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute()) << PathToUtf8(*folder);
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << PathToUtf8(*folder);
  EXPECT_TRUE(std::filesystem::equivalent(*folder, ProgramDataFromRegistry()))
      << PathToUtf8(*folder);
}

TEST(OwnExecutablePathTest, IsThisTestProgram) {
  const std::filesystem::path path = OwnExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "platform_tests.exe");
  wchar_t buffer[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 0u);
  EXPECT_TRUE(std::filesystem::equivalent(path, std::filesystem::path(buffer)));
}

TEST(OwnExecutablePathTest, StaysTheSameAfterTheFileWasReplaced) {
  // An update moves a running executable aside and puts a new one under its name; the
  // running program must still find its installation folder from its own path. The folder's
  // name holds characters outside any ANSI code page.
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / L"Programme \u00e4\u0436\u4e2d";
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "QuorlanHollwick.exe";
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, program);
  const std::filesystem::path started = dir.path() / "started";
  const std::filesystem::path replaced = dir.path() / "replaced";
  test::ScopedEnvironment environment;
  environment.Set(test::kTinyRecordEnv, PathToUtf8(started));
  environment.Set(test::kTinyWaitForEnv, PathToUtf8(replaced));
  environment.Set(test::kTinyShowPathEnv, "1");
  environment.Set(test::kTinyStdoutEnv, "started");

  ProcessOutput output;
  std::thread run([&] {
    try {
      output = RunAndCapture(program, {});
    } catch (const std::exception& error) {
      output.std_out = error.what();
      std::ofstream(started).put('x');
    }
  });
  while (!std::filesystem::exists(started)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A running program's file may be renamed, not deleted or overwritten.
  std::filesystem::rename(program, folder / "QuorlanHollwick.old");
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, program);
  std::ofstream(replaced).put('x');
  run.join();
  EXPECT_EQ(output.std_out, "started\n" + PathToUtf8(program) + "\n");
}

}  // namespace
}  // namespace quorlan::platform
