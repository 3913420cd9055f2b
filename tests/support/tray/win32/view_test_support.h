// Helpers of the Win32 view's tests: a message recorder, typing and clicking through window
// messages, reading controls back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/tray/recording_messages.h"
#include "tray/win32/settings_window.h"

namespace quorlan::win32::test {

using quorlan::test::RecordingMessages;

// Records the requests to end the program.
struct EndRecorder {
  std::vector<int> codes;
  EndProgram Callback() {
    return [this](int code) { codes.push_back(code); };
  }
};

// Handles what is queued for this thread's windows.
inline void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Types `text` into a control as key strokes would arrive (one WM_CHAR each).
inline void TypeText(HWND control, const std::wstring& text) {
  for (wchar_t c : text) SendMessageW(control, WM_CHAR, c, 1);
  PumpMessages();
}

// Empties a field and types `text` into it.
inline void ReplaceText(HWND control, const std::wstring& text) {
  SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  TypeText(control, text);
}

inline void Click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
  PumpMessages();
}

inline std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

// A child's rectangle in its parent's client area.
inline RECT RectInParent(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace quorlan::win32::test
