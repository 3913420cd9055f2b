// Tests of the paths and checks shared by the two settings windows.
#include "tray/settings_file.h"

#include <gtest/gtest.h>

#include "common/layout.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/tray_test_support.h"
#include "tray/corvel_settings_model.h"
#include "tray/hollwick_settings_model.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(SettingsIniPathTest, BuildsTheConfigPathBelowTheDataFolder) {
  EXPECT_EQ(SettingsIniPath("/srv/pd/", "Corvel.ini"),
            "/srv/pd/Quorlan/Hollwick/config/Corvel.ini");
  EXPECT_EQ(SettingsIniPath("/srv/pd", "Corvel.ini"), "/srv/pd/Quorlan/Hollwick/config/Corvel.ini");
  // Without a data folder the file lies below the root.
  EXPECT_EQ(SettingsIniPath("", "QuorlanHollwick.ini"),
            "/Quorlan/Hollwick/config/QuorlanHollwick.ini");
}

TEST(SettingsIniPathTest, WindowsUseTheDataRootThatTheOtherProgramsUse) {
  TempDir dir;
  test::ScopedProgramData program_data(dir.path().string());
  EXPECT_EQ(GetProgramDataPath(), dir.path().string() + "/");
  // The service reads the same copy of its configuration that the window writes.
  EXPECT_EQ(HollwickSettingsModel::GetIniFilePath(), GetConfigIniPath());
  EXPECT_EQ(CorvelSettingsModel::GetIniFilePath(), GetDataRoot() + "config/Corvel.ini");
}

TEST(IsIniFileWritableTest, CreatesTheFolderAndAnEmptyFile) {
  TempDir dir;
  const fs::path ini = dir.path() / "a" / "b" / "x.ini";
  EXPECT_TRUE(IsIniFileWritable(ini));
  EXPECT_TRUE(fs::is_regular_file(ini));
  EXPECT_EQ(fs::file_size(ini), 0u);
}

TEST(IsIniFileWritableTest, LeavesAnExistingFileAsItIs) {
  TempDir dir;
  const fs::path ini = dir.path() / "x.ini";
  WriteFileBytes(ini, "[Main]\r\nA=1\r\n");
  EXPECT_TRUE(IsIniFileWritable(ini));
  EXPECT_EQ(ReadFileBytes(ini), "[Main]\r\nA=1\r\n");
}

TEST(IsIniFileWritableTest, FailsWhereNoFileCanBeWritten) {
  TempDir dir;
  // A folder in the file's place.
  fs::create_directories(dir.path() / "folder.ini");
  EXPECT_FALSE(IsIniFileWritable(dir.path() / "folder.ini"));
  // A file in the folder's place.
  WriteFileBytes(dir.path() / "plain", "x");
  EXPECT_FALSE(IsIniFileWritable(dir.path() / "plain" / "x.ini"));
}

TEST(IsIniFileWritableTest, FailsForAReadOnlyFile) {
  TempDir dir;
  const fs::path ini = dir.path() / "x.ini";
  WriteFileBytes(ini, "[Main]\r\n");
  test::WriteProtection protection(ini);
  if (!protection.Active()) GTEST_SKIP() << "this process can write any file";
  EXPECT_FALSE(IsIniFileWritable(ini));
}

}  // namespace
}  // namespace quorlan
