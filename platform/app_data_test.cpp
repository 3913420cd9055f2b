// Tests of the running program's path, on both systems.
#include "platform/app_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorlan::platform {
namespace {

#ifdef _WIN32
constexpr char kThisProgram[] = "platform_tests.exe";

// The running program's file as the system names it.
std::filesystem::path SystemsNameOfThisProgram() {
  wchar_t buffer[MAX_PATH] = {};
  EXPECT_NE(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 0u);
  return std::filesystem::path(buffer);
}

// An update moves the running file aside (it may be renamed, not deleted or overwritten)
// and puts the new one under its name.
void ReplaceRunningProgram(const std::filesystem::path& program,
                           const std::filesystem::path& replacement) {
  std::filesystem::rename(program, program.parent_path() / "QuorlanHollwick.old");
  std::filesystem::copy_file(replacement, program);
}
#else
constexpr char kThisProgram[] = "platform_tests";

std::filesystem::path SystemsNameOfThisProgram() { return "/proc/self/exe"; }

// An update renames the new file over the running one.
void ReplaceRunningProgram(const std::filesystem::path& program,
                           const std::filesystem::path& replacement) {
  const std::filesystem::path fresh = program.parent_path() / "new.exe";
  std::filesystem::copy_file(replacement, fresh);
  std::filesystem::rename(fresh, program);
}
#endif

TEST(OwnExecutablePathTest, IsThisTestProgram) {
  const std::filesystem::path path = OwnExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), kThisProgram);
  EXPECT_TRUE(std::filesystem::equivalent(path, SystemsNameOfThisProgram()));
}

TEST(OwnExecutablePathTest, StaysTheSameAfterTheFileWasReplaced) {
  // The running program must still find its installation folder from its own path after an
  // update replaced its file. The folder's name holds characters outside any ANSI code page.
  test::TempDir dir;
  const std::filesystem::path folder =
      dir.path() / PathFromUtf8("Programme \xc3\xa4\xd0\xb6\xe4\xb8\xad");
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "QuorlanHollwick.exe";
  const std::filesystem::path tiny = PathFromUtf8(QUORLAN_TINY_PROGRAM);
  std::filesystem::copy_file(tiny, program);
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
  ReplaceRunningProgram(program, tiny);
  std::ofstream(replaced).put('x');
  run.join();
  EXPECT_EQ(output.std_out, "started\n" + PathToUtf8(program) + "\n");
}

}  // namespace
}  // namespace quorlan::platform
