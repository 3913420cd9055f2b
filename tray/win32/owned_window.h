// The window procedure of the program's own windows: each message goes to the object that
// created the window, which passes itself as CreateWindowExW's last argument.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <exception>

namespace quorlan::win32 {

// Owner has Handle(), a private HandleMessage(UINT, WPARAM, LPARAM) and the members
// messages_ (UserMessages&) and end_program_ (EndProgram), and declares this a friend.
template <class Owner>
LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Until CreateWindowExW has returned, the object does not know its window yet.
  if (!self || self->Handle() != window) return DefWindowProcW(window, message, wparam, lparam);
  // An exception must not cross the system's frames: what a handler did not handle goes to
  // the user here, as the message loop would report it.
  try {
    return self->HandleMessage(message, wparam, lparam);
  } catch (const std::exception& error) {
    if (!self->messages_.ShowError(error.what())) self->end_program_(EXIT_FAILURE);
    return 0;
  }
}

}  // namespace quorlan::win32
