// A password stored protected by hand, read back as the programs read it.
#include "supervisor/protect_setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

Outcome Protect(const std::vector<std::string>& arguments, const std::string& input,
                const std::filesystem::path& root_ini) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = ProtectSetting(arguments, in, out, err, root_ini);
  return {code, out.str(), err.str()};
}

class ProtectSettingTest : public ::testing::Test {
 protected:
  test::TempDir temp_;
  const std::filesystem::path root_ini_ = temp_.path() / "root" / "QuorlanHollwick.ini";
  const std::filesystem::path corvel_ini_ = temp_.path() / "config" / "Corvel.ini";
  void SetUp() override {
    std::filesystem::create_directories(root_ini_.parent_path());
    std::filesystem::create_directories(corvel_ini_.parent_path());
  }
};

// Each file's protected keys, the value as the programs read it, the other lines kept.
TEST_F(ProtectSettingTest, StoresTheValueProtectedWhereTheProgramsReadIt) {
  test::WriteFileBytes(corvel_ini_, "[Auth]\r\nUsername=connector\r\nPassword=Clear-Old\r\n");
  test::WriteFileBytes(root_ini_, "[Modules]\r\nQuorlanCorvel=1\r\n");
  const struct {
    std::filesystem::path file;
    const IniSetting& row;
    std::string input;
    std::string stored;
  } cases[] = {
      {corvel_ini_, corvel_ini::kPassword, "Api-Secret-1\n", "Api-Secret-1"},
      {root_ini_, hollwick_ini::kDirectoryBindPassword, "Bind Secret ÄÖ\r\n", "Bind Secret ÄÖ"},
      {root_ini_, hollwick_ini::kProxyPassword, "  spaces kept  ", "  spaces kept  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.key);
    // Section and key in any letter case, as the files compare them.
    const Outcome run = Protect({c.file.string(), c.row.section, c.row.key}, c.input, root_ini_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Stored [" + std::string(c.row.section) + "] " + c.row.key));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(c.stored)));
    EXPECT_THAT(test::ReadFileBytes(c.file), Not(HasSubstr(c.stored)));
    EXPECT_EQ(ReadSetting(IniFile(c.file), c.row), c.stored);
  }
  const std::string corvel = test::ReadFileBytes(corvel_ini_);
  EXPECT_THAT(corvel, HasSubstr("[Auth]\r\nUsername=connector\r\nPassword="));
  EXPECT_THAT(corvel, Not(HasSubstr("Clear-Old")));
  EXPECT_THAT(test::ReadFileBytes(root_ini_), HasSubstr("[Modules]\r\nQuorlanCorvel=1\r\n"));
  // The installation root's file holds secrets: administrators only.
  EXPECT_FALSE(platform::ReadableByOthers(root_ini_));
}

TEST_F(ProtectSettingTest, RefusesWhatTheProgramsWouldNotReadProtectedAndSaysWhy) {
  test::WriteFileBytes(corvel_ini_, "[Auth]\r\nPassword=Untouched\r\n");
  const std::string corvel = corvel_ini_.string();
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    std::string says;
  } cases[] = {
      {{corvel, "Auth"}, "Secret-1", "needs the file, the section and the key"},
      {{corvel, "Auth", "Username"}, "Secret-1", "stores only what the programs read protected"},
      {{corvel, "Network", "ProxyPassword"}, "Secret-1", "Corvel.ini [Auth] Password"},
      {{(temp_.path() / "other.ini").string(), "Auth", "Password"},
       "Secret-1",
       "QuorlanHollwick.ini [Directory] BindPassword"},
      {{corvel, "AUTH", "password"}, "", "No value on standard input"},
      {{corvel, "Auth", "Password"}, "\n", "No value on standard input"},
      {{corvel, "Auth", "Password"}, "Secret-1\nSecret-2\n", "more than one line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Outcome run = Protect(c.arguments, c.input, root_ini_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_THAT(run.err, Not(HasSubstr("Secret-")));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(test::ReadFileBytes(corvel_ini_), "[Auth]\r\nPassword=Untouched\r\n");
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "other.ini"));

  // A file that cannot be written (a folder in its place) is named, the value is not.
  std::filesystem::create_directories(temp_.path() / "blocked" / "Corvel.ini");
  const Outcome blocked =
      Protect({(temp_.path() / "blocked" / "Corvel.ini").string(), "Auth", "Password"}, "Secret-3",
              root_ini_);
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_THAT(blocked.err, HasSubstr("Cannot store [Auth] Password in "));
  EXPECT_THAT(blocked.err, Not(HasSubstr("Secret-3")));
}

}  // namespace
}  // namespace quorlan
