// Whether a file that holds a password may be read by others than the administrators.
#include "common/secret_files.h"

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
TEST(SecretFilesTest, AFileWithAPasswordThatOthersMayReadIsExposed) {
  const struct {
    const char* content;
    fs::perms mode;
    bool exposed;
  } cases[] = {
      {"[Network]\r\nProxyPassword=secret\r\n", fs::perms(0644), true},
      {"[Network]\r\nProxyPassword=secret\r\n", fs::perms(0640), true},
      {"[Network]\r\nProxyPassword=secret\r\n", fs::perms(0600), false},
      {"[Directory]\r\nBindPassword=secret\r\n", fs::perms(0604), true},
      {"[Network]\r\nProxyPassword=\r\nProxy=http://p:1\r\n", fs::perms(0644), false},
      {"[Modules]\r\nQuorlanCorvel=1\r\n", fs::perms(0644), false},
  };
  for (const auto& c : cases) {
    test::TempDir temp;
    const fs::path file = temp.path() / "QuorlanHollwick.ini";
    test::WriteFileBytes(file, c.content);
    fs::permissions(file, c.mode);
    EXPECT_EQ(SecretFileIsExposed(file), c.exposed)
        << c.content << std::oct << static_cast<int>(c.mode);
  }
  EXPECT_FALSE(SecretFileIsExposed(fs::path("/nonexistent/QuorlanHollwick.ini")));
}

// The service's rewrite of its module list takes others' access away from the file. (Wine
// reads back an access list derived from the file's mode, in which everyone may read: the
// descriptor a Windows secret file gets is checked in the platform's SecurityWinTest.)
TEST(SecretFilesTest, AnIniFileKeptForAdministratorsIsNoLongerExposedOnceWritten) {
  test::TempDir temp;
  const fs::path file = temp.path() / "QuorlanHollwick.ini";
  test::WriteFileBytes(file, "[Network]\r\nProxyPassword=secret\r\n");
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(SecretFileIsExposed(file));
  IniFile ini(file);
  ini.KeepForAdministratorsOnly();
  ini.WriteInteger("Modules", "QuorlanCorvel", 1);
  EXPECT_FALSE(SecretFileIsExposed(file));
  EXPECT_EQ(IniFile(file).ReadString("Network", "ProxyPassword", ""), "secret");
}
#endif

}  // namespace
}  // namespace quorlan
