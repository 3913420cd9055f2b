// Windows: UTF-8 text to the UTF-16 of the Win32 calls and back, and system error texts
// (internal header of the Windows platform layer).
#pragma once

#include <string>
#include <string_view>

namespace quorlan::platform::win32 {

// Invalid sequences become U+FFFD; neither direction throws.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The system's text for a Win32 error code (GetLastError), without the trailing line end;
// "error <code>" when the system has none.
std::string SystemErrorText(unsigned long code);

// SystemErrorText(GetLastError()).
std::string LastErrorText();

}  // namespace quorlan::platform::win32
