// Version text splitting and comparison.
#include "common/version_compare.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "common/event_log.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

TEST(SplitVersionTest, SplitsLikeDelimitedText) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"1.0.1.22", {"1", "0", "1", "22"}},
      {"1 2\t3", {"1", "2", "3"}},
      {"\"1\".\"2\"", {"1", "2"}},
      {"1..2", {"1", "", "2"}},
      {"1.", {"1", ""}},
      {" 1 . 2 ", {"1", "2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitVersion(c.text), c.parts) << "'" << c.text << "'";
}

class IsNewerVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.SetFileName(dir_.Sub("v.log"));
    log_.AppendContent = true;
  }
  test::TempDir dir_;
  TEventLog log_;
};

TEST_F(IsNewerVersionTest, ComparesPartByPartOverTheOldPositions) {
  struct Case {
    const char* old_version;
    const char* new_version;
    bool newer;
  } cases[] = {
      {"1.0.1.22", "1.0.1.22", false},
      {"1.0.1.9", "1.0.1.10", true},
      {"1.2.0.0", "1.1.9.9", false},
      {"1.0.1.22", "1.0.1.22.5", false},
      {"0.0.0.0", "0.0.0.1", true},
      {"0.0.0.0", "1.0", true},
      {"", "", false},
      {"", "2.0", false},
      {"1.0", "$10.0", true},
      {"1.2.x", "1.3.y", true},  // decided before the bad part
      {"1.0", "1.0.x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.old_version, c.new_version, log_), c.newer)
        << c.old_version << " -> " << c.new_version;
  }
}

TEST_F(IsNewerVersionTest, FailsWithTheDescribedErrors) {
  struct Case {
    const char* old_version;
    const char* new_version;
    const char* message;
  } cases[] = {
      {"1.0.1.22", "1.0.1", "List index (3) out of bounds"},
      {"1.0.1.22", "", "List index (0) out of bounds"},
      {"1.0", "1.a", "\"a\" is an invalid integer"},
      {"1.b", "1.0", "\"b\" is an invalid integer"},
      {"1.0", "1..", "\"\" is an invalid integer"},
      {"1.0", "1.2147483648", "\"2147483648\" is an invalid integer"},
  };
  for (const auto& c : cases) {
    try {
      IsNewerVersion(c.old_version, c.new_version, log_);
      ADD_FAILURE() << "no error for " << c.old_version << " -> " << c.new_version;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(IsNewerVersionTest, LogsBothVersionsFirst) {
  EXPECT_THROW(IsNewerVersion("1.0", "", log_), Error);
  const std::string content = test::ReadFileBytes(dir_.Sub("v.log"));
  EXPECT_NE(content.find("] Alte Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(content.find("] Neue Version: \r\n"), std::string::npos);
  EXPECT_LT(content.find("Alte Version"), content.find("Neue Version"));
}

}  // namespace
}  // namespace quorlan
