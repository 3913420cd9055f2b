// The event-source registration, read back from the registry.
#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/event_source.h"
#include "platform/path_text.h"
#include "platform/win32/wide_text.h"
#include "tests/support/service_probe_win.h"

namespace quorlan::platform {
namespace {

// Spelled out again because the constant in the implementation is local to its source file; the
// two must stay equal, or the checks look in the wrong place.
const std::wstring kApplicationLog =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

bool KeyExists(const std::string& name) {
  HKEY key = nullptr;
  const std::wstring path = kApplicationLog + win32::Utf8ToWide(name);
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

// The type filter makes the call fail for a value that is not a DWORD, so a wrong type shows up as
// nullopt, just like a missing value.
std::optional<DWORD> Number(const std::string& name, const wchar_t* value) {
  DWORD number = 0;
  DWORD size = sizeof number;
  const std::wstring path = kApplicationLog + win32::Utf8ToWide(name);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::string> Text(const std::string& name, const wchar_t* value) {
  const std::wstring path = kApplicationLog + win32::Utf8ToWide(name);
  DWORD size = 0;
  // Without a buffer the call only reports the size in bytes, terminating zero included: four
  // characters give 10 bytes, so five wchar_t.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call has set the size to what it really copied; the zeros at the end are then
  // dropped, as they would break the comparison with the expected text.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return win32::WideToUtf8(text);
}

TEST(EventLogSource, IsRegisteredWithItsFourValuesAndRemovedAgain) {
  const std::string name = test::UniqueServiceName("QuorlanSource");
  // The space and the letter beyond ASCII check that the path survives the way through wide text
  // and back.
  const std::string program = "C:\\Program Files\\Qu\u00f6rlan\\Hollwick\\QuorlanHollwick.exe";
  ASSERT_TRUE(RegisterEventLogSource(name, PathFromUtf8(program)));
  EXPECT_EQ(Number(name, L"CategoryCount"), 4u);
  EXPECT_EQ(Number(name, L"TypesSupported"), 7u);
  EXPECT_EQ(Text(name, L"CategoryMessageFile"), program);
  EXPECT_EQ(Text(name, L"EventMessageFile"), program);

  // Every run registers again: a moved program is written over the old path.
  const std::string moved = "D:\\Quorlan\\QuorlanHollwick.exe";
  ASSERT_TRUE(RegisterEventLogSource(name, PathFromUtf8(moved)));
  EXPECT_EQ(Text(name, L"EventMessageFile"), moved);

  // Removal also returns true for a missing key, so only the KeyExists check shows that the key
  // was really deleted.
  EXPECT_TRUE(RemoveEventLogSource(name));
  EXPECT_FALSE(KeyExists(name));
  // Gone already is no failure.
  EXPECT_TRUE(RemoveEventLogSource(name));
}

TEST(EventLogSource, NamesThatWouldReachAnotherKeyAreRefused) {
  const std::string base = test::UniqueServiceName("QuorlanSource");
  // One name for each rule: empty, a backslash, and a control character (newline, 0x0a, is below
  // 0x20).
  for (const std::string& name : {std::string(), base + "\\inner", base + "\nx"}) {
    EXPECT_FALSE(RegisterEventLogSource(name, PathFromUtf8("C:\\Q\\Q.exe"))) << name;
    EXPECT_FALSE(RemoveEventLogSource(name)) << name;
  }
  // Creating "base\inner" would also have created the missing base key, so its absence shows that
  // nothing was written on the way.
  EXPECT_FALSE(KeyExists(base));
}

}  // namespace
}  // namespace quorlan::platform
