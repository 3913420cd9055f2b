// The data root and the module-name check.
#include "common/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/text.h"
#include "platform/app_data.h"
#include "platform/path_text.h"
#include "tests/support/environment.h"

namespace quorlan {
namespace {

#ifndef _WIN32
TEST(LayoutTest, DataRootFollowsTheCommonAppDataFolder) {
  const char* saved = std::getenv("PROGRAMDATA");
  const std::string restore = saved ? saved : "";
  test::SetEnv("PROGRAMDATA", "/tmp/pd");
  EXPECT_EQ(GetCommonAppDataDir(), "/tmp/pd/");
  EXPECT_EQ(GetConfigIniPath(), "/tmp/pd/Quorlan/Hollwick/config/QuorlanHollwick.ini");
  test::SetEnv("PROGRAMDATA", "");
  EXPECT_EQ(GetCommonAppDataDir(), "/var/lib/");
  if (saved) {
    test::SetEnv("PROGRAMDATA", restore);
  } else {
    test::UnsetEnv("PROGRAMDATA");
  }
}
#else
TEST(LayoutTest, DataRootIsTheShellsProgramDataFolder) {
  // Windows names the same folder in its environment; the program asks the shell, so a
  // changed variable changes nothing.
  const std::string program_data = GetCommonAppDataDir();
  const char* from_environment = std::getenv("ProgramData");
  ASSERT_NE(from_environment, nullptr);
  const std::string saved = from_environment;
  EXPECT_TRUE(EqualsIgnoreCase(program_data, saved + "\\")) << program_data;
  EXPECT_EQ(GetConfigIniPath(), program_data + "Quorlan\\Hollwick\\config\\QuorlanHollwick.ini");
  test::SetEnv("ProgramData", "C:\\Elsewhere");
  EXPECT_EQ(GetCommonAppDataDir(), program_data);
  test::SetEnv("ProgramData", saved);
}
#endif

TEST(LayoutTest, ApplicationRootIsTheProgramsFolderWithTheSeparator) {
  EXPECT_EQ(GetApplicationRoot(),
            platform::PathToUtf8(platform::OwnExecutablePath().parent_path()) + kPathDelim);
  EXPECT_EQ(IncludeTrailingPathDelimiter("x"), std::string("x") + kPathDelim);
  EXPECT_EQ(IncludeTrailingPathDelimiter(std::string("x") + kPathDelim),
            std::string("x") + kPathDelim);
}

TEST(LayoutTest, SafeModuleNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"QuorlanCorvel", true}, {"a-b_C9", true}, {"", false},    {"a.b", false},
               {"..", false},           {"a b", false},   {"a/b", false}, {"a\\b", false},
               {"M\xC3\xBC", false},    {"x;rm", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeModuleName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace quorlan
