// Linux: tests of the shared data folder (the running program's path: app_data_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/app_data.h"
#include "tests/support/environment.h"

namespace quorlan::platform {
namespace {

using test::ScopedEnv;

// Sets PROGRAMDATA to each case in turn and checks CommonAppDataDir: an unset or empty variable
// gives /var/lib, and a set path comes back unchanged, spaces and trailing slash included.
TEST(CommonAppDataDirTest, ProgramDataWhenSetElseVarLib) {
  struct Case {
    // nullopt stands for an unset variable, a separate case from one set to nothing.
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

}  // namespace
}  // namespace quorlan::platform
