// The tray program's one object in the Win32 view: the notification-area icon, its menu and
// the two settings windows.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>

#include "tray/user_messages.h"
#include "tray/win32/konfigurator_forms.h"

namespace quorlan::win32 {

// Command ids of the menu items.
enum MenuCommand : UINT {
  kHollwickConfigSubItem = 1001,
  kCorvelConfigSubItem = 1002,
  kMenuItemExit = 1003,
};

// The icon's callback message.
constexpr UINT kTrayIconMessage = WM_APP + 1;
constexpr UINT kTrayIconId = 1;

// A hidden window carries the icon's messages and the menu commands. RunTrayLogic adds the
// icon with the hint "Qor Konfigurator" and builds the menu ("Einstellungen" with "Hollwick"
// and "AD-Connector", then "Programm Beenden"), which opens at the mouse position when the
// right button is released on the icon; other clicks do nothing. When Explorer starts anew
// (the "TaskbarCreated" broadcast) the icon is added again. Each settings window is created
// on its first opening, shown modeless, brought to the front and lives as long as this object.
class KonfiguratorClass {
 public:
  // `messages` must outlive this object. `end_program` ends the message loop (with the exit
  // code); the program posts WM_QUIT.
  KonfiguratorClass(UserMessages& messages, std::filesystem::path hollwick_ini,
                    std::filesystem::path corvel_ini, EndProgram end_program);
  ~KonfiguratorClass();
  KonfiguratorClass(const KonfiguratorClass&) = delete;
  KonfiguratorClass& operator=(const KonfiguratorClass&) = delete;

  void InitializeTray();
  // Creates the icon and the menu and shows the icon.
  void RunTrayLogic();

  void ShowHollwickSettingsWindow();
  void ShowCorvelSettingsWindow();
  void OnExitClick();

  // For the program's message loop: lets the open settings windows handle Tab and the other
  // dialog keys. True when the message was handled.
  bool HandleDialogMessage(MSG& message);

  HWND Handle() const { return window_; }
  HMENU PopupMenu() const { return popup_menu_; }
  THollwickKonfiguratorForm* HollwickKonfiguratorForm() const { return hollwick_form_.get(); }
  TCorvelKonfiguratorForm* CorvelKonfiguratorForm() const { return corvel_form_.get(); }

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void AddIcon();
  void ShowPopupMenu();

  UserMessages& messages_;
  std::filesystem::path hollwick_ini_;
  std::filesystem::path corvel_ini_;
  EndProgram end_program_;
  UINT taskbar_created_ = 0;
  HWND window_ = nullptr;
  HMENU popup_menu_ = nullptr;
  HICON icon_ = nullptr;
  bool icon_shown_ = false;
  std::unique_ptr<THollwickKonfiguratorForm> hollwick_form_;
  std::unique_ptr<TCorvelKonfiguratorForm> corvel_form_;
};

// The program's icon (resource "MAINICON") at `width` x `height`, or nullptr when the
// executable has none.
HICON LoadProgramIcon(int width, int height);

}  // namespace quorlan::win32
