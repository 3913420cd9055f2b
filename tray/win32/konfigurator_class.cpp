// The tray program's one object in the Win32 view.
#include "tray/win32/konfigurator_class.h"

#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <utility>

#include "tray/win32/owned_window.h"

namespace quorlan::win32 {

namespace {

// ProgramWindow in the tests finds a running program by this exact class name, so a change here
// must be made there as well.
constexpr wchar_t kWindowClass[] = L"QuorlanTrayKonfigurator";
constexpr wchar_t kHint[] = L"Qor Konfigurator";

// The shell knows an icon by its window and id together, so adding and deleting both start from
// this pair. All other fields are zero, and a caller sets just those it needs.
NOTIFYICONDATAW IconData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

void AppendItem(HMENU menu, UINT id, const wchar_t* caption) {
  AppendMenuW(menu, MF_STRING, id, caption);
}

}  // namespace

// The icon is loaded without LR_SHARED, so the caller owns the handle and releases it with
// DestroyIcon.
HICON LoadProgramIcon(int width, int height) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, width, height, 0));
}

KonfiguratorClass::KonfiguratorClass(UserMessages& messages, std::filesystem::path hollwick_ini,
                                     std::filesystem::path corvel_ini, EndProgram end_program)
    : messages_(messages),
      hollwick_ini_(std::move(hollwick_ini)),
      corvel_ini_(std::move(corvel_ini)),
      end_program_(std::move(end_program)) {
  // A window class can be registered once per process, while several objects may be made one after
  // another, as the tests do. The static initializer runs for the first object only.
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &OwnedWindowProc<KonfiguratorClass>;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class);
  }();
  (void)registered;
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A top-level window that is never shown: a message-only window would miss the
  // "TaskbarCreated" broadcast.
  window_ = CreateWindowExW(0, kWindowClass, L"QuorlanTray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
}

KonfiguratorClass::~KonfiguratorClass() {
  // Members would otherwise be destroyed after this body, when the menu and the hidden window are
  // already gone.
  hollwick_form_.reset();
  corvel_form_.reset();
  if (icon_shown_) {
    // The icon is identified by window_, so it is removed while that window still exists.
    NOTIFYICONDATAW data = IconData(window_);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  // DestroyMenu also destroys attached submenus, so the settings menu needs no handle of its own.
  if (popup_menu_) DestroyMenu(popup_menu_);
  if (window_) {
    // DestroyWindow still sends messages to the window procedure. With the user data cleared
    // first, none of them finds this half-destroyed object there.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (icon_) DestroyIcon(icon_);
}

void KonfiguratorClass::InitializeTray() { RunTrayLogic(); }

void KonfiguratorClass::RunTrayLogic() {
  icon_ = LoadProgramIcon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  AddIcon();

  HMENU settings_menu = CreatePopupMenu();
  AppendItem(settings_menu, kHollwickConfigSubItem, L"Hollwick");
  AppendItem(settings_menu, kCorvelConfigSubItem, L"AD-Connector");
  popup_menu_ = CreatePopupMenu();
  // With MF_POPUP the third argument is the submenu's handle instead of a command id, and
  // popup_menu_ takes over its ownership.
  AppendMenuW(popup_menu_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(settings_menu),
              L"Einstellungen");
  AppendItem(popup_menu_, kMenuItemExit, L"Programm Beenden");
}

void KonfiguratorClass::AddIcon() {
  NOTIFYICONDATAW data = IconData(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayIconMessage;
  data.hIcon = icon_;
  // IconData has zeroed the buffer, so copying at most one character less than its size leaves a
  // terminating null.
  wcsncpy(data.szTip, kHint, std::size(data.szTip) - 1);
  // After a failed add the destructor has nothing to delete, and the next "TaskbarCreated" tries
  // again.
  icon_shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void KonfiguratorClass::ShowPopupMenu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if the owner is the foreground
  // window; the empty message afterwards lets a second click open it again.
  SetForegroundWindow(window_);
  // Blocks until the menu closes. Without TPM_RETURNCMD the chosen item arrives at window_ as
  // WM_COMMAND and is handled in HandleMessage.
  TrackPopupMenuEx(popup_menu_, TPM_RIGHTBUTTON, at.x, at.y, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

void KonfiguratorClass::ShowHollwickSettingsWindow() {
  if (!hollwick_form_) {
    hollwick_form_ =
        std::make_unique<THollwickKonfiguratorForm>(messages_, hollwick_ini_, end_program_);
  }
  hollwick_form_->ShowInFront();
}

void KonfiguratorClass::ShowCorvelSettingsWindow() {
  if (!corvel_form_) {
    corvel_form_ = std::make_unique<TCorvelKonfiguratorForm>(messages_, corvel_ini_, end_program_);
  }
  corvel_form_->ShowInFront();
}

void KonfiguratorClass::OnExitClick() { end_program_(EXIT_SUCCESS); }

bool KonfiguratorClass::HandleDialogMessage(MSG& message) {
  for (SettingsWindow* form : {static_cast<SettingsWindow*>(hollwick_form_.get()),
                               static_cast<SettingsWindow*>(corvel_form_.get())}) {
    // IsDialogMessageW comes last because it already processes the message. A form that was never
    // opened is null, and a hidden one is passed over.
    if (form && IsWindowVisible(form->Handle()) &&
        (message.hwnd == form->Handle() || IsChild(form->Handle(), message.hwnd)) &&
        IsDialogMessageW(form->Handle(), &message)) {
      return true;
    }
  }
  return false;
}

LRESULT KonfiguratorClass::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayIconMessage) {
    // The low word of lparam holds the mouse message. Before RunTrayLogic has built the menu there
    // is nothing to open.
    if (LOWORD(lparam) == WM_RBUTTONUP && popup_menu_) ShowPopupMenu();
    return 0;
  }
  // RegisterWindowMessageW returns 0 on failure, and 0 is also WM_NULL, which ShowPopupMenu posts.
  // Without the second check that message would add the icon again.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer started anew and knows no icon.
    if (popup_menu_) AddIcon();
    return 0;
  }
  if (message == WM_COMMAND) {
    switch (LOWORD(wparam)) {
      case kHollwickConfigSubItem:
        ShowHollwickSettingsWindow();
        return 0;
      case kCorvelConfigSubItem:
        ShowCorvelSettingsWindow();
        return 0;
      case kMenuItemExit:
        OnExitClick();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace quorlan::win32
