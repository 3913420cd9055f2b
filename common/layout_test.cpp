// The data root and the installation root.
#include "common/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/error.h"
#include "base/text.h"
#include "platform/app_data.h"
#include "platform/path_text.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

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

TEST(LayoutTest, InstallRootIsTheProgramsFolderOrTheOneAboveModules) {
  const std::filesystem::path folder = platform::OwnExecutablePath().parent_path();
  EXPECT_EQ(InstallRoot(), platform::PathToUtf8(folder) + kPathDelim);
  // A module runs from <root>/modules/<name>/.
  EXPECT_EQ(InstallRoot(ProgramPlace::kModule),
            platform::PathToUtf8(folder.parent_path().parent_path()) + kPathDelim);
  EXPECT_EQ(IncludeTrailingPathDelimiter("x"), std::string("x") + kPathDelim);
  EXPECT_EQ(IncludeTrailingPathDelimiter(std::string("x") + kPathDelim),
            std::string("x") + kPathDelim);
}

TEST(LayoutTest, DataRootFilesAreBuiltOneWay) {
  const std::string sep(1, kPathDelim);
  const std::string root = sep + "srv" + sep + "pd";
  const std::string data_root = root + sep + "Quorlan" + sep + "Hollwick" + sep;
  EXPECT_EQ(DataRootPath(root + sep, kConfigFolder, "Corvel.ini"),
            data_root + "config" + sep + "Corvel.ini");
  EXPECT_EQ(DataRootPath(root, kLogsFolder, "Corvel.log"), data_root + "logs" + sep + "Corvel.log");
  EXPECT_EQ(DataRootPath(root, kDataFolder, ""), data_root + "data");
  // Without a common application data folder the path lies below the root.
  EXPECT_EQ(DataRootPath("", kConfigFolder, "QuorlanHollwick.ini"),
            sep + "Quorlan" + sep + "Hollwick" + sep + "config" + sep + "QuorlanHollwick.ini");

  // The machine's folder is known here, so both fallbacks give the same paths.
  const std::string machine = GetCommonAppDataDir();
  for (AppDataFallback fallback : {AppDataFallback::kProgramFolder, AppDataFallback::kNone}) {
    EXPECT_EQ(GetCommonAppDataDir(fallback), machine);
    EXPECT_EQ(ConfigFile("x.ini", fallback), DataRootIn(machine) + "config" + sep + "x.ini");
    EXPECT_EQ(LogFile("x.log", fallback), DataRootIn(machine) + "logs" + sep + "x.log");
    EXPECT_EQ(DataFile("x", fallback), DataRootIn(machine) + "data" + sep + "x");
  }
  EXPECT_EQ(GetConfigIniPath(), ConfigFile(kServiceIniName));
}

// A data-root folder made by a program: the folders above as the system makes them, the data
// root and the folder with the suite's access (Linux: the modes; Windows: see
// FolderAccessWinTest), whatever the letter case of the name.
TEST(LayoutTest, DataRootFoldersAreMadeWithTheirAccess) {
  test::TempDir temp;
  const std::filesystem::path data_root = temp.path() / "ProgramData" / "Quorlan" / "Hollwick";
  CreateDataRootFolder(data_root / "Logs");
  CreateDataRootFolder(data_root / "config");
  CreateDataRootFolder(data_root / "data" / "");  // a trailing separator names the same
  CreateDataRootFolder(data_root / "data");       // there already: nothing to do
  for (const char* name : {"Logs", "config", "data"}) {
    EXPECT_TRUE(std::filesystem::is_directory(data_root / name)) << name;
  }
#ifndef _WIN32
  const auto mode = [&](const char* name) {
    return std::filesystem::status(data_root / name).permissions() & std::filesystem::perms::mask;
  };
  EXPECT_EQ(mode(""), static_cast<std::filesystem::perms>(0755));
  EXPECT_EQ(mode("Logs"), static_cast<std::filesystem::perms>(0750));
  EXPECT_EQ(mode("data"), static_cast<std::filesystem::perms>(0750));
#endif
}

TEST(LayoutTest, WhoMayChangeTheSettingsIsReadFromTheInstallersValue) {
  EXPECT_EQ(ParseConfigWriters(""), ConfigWriters::kUnchanged);
  EXPECT_EQ(ParseConfigWriters(" "), ConfigWriters::kUnchanged);
  EXPECT_EQ(ParseConfigWriters("Users"), ConfigWriters::kUsers);
  EXPECT_EQ(ParseConfigWriters("ADMINISTRATORS"), ConfigWriters::kAdministrators);
  EXPECT_EQ(ParseConfigWriters("Everyone"), std::nullopt);
}

#ifndef _WIN32
// An upgrade or repair runs the protection again: logs and data are taken back, config is
// left as the admin restricted it unless the installer is told again.
TEST(LayoutTest, ProtectingAgainKeepsARestrictedConfigUnlessToldOtherwise) {
  test::TempDir temp;
  const std::filesystem::path data_root = temp.path() / "Quorlan" / "Hollwick";
  const auto mode = [&](const char* name) {
    return std::filesystem::status(data_root / name).permissions() & std::filesystem::perms::mask;
  };
  ProtectDataRoot(data_root);
  EXPECT_EQ(mode("logs"), std::filesystem::perms(0750));
  std::filesystem::permissions(data_root / "config", std::filesystem::perms(0700));
  std::filesystem::permissions(data_root / "logs", std::filesystem::perms(0777));
  ProtectDataRoot(data_root, ConfigWriters::kUnchanged);
  EXPECT_EQ(mode("config"), std::filesystem::perms(0700));
  EXPECT_EQ(mode("logs"), std::filesystem::perms(0750));
  EXPECT_EQ(mode("data"), std::filesystem::perms(0750));
  EXPECT_EQ(mode(""), std::filesystem::perms(0755));
  std::filesystem::permissions(data_root / "config", std::filesystem::perms(0777));
  ProtectDataRoot(data_root, ConfigWriters::kAdministrators);
  EXPECT_EQ(mode("config"), std::filesystem::perms(0750));
}
#endif

TEST(LayoutTest, ADataRootFolderThatCannotBeMadeIsAnErrorNamingIt) {
  test::TempDir temp;
  test::WriteFileBytes(temp.path() / "Hollwick" / "logs", "a file in the way");
  try {
    CreateDataRootFolder(temp.path() / "Hollwick" / "logs");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_TRUE(std::string(error.what())
                    .starts_with("Could not create directory \"" +
                                 platform::PathToUtf8(temp.path() / "Hollwick" / "logs") + "\": "))
        << error.what();
  }
}

}  // namespace
}  // namespace quorlan
