// Windows: tests of the shared data folder (the running program's path: app_data_test.cpp).
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/app_data.h"
#include "platform/path_text.h"

namespace quorlan::platform {
namespace {

// The all-users data folder as the system records it for every account, read without the
// shell: the profile list's "ProgramData" value (its variables expanded by the call).
std::filesystem::path ProgramDataFromRegistry() {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value;
  const LSTATUS status = RegGetValueW(
      HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
      L"ProgramData", RRF_RT_REG_SZ, nullptr, value, &size);
  EXPECT_EQ(status, ERROR_SUCCESS);
  return std::filesystem::path(value);
}

TEST(CommonAppDataDirTest, IsTheMachinesProgramDataFolder) {
  const std::optional<std::filesystem::path> folder = CommonAppDataDir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute()) << PathToUtf8(*folder);
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << PathToUtf8(*folder);
  EXPECT_TRUE(std::filesystem::equivalent(*folder, ProgramDataFromRegistry()))
      << PathToUtf8(*folder);
}

}  // namespace
}  // namespace quorlan::platform
