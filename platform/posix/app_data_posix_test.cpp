// Linux: tests of the shared data folder (the running program's path: app_data_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/app_data.h"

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

}  // namespace
}  // namespace quorlan::platform
