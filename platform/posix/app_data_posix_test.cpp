// Tests of the shared data folder and of the running program's path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/app_data.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

// Sets (or with nullopt removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(CommonAppDataDirTest, ProgramDataWhenSetElseVarLib) {
  struct Case {
    std::optional<std::string> program_data;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {std::nullopt, "/var/lib"},
      {"", "/var/lib"},
      {"/tmp/quorlan data", "/tmp/quorlan data"},
      {"/srv/programdata/", "/srv/programdata/"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("PROGRAMDATA", c.program_data);
    EXPECT_EQ(CommonAppDataDir(), c.expected) << c.program_data.value_or("(unset)");
  }
}

TEST(OwnExecutablePathTest, IsThisTestProgram) {
  const std::filesystem::path path = OwnExecutablePath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(OwnExecutablePathTest, StaysTheSameAfterTheFileWasReplaced) {
  // An update renames a new executable over a running one; the running program must still
  // find its installation folder from its own path.
  test::TempDir dir;
  const std::filesystem::path program = dir.path() / "QuorlanHollwick.exe";
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, program);
  const std::filesystem::path started = dir.path() / "started";
  const std::filesystem::path replaced = dir.path() / "replaced";
  ScopedEnv record(test::kTinyRecordEnv, started.string());
  ScopedEnv wait(test::kTinyWaitForEnv, replaced.string());
  ScopedEnv show(test::kTinyShowPathEnv, "1");
  ScopedEnv text(test::kTinyStdoutEnv, "started");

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
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, dir.path() / "new.exe");
  std::filesystem::rename(dir.path() / "new.exe", program);
  std::ofstream(replaced).put('x');
  run.join();
  EXPECT_EQ(output.std_out, "started\n" + program.string() + "\n");
}

}  // namespace
}  // namespace quorlan::platform
