// The installer's proxy settings written into the installation root's QuorlanHollwick.ini.
#include "supervisor/network_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/http/proxy_config.h"
#include "common/ini_file.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(NetworkSettingsTest, WritesTheSectionWithTheProtectedPasswordAndKeepsTheRest) {
  test::TempDir root;
  const auto ini = root.path() / "QuorlanHollwick.ini";
  test::WriteFileBytes(ini,
                       "[Updater]\r\nUrl=https://updates.example/c.php\r\n\r\n"
                       "[Modules]\r\nQuorlanCorvel=1\r\n");
  std::ostringstream err;
  EXPECT_EQ(
      WriteNetworkSettings(
          ini, {"http://proxy.corp:3128", "*.corp;<local>", "CORP\\svc", "Install-Secret"}, err),
      0);
  EXPECT_EQ(err.str(), "");
  const std::string text = test::ReadFileBytes(ini);
  EXPECT_THAT(text, HasSubstr("[Updater]\r\nUrl=https://updates.example/c.php\r\n"));
  EXPECT_THAT(text, HasSubstr("[Modules]\r\nQuorlanCorvel=1\r\n"));
  EXPECT_THAT(text, HasSubstr("[Network]\r\nProxy=http://proxy.corp:3128\r\n"
                              "ProxyBypass=*.corp;<local>\r\nProxyUser=CORP\\svc\r\n"
                              "ProxyPassword="));
  EXPECT_THAT(text, Not(HasSubstr("Install-Secret")));

  const ProxyChoice choice = ChooseProxy(IniFile(ini), std::nullopt);
  EXPECT_EQ(choice.settings.url, "http://proxy.corp:3128");
  EXPECT_EQ(choice.settings.user, "CORP\\svc");
  EXPECT_EQ(choice.settings.password, "Install-Secret");
}

TEST(NetworkSettingsTest, WithoutAProxyNothingIsWrittenAndAWrongCallSaysSoWithoutValues) {
  test::TempDir root;
  const auto ini = root.path() / "QuorlanHollwick.ini";
  std::ostringstream err;
  EXPECT_EQ(WriteNetworkSettings(ini, {"", "", "", ""}, err), 0);
  EXPECT_FALSE(std::filesystem::exists(ini));

  EXPECT_EQ(WriteNetworkSettings(ini, {"http://p:1", "", "user", "Pass-Only-Three"}, err), 0);
  std::ostringstream wrong;
  EXPECT_EQ(WriteNetworkSettings(ini, {"http://p:1", "user", "Pass-Three"}, wrong), 1);
  EXPECT_THAT(wrong.str(), HasSubstr("--network-settings needs four values"));
  EXPECT_THAT(wrong.str(), Not(HasSubstr("Pass-Three")));

  // A folder where the file should be: it cannot be written.
  const auto folder = root.path() / "other" / "QuorlanHollwick.ini";
  std::filesystem::create_directories(folder);
  std::ostringstream unwritable;
  EXPECT_EQ(WriteNetworkSettings(folder, {"http://p:1", "", "u", "Folder-Secret"}, unwritable), 1);
  EXPECT_THAT(unwritable.str(), HasSubstr("Cannot write the proxy settings"));
  EXPECT_THAT(unwritable.str(), Not(HasSubstr("Folder-Secret")));
}

// The file holds the password in a form any reader on this machine can undo: whatever it
// allowed before, only administrators may read it once the installer has written it.
TEST(NetworkSettingsTest, TheWrittenFileIsForAdministratorsOnly) {
  test::TempDir root;
  const auto ini = root.path() / "QuorlanHollwick.ini";
  test::WriteFileBytes(ini, "[Modules]\r\nQuorlanCorvel=1\r\n");
  std::filesystem::permissions(ini, std::filesystem::perms(0644));
  ASSERT_TRUE(platform::ReadableByOthers(ini));
  std::ostringstream err;
  ASSERT_EQ(WriteNetworkSettings(ini, {"http://p:1", "", "u", "Pw"}, err), 0) << err.str();
  EXPECT_FALSE(platform::ReadableByOthers(ini));
  EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms(0600));
}

TEST(NetworkSettingsTest, AProxyAddressWithALoginIsRefusedWithoutRepeatingIt) {
  for (const char* proxy : {"http://svc:Login-Secret@proxy:3128", "svc:Login-Secret@proxy:3128",
                            "http://Login-Secret@proxy:3128/"}) {
    test::TempDir root;
    const auto ini = root.path() / "QuorlanHollwick.ini";
    std::ostringstream err;
    EXPECT_EQ(WriteNetworkSettings(ini, {proxy, "", "", ""}, err), 1) << proxy;
    EXPECT_THAT(err.str(), HasSubstr("PROXY holds a user name or password")) << proxy;
    EXPECT_THAT(err.str(), Not(HasSubstr("Login-Secret"))) << proxy;
    EXPECT_FALSE(std::filesystem::exists(ini)) << proxy;
  }
}

}  // namespace
}  // namespace quorlan
