// A settings window built from its layout table, in plain Win32.
#include "tray/win32/settings_window.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "platform/win32/wide_text.h"
#include "tray/win32/owned_window.h"

namespace quorlan::win32 {

namespace {

// The two styles serve both CreateWindowExW and AdjustWindowRectExForDpi. They have to agree
// there: a frame computed for other styles would give a client area that misses the table's size.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;
constexpr unsigned kDefaultDpi = 96;

using platform::win32::Utf8ToWide;
using platform::win32::WideToUtf8;

struct ControlClass {
  const wchar_t* class_name;
  DWORD style;
  DWORD ex_style;
};

// WS_VISIBLE lets the children appear with their parent. WS_TABSTOP goes to fields, check boxes
// and buttons, so a table entry with a tab index needs one of those kinds to be reached by Tab.
ControlClass ClassOf(ControlKind kind) {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  constexpr DWORD kField = kChild | WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
  switch (kind) {
    case ControlKind::kGroupBox:
      return {L"BUTTON", kChild | BS_GROUPBOX, 0};
    case ControlKind::kLabel:
      // SS_LEFTNOWORDWRAP cuts the text at the control's edge, which is why ApplyLayout widens
      // this kind. SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
      return {L"STATIC", kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
    case ControlKind::kWrappedLabel:
      return {L"STATIC", kChild | SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::kEdit:
      return {L"EDIT", kField, WS_EX_CLIENTEDGE};
    case ControlKind::kPasswordEdit:
      return {L"EDIT", kField | ES_PASSWORD, WS_EX_CLIENTEDGE};
    case ControlKind::kDigitsEdit:
      return {L"EDIT", kField | ES_NUMBER, WS_EX_CLIENTEDGE};
    case ControlKind::kCheckBox:
      return {L"BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0};
    case ControlKind::kButton:
      return {L"BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0};
  }
  return {L"STATIC", kChild, 0};
}

// The platform's font for dialog text at `dpi`.
HFONT CreateMessageFont(unsigned dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return nullptr;
  }
  // The caller owns the font and deletes it; on null ApplyLayout keeps the font it had.
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace

int TextWidth(HWND control, HFONT font) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
  HDC dc = GetDC(control);
  if (!dc) return 0;
  // A fresh DC measures in its own default font, so the control's font must be selected first. The
  // old one goes back before ReleaseDC, as a font still selected in a DC cannot be deleted.
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old_font) SelectObject(dc, old_font);
  ReleaseDC(control, dc);
  return size.cx;
}

const wchar_t* SettingsWindowClassName() {
  static const wchar_t* const name = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &OwnedWindowProc<SettingsWindow>;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, L"MAINICON");
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"QuorlanTraySettingsWindow";
    RegisterClassExW(&window_class);
    return window_class.lpszClassName;
  }();
  return name;
}

// The layout is kept by reference, so the table must outlive the window. A failed creation leaves
// Handle() null as the sign. The messages sent inside CreateWindowExW find window_ still null and
// go to DefWindowProcW.
SettingsWindow::SettingsWindow(const WindowLayout& layout, UserMessages& messages,
                               EndProgram end_program)
    : messages_(messages), layout_(layout), end_program_(std::move(end_program)) {
  // Created at its place with any size: the size follows from the DPI of the monitor it
  // lands on.
  window_ =
      CreateWindowExW(kWindowExStyle, SettingsWindowClassName(), layout_.caption, kWindowStyle,
                      layout_.left, layout_.top, layout_.client_width, layout_.client_height,
                      nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return;
  CreateControls();
  ApplyLayout(GetDpiForWindow(window_));
}

SettingsWindow::~SettingsWindow() {
  if (window_) {
    // Cutting the link first sends the messages of DestroyWindow to DefWindowProcW. The derived
    // object is already gone here, and HandleMessage could otherwise call its pure virtual
    // OnButton.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (font_) DeleteObject(font_);
}

void SettingsWindow::CreateControls() {
  // Creation order is the Tab order (Win32 walks the children in z-order); labels follow,
  // and the group boxes come last so that they lie beneath the controls inside them.
  std::vector<const ControlLayout*> order = TabSequence(layout_);
  for (const ControlLayout& control : layout_.controls) {
    if (control.kind != ControlKind::kGroupBox && control.tab_index == kNoTabStop) {
      order.push_back(&control);
    }
  }
  for (const ControlLayout& control : layout_.controls) {
    if (control.kind == ControlKind::kGroupBox) order.push_back(&control);
  }
  for (const ControlLayout* control : order) {
    const ControlClass kind = ClassOf(control->kind);
    // Place and size stay zero until ApplyLayout. For a child window the menu argument carries its
    // id, by which Control() finds it and WM_COMMAND names it.
    CreateWindowExW(kind.ex_style, kind.class_name, control->text, kind.style, 0, 0, 0, 0, window_,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(control->id)),
                    GetModuleHandleW(nullptr), nullptr);
  }
}

void SettingsWindow::ApplyLayout(unsigned dpi) {
  if (dpi == 0) dpi = kDefaultDpi;
  HFONT font = CreateMessageFont(dpi);
  for (const ControlLayout& control : layout_.controls) {
    LayoutRect rect = ScaleRect(ClientRect96(layout_, control), dpi);
    HWND child = Control(control.id);
    // Every child gets the new font before the old one is deleted below, so none is left with a
    // deleted handle. FALSE puts off the redraw to the InvalidateRect at the end.
    if (font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // A one-line label is as wide as its caption where this system's font needs more than
    // the table's width (the table's widths fit the Windows 10 message font).
    if (control.kind == ControlKind::kLabel) {
      // At a scaled table width of 80, a caption measuring 93 pixels gets 93 and one measuring 70
      // keeps 80.
      rect.width = std::max(rect.width, TextWidth(child, font ? font : font_));
    }
    SetWindowPos(child, nullptr, rect.left, rect.top, rect.width, rect.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (font) {
    if (font_) DeleteObject(font_);
    font_ = font;
  }
  const LayoutRect client = ScaleRect({0, 0, layout_.client_width, layout_.client_height}, dpi);
  // The frame grows outward from the client rectangle, so left and top turn negative: a client of
  // 400 by 300 with a frame of 8 pixels and 31 at the top gives (-8, -31, 408, 308), that is 416
  // by 339.
  RECT outer{0, 0, client.width, client.height};
  AdjustWindowRectExForDpi(&outer, kWindowStyle, FALSE, kWindowExStyle, dpi);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window_, nullptr, TRUE);
}

void SettingsWindow::ShowInFront() {
  // Read before ShowWindow, which makes it true. A minimised window still counts as visible, so
  // restoring it does not reload the fields.
  const bool was_visible = IsWindowVisible(window_);
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  if (!was_visible) FormShow();
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
}

void SettingsWindow::Close() { ShowWindow(window_, SW_HIDE); }

// Errors end here, so ShowInFront still brings the window to the front after a failed load.
void SettingsWindow::FormShow() {
  try {
    LoadFromIni();
  } catch (const std::exception& error) {
    if (!messages_.ShowError(error.what())) end_program_(EXIT_FAILURE);
  }
}

std::string SettingsWindow::ControlText(ControlId id) const {
  HWND control = Control(id);
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return WideToUtf8(text);
}

void SettingsWindow::SetControlText(ControlId id, const std::string& text) {
  SetWindowTextW(Control(id), Utf8ToWide(text).c_str());
}

bool SettingsWindow::IsChecked(ControlId id) const {
  return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SettingsWindow::SetChecked(ControlId id, bool checked) {
  SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

LRESULT SettingsWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      Close();
      return 0;
    case WM_COMMAND:
      // BN_CLICKED is 0, the same high word that IDOK and IDCANCEL carry from IsDialogMessage; the
      // control's handle in lparam tells a real click from them.
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
        OnButton(static_cast<ControlId>(LOWORD(wparam)));
      }
      // IDOK and IDCANCEL (Enter, Esc) end here too, doing nothing.
      return 0;
    case WM_DPICHANGED: {
      ApplyLayout(HIWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Of the suggested rectangle just the corner is taken, since ApplyLayout has set the size
      // from the table.
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace quorlan::win32
