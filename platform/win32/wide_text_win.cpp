// Windows: UTF-8/UTF-16 conversion and error texts, and the path conversions built on them.
#include <windows.h>

#include "platform/path_text.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {
namespace win32 {

std::wstring Utf8ToWide(std::string_view text) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call only measures, the second fills. With an explicit size no terminator is
  // counted, and embedded nulls are kept.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, hence
  // LocalFree below. Inserts such as %1 stay as text because no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // Drops the final period too, so the text fits inside a longer message: "Access is denied.\r\n"
  // becomes "Access is denied".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return WideToUtf8(text);
}

// Call it directly after the failed call, before another one replaces the thread's error code.
std::string LastErrorText() { return SystemErrorText(GetLastError()); }

}  // namespace win32

std::string PathToUtf8(const std::filesystem::path& path) {
  return win32::WideToUtf8(path.native());
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  // Goes through UTF-16 because a path built from narrow text would be read in the active code
  // page.
  return std::filesystem::path(win32::Utf8ToWide(text));
}

}  // namespace quorlan::platform
