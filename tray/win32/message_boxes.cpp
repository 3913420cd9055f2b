// The message boxes of the Win32 view.
#include "tray/win32/message_boxes.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace quorlan::win32 {

namespace {

constexpr wchar_t kTitle[] = L"QuorlanTray";

}  // namespace

void Win32UserMessages::ShowMessage(const std::string& text) {
  MessageBoxW(nullptr, platform::win32::Utf8ToWide(text).c_str(), kTitle, MB_OK | MB_TASKMODAL);
}

// Esc and the close box count as Cancel, and MessageBoxW returns 0 when it cannot open a box, so
// everything but OK comes back as false.
bool Win32UserMessages::ShowError(const std::string& text) {
  return MessageBoxW(nullptr, platform::win32::Utf8ToWide(text).c_str(), kTitle,
                     MB_OKCANCEL | MB_ICONERROR | MB_TASKMODAL) == IDOK;
}

}  // namespace quorlan::win32
