// The tray object of the Win32 view: the icon in the notification area, its menu, the windows
// it opens, the icon's return after Explorer restarts; and the program itself started twice.
#include "tray/win32/konfigurator_class.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/win32/wide_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/win32/view_test_support.h"

namespace quorlan::win32 {
namespace {

using test::PumpMessages;
using test::WindowText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads by position because an item that opens a submenu has no command id to look it up by. Text
// beyond 127 characters is cut off.
std::wstring MenuText(HMENU menu, int position) {
  wchar_t text[128] = L"";
  GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return text;
}

// GetMenuItemInfoW fills only the fields named in fMask; the others stay zero. A new check on
// another field needs its flag here too.
MENUITEMINFOW MenuItem(HMENU menu, int position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
  GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
  return info;
}

// An item with a caption only: no separator, image, check mark or default.
void ExpectPlainItem(HMENU menu, int position) {
  const MENUITEMINFOW info = MenuItem(menu, position);
  // MFT_STRING is 0, so equality rules out each type flag at once, separators and owner-drawn
  // items included.
  EXPECT_EQ(info.fType, static_cast<UINT>(MFT_STRING));
  EXPECT_EQ(info.fState & (MFS_CHECKED | MFS_DEFAULT | MFS_DISABLED), 0u);
  EXPECT_EQ(info.hbmpItem, nullptr);
}

// Asks the shell to change the icon's hint, which fails when it knows no icon with this window and
// id. The hint is the one the icon already has, so the probe alters nothing. It needs only the
// window handle and therefore also works for the icon of another process.
bool IconExists(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Qor Konfigurator");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

class KonfiguratorClassTest : public ::testing::Test {
 protected:
  KonfiguratorClassTest()
      : konfigurator_(messages_, dir_.path() / "QuorlanHollwick.ini", dir_.path() / "Corvel.ini",
                      end_.Callback()) {}

  quorlan::test::TempDir dir_;
  test::RecordingMessages messages_;
  test::EndRecorder end_;
  // Declared last because its constructor uses the three members above. It is also destroyed
  // first, while messages_, to which it keeps a reference, still exists.
  KonfiguratorClass konfigurator_;
};

TEST_F(KonfiguratorClassTest, IconIsShownAndTheMenuHasItsEntriesInOrder) {
  konfigurator_.InitializeTray();
  EXPECT_TRUE(IconExists(konfigurator_.Handle())) << "the shell knows the icon";
  EXPECT_NE(LoadProgramIcon(16, 16), nullptr) << "the icon resource loads";

  HMENU menu = konfigurator_.PopupMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(MenuText(menu, 0), L"Einstellungen");
  EXPECT_EQ(MenuText(menu, 1), L"Programm Beenden");
  EXPECT_EQ(GetMenuItemID(menu, 1), kMenuItemExit);
  // GetMenuDefaultItem returns -1 when no item is the default, which would be drawn bold.
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), static_cast<UINT>(-1));
  HMENU settings = GetSubMenu(menu, 0);
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(GetMenuItemCount(settings), 2);
  EXPECT_EQ(MenuText(settings, 0), L"Hollwick");
  EXPECT_EQ(GetMenuItemID(settings, 0), kHollwickConfigSubItem);
  EXPECT_EQ(MenuText(settings, 1), L"AD-Connector");
  EXPECT_EQ(GetMenuItemID(settings, 1), kCorvelConfigSubItem);
  EXPECT_EQ(GetMenuDefaultItem(settings, TRUE, 0), static_cast<UINT>(-1));
  // Both menus have exactly two items, as asserted above, so one index serves for both.
  for (int i = 0; i < 2; ++i) {
    ExpectPlainItem(menu, i);
    ExpectPlainItem(settings, i);
  }
  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), nullptr) << "start opens no window";
  EXPECT_EQ(konfigurator_.CorvelKonfiguratorForm(), nullptr);
}

// A timer of this thread runs inside the menu's own message loop: it looks for the open menu
// and closes it.
bool menu_seen = false;
// A tick that comes before the menu is visible does nothing, and the timer tries again at its next
// interval. Windows gives popup menus the class name "#32768".
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup && IsWindowVisible(popup)) {
    menu_seen = true;
    EndMenu();
    KillTimer(nullptr, timer);
  }
}

TEST_F(KonfiguratorClassTest, RightButtonReleaseOpensTheMenuAndOtherClicksDoNothing) {
  konfigurator_.InitializeTray();
  HWND owner = konfigurator_.Handle();
  // SendMessageW returns after the click has been handled. No timer is running yet, so a menu
  // opened by one of these clicks would block the test here.
  for (LPARAM click : {LPARAM{WM_LBUTTONUP}, LPARAM{WM_LBUTTONDBLCLK}, LPARAM{WM_RBUTTONDOWN}}) {
    SendMessageW(owner, kTrayIconMessage, kTrayIconId, click);
  }
  PumpMessages();
  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), nullptr);
  EXPECT_EQ(konfigurator_.CorvelKonfiguratorForm(), nullptr);

  menu_seen = false;
  // Must be set before the right-button release is sent, because that call returns only after
  // CloseMenu has ended the menu. Without a window the timer gets a new id, which KillTimer needs.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, &CloseMenu);
  // Returns when the menu has closed.
  SendMessageW(owner, kTrayIconMessage, kTrayIconId, WM_RBUTTONUP);
  // Stops the timer if no menu was ever seen. If CloseMenu has already stopped it, this call
  // merely fails.
  KillTimer(nullptr, timer);
  PumpMessages();
  EXPECT_TRUE(menu_seen);
}

TEST_F(KonfiguratorClassTest, IconComesBackWhenExplorerStartsAnew) {
  konfigurator_.InitializeTray();
  HWND owner = konfigurator_.Handle();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kTrayIconId;
  // Takes the icon away without the object's knowledge, as a restart of Explorer would.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(IconExists(owner));
  // Registering the same string again gives the same message number that the constructor stored.
  // It is sent to this window alone, so other programs do not react to it.
  SendMessageW(owner, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(IconExists(owner));
}

TEST_F(KonfiguratorClassTest, EntriesOpenTheirWindowOnceAndBothCanBeOpen) {
  konfigurator_.InitializeTray();
  HWND owner = konfigurator_.Handle();
  // Takes the route of a chosen menu item without opening the menu.
  SendMessageW(owner, WM_COMMAND, kHollwickConfigSubItem, 0);
  THollwickKonfiguratorForm* hollwick = konfigurator_.HollwickKonfiguratorForm();
  ASSERT_NE(hollwick, nullptr);
  EXPECT_TRUE(IsWindowVisible(hollwick->Handle()));
  EXPECT_EQ(WindowText(hollwick->Handle()), L"Quorlan Hollwick - Einstellungen");

  // An unsaved edit serves as a marker: it would vanish if the second command created the form
  // anew or loaded the file again.
  SendMessageW(hollwick->Control(kVersionField), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(L"edited"));
  SendMessageW(owner, WM_COMMAND, kHollwickConfigSubItem, 0);
  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), hollwick) << "created once";
  EXPECT_EQ(WindowText(hollwick->Control(kVersionField)), L"edited") << "not reloaded";

  SendMessageW(owner, WM_COMMAND, kCorvelConfigSubItem, 0);
  TCorvelKonfiguratorForm* corvel = konfigurator_.CorvelKonfiguratorForm();
  ASSERT_NE(corvel, nullptr);
  EXPECT_TRUE(IsWindowVisible(corvel->Handle()));
  EXPECT_TRUE(IsWindowVisible(hollwick->Handle()));
  EXPECT_EQ(WindowText(corvel->Control(kSyncTimeField)), L"60");

  // Closed with unsaved edits and opened again: the file's values.
  SendMessageW(hollwick->Handle(), WM_CLOSE, 0, 0);
  SendMessageW(owner, WM_COMMAND, kHollwickConfigSubItem, 0);
  // WM_CLOSE leaves the form object in place, so the pointer stays the same. The marker was never
  // saved and must be gone after reopening.
  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), hollwick);
  EXPECT_EQ(WindowText(hollwick->Control(kVersionField)), L"");
  EXPECT_THAT(messages_.messages, IsEmpty());

  // "Programm Beenden" with both open ends at once, without a question.
  SendMessageW(owner, WM_COMMAND, kMenuItemExit, 0);
  EXPECT_THAT(end_.codes, ElementsAre(EXIT_SUCCESS));
  EXPECT_THAT(messages_.messages, IsEmpty());
}

// --- The program, started twice ------------------------------------------------------------------

struct Process {
  // Zeroed at first, so the destructor leaves a process that was never started alone.
  PROCESS_INFORMATION info{};
  ~Process() {
    if (info.hProcess) {
      // A wait of zero milliseconds only asks whether the process still runs. That is the case
      // when an assertion left the test early; the program is then ended by force, so that it
      // cannot disturb a later start.
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 10000);
      }
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
};

bool Start(Process& process) {
  // The quotes keep a path with spaces together as one program name. CreateProcessW may write into
  // the command line, so it gets the string's own mutable buffer.
  std::wstring command = L"\"" + platform::win32::Utf8ToWide(QUORLAN_TRAY_PROGRAM) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process.info) != FALSE;
}

// The program's hidden window, once it has made it.
HWND ProgramWindow(DWORD process_id) {
  // Carries the wanted process id in and the window out through the one LPARAM, since a callback
  // for EnumWindows cannot capture variables.
  struct Search {
    DWORD process_id;
    HWND found;
  } search{process_id, nullptr};
  // EnumWindows also visits top-level windows that are hidden, which is why it can find this one.
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = L"";
        GetClassNameW(window, name, 64);
        // The class name alone is not enough, because another running instance has a window of the
        // same class.
        if (owner == s->process_id && wcscmp(name, L"QuorlanTrayKonfigurator") == 0) {
          s->found = window;
          // FALSE ends the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Asks every 50 milliseconds for up to 30 seconds and returns nullptr when the time is up. The
// steady clock keeps the limit independent of changes to the system time.
HWND WaitForProgramWindow(DWORD process_id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = ProgramWindow(process_id)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The program adds its icon just after it has made its window.
bool WaitForIcon(HWND window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (IconExists(window)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(TrayProgramTest, SecondStartInTheSameSessionEndsAtOnceAndTheFirstKeepsItsIcon) {
  Process first;
  ASSERT_TRUE(Start(first));
  HWND window = WaitForProgramWindow(first.info.dwProcessId);
  ASSERT_NE(window, nullptr) << "the first program shows its icon";
  EXPECT_TRUE(WaitForIcon(window));

  Process second;
  ASSERT_TRUE(Start(second));
  ASSERT_EQ(WaitForSingleObject(second.info.hProcess, 30000), WAIT_OBJECT_0)
      << "the second start ends by itself";
  // Starts as 1 so that a failed GetExitCodeProcess cannot pass for exit code 0.
  DWORD code = 1;
  GetExitCodeProcess(second.info.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // A timeout means that the first program is still running after the second has ended.
  EXPECT_EQ(WaitForSingleObject(first.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(IconExists(window));

  // "Programm Beenden" ends the first one, and its icon goes with it.
  PostMessageW(window, WM_COMMAND, kMenuItemExit, 0);
  ASSERT_EQ(WaitForSingleObject(first.info.hProcess, 30000), WAIT_OBJECT_0);
  GetExitCodeProcess(first.info.hProcess, &code);
  EXPECT_EQ(code, 0u);

  // Once it has ended, a new start runs again.
  Process third;
  // Shows that whatever turned the second start away does not outlast the first process.
  ASSERT_TRUE(Start(third));
  HWND third_window = WaitForProgramWindow(third.info.dwProcessId);
  ASSERT_NE(third_window, nullptr);
  PostMessageW(third_window, WM_COMMAND, kMenuItemExit, 0);
  // Lets the program end by itself before the destructor of Process would terminate it.
  EXPECT_EQ(WaitForSingleObject(third.info.hProcess, 30000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace quorlan::win32
