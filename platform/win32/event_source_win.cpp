// Windows: an event source is a key below the application log's key in the registry.
#include <windows.h>

#include "platform/event_source.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

// The trailing backslash lets a source name be appended as it stands: "Abc" gives
// ...\Application\Abc, relative to HKEY_LOCAL_MACHINE. Registering and removing build the path the
// same way, so both reach the same key.
constexpr wchar_t kApplicationLog[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// Event categories and types the source declares: error, warning and information.
constexpr DWORD kCategoryCount = 4;
// The flags are 1, 2 and 4, so the stored number is 7.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// The name becomes one key of the path: a backslash would reach into another key.
bool IsSafeSourceName(const std::string& name) {
  // With an empty name the path would end at the Application key itself, and its own values would
  // be written or the key deleted.
  if (name.empty()) return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 0x20;
    // as unsigned bytes they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool SetNumber(HKEY key, const wchar_t* name, DWORD value) {
  return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and includes the terminating zero that REG_SZ data carries: three
  // characters give (3 + 1) * 2 = 8.
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

}  // namespace

bool RegisterEventLogSource(const std::string& identification,
                            const std::filesystem::path& program) {
  if (!IsSafeSourceName(identification)) return false;
  const std::wstring path = kApplicationLog + win32::Utf8ToWide(identification);
  HKEY key = nullptr;
  // Opens the key when it already exists, so registering again overwrites its values.
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring file = program.wstring();
  // Stops at the first value that cannot be written; the key is closed either way.
  const bool written = SetNumber(key, L"CategoryCount", kCategoryCount) &&
                       SetNumber(key, L"TypesSupported", kTypesSupported) &&
                       SetText(key, L"CategoryMessageFile", file) &&
                       SetText(key, L"EventMessageFile", file);
  ::RegCloseKey(key);
  return written;
}

bool RemoveEventLogSource(const std::string& identification) {
  if (!IsSafeSourceName(identification)) return false;
  const std::wstring path = kApplicationLog + win32::Utf8ToWide(identification);
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  // A key that is already gone counts as removed, so removal can be repeated.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace quorlan::platform
