// The data root and the module-name check.
#include "common/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/app_data.h"

namespace quorlan {
namespace {

TEST(LayoutTest, DataRootFollowsTheCommonAppDataFolder) {
  const char* saved = std::getenv("PROGRAMDATA");
  const std::string restore = saved ? saved : "";
  setenv("PROGRAMDATA", "/tmp/pd", 1);
  EXPECT_EQ(GetCommonAppDataDir(), "/tmp/pd/");
  EXPECT_EQ(GetConfigIniPath(), "/tmp/pd/Quorlan/Hollwick/config/QuorlanHollwick.ini");
  setenv("PROGRAMDATA", "", 1);
  EXPECT_EQ(GetCommonAppDataDir(), "/var/lib/");
  if (saved) {
    setenv("PROGRAMDATA", restore.c_str(), 1);
  } else {
    unsetenv("PROGRAMDATA");
  }
  EXPECT_EQ(GetApplicationRoot(),
            platform::OwnExecutablePath().parent_path().string() + "/");
}

TEST(LayoutTest, SafeModuleNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"QuorlanCorvel", true}, {"a-b_C9", true},  {"", false},       {"a.b", false},
               {"..", false},           {"a b", false},    {"a/b", false},    {"a\\b", false},
               {"M\xC3\xBC", false},    {"x;rm", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeModuleName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace quorlan
