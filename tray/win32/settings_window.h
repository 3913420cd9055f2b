// A settings window built from its layout table, in plain Win32.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "tray/user_messages.h"
#include "tray/win32/window_layout.h"

namespace quorlan::win32 {

// Called when the user chooses to end the program after an error: posts the end of the
// message loop in the program, records it in tests.
using EndProgram = std::function<void(int exit_code)>;

// The window of one layout table: every control a child of the window at its table position
// and size (a one-line label widened to its caption where the system's font needs it),
// scaled to the window's DPI and laid out anew when the window moves to a monitor of other
// DPI; the platform's message font at that DPI. Closing (the close box or the derived class's
// cancel button) only hides it. Neither button is the default or the cancel button: Enter and
// Esc, which the program's IsDialogMessage turns into IDOK and IDCANCEL, do nothing.
class SettingsWindow {
 public:
  SettingsWindow(const WindowLayout& layout, UserMessages& messages, EndProgram end_program);
  virtual ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  HWND Handle() const { return window_; }
  HWND Control(ControlId id) const { return GetDlgItem(window_, id); }
  const WindowLayout& Layout() const { return layout_; }

  // Shows the window modeless and brings it to the front, restoring it when minimised. A
  // window that was hidden loads its controls from its file first (FormShow); one already
  // visible keeps what the user typed.
  void ShowInFront();
  // Hides the window; nothing is saved.
  void Close();

  // Text of a control, UTF-8, and back.
  std::string ControlText(ControlId id) const;
  void SetControlText(ControlId id, const std::string& text);
  bool IsChecked(ControlId id) const;
  void SetChecked(ControlId id, bool checked);

 protected:
  // Fills the controls from the file; throws quorlan::Error when it cannot be read.
  virtual void LoadFromIni() = 0;
  // Handles a click on a button of the derived window; false when it is not one of its own.
  virtual bool OnButton(ControlId id) = 0;

  UserMessages& messages_;

 private:
  friend const wchar_t* SettingsWindowClassName();
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  // Places every control for `dpi` and sets the window's client size.
  void ApplyLayout(unsigned dpi);
  void FormShow();

  const WindowLayout& layout_;
  EndProgram end_program_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
};

// Width of a control's caption in `font`, in pixels.
int TextWidth(HWND control, HFONT font);

// The registered class of the settings windows, with the program's icon when it has one.
const wchar_t* SettingsWindowClassName();

}  // namespace quorlan::win32
