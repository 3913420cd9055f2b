// The two settings windows as Win32 builds them: every control read back and compared with
// the layout table, typing and clicks through window messages, the INI files and the messages
// shown through the seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/ini_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/form_values.h"
#include "tests/support/tray/win32/view_test_support.h"
#include "tray/win32/konfigurator_forms.h"

namespace quorlan::win32 {
namespace {

using test::Click;
using test::RectInParent;
using test::ReplaceText;
using test::TypeText;
using test::WindowText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::wstring ClassName(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  return name;
}

// The Win32 class and the style bits that make each kind of control what it is.
void ExpectKind(HWND control, ControlKind kind) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
  const std::wstring name = ClassName(control);
  const auto is = [&name](const wchar_t* expected) {
    // Window class names ignore case: the form creates "BUTTON" and the system reports "Button".
    return _wcsicmp(name.c_str(), expected) == 0;
  };
  switch (kind) {
    case ControlKind::kGroupBox:
      EXPECT_TRUE(is(L"Button"));
      // The button type is a number in the low bits, not a set of flags: BS_GROUPBOX is 7 and
      // BS_AUTOCHECKBOX is 3, so a test for the bits of 3 would hold for both. Masking and
      // comparing tells them apart.
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
      break;
    case ControlKind::kLabel:
      EXPECT_TRUE(is(L"Static"));
      EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFTNOWORDWRAP));
      break;
    case ControlKind::kWrappedLabel:
      EXPECT_TRUE(is(L"Static"));
      EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
      break;
    case ControlKind::kEdit:
    case ControlKind::kPasswordEdit:
    case ControlKind::kDigitsEdit:
      EXPECT_TRUE(is(L"Edit"));
      // Checked both ways: the flag must be there for its own kind and missing for the other two.
      EXPECT_EQ((style & ES_PASSWORD) != 0, kind == ControlKind::kPasswordEdit);
      EXPECT_EQ((style & ES_NUMBER) != 0, kind == ControlKind::kDigitsEdit);
      EXPECT_EQ(style & ES_MULTILINE, 0u);
      break;
    case ControlKind::kCheckBox:
      EXPECT_TRUE(is(L"Button"));
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
      break;
    case ControlKind::kButton:
      // A plain push button: neither is the default button.
      EXPECT_TRUE(is(L"Button"));
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
      break;
  }
}

// googletest builds a fresh object for each test, so the folder, the recorded messages and the
// recorded exit codes do not carry over. The forms are locals of the test bodies and hold a
// reference to messages_, which outlives them as a member.
class SettingsWindowTest : public ::testing::Test {
 protected:
  std::filesystem::path ConfigPath(const char* name) const {
    return dir_.path() / "Quorlan" / "Hollwick" / "config" / name;
  }
  // Raw bytes, for checks on blanks, line ends and the order of keys that single values cannot
  // show.
  std::string Read(const std::filesystem::path& path) const {
    return quorlan::test::ReadFileBytes(path);
  }

  quorlan::test::TempDir dir_;
  test::RecordingMessages messages_;
  test::EndRecorder end_;
};

// --- Layout ------------------------------------------------------------------------------------

template <typename Form>
void ExpectBuiltFromItsTable(Form& form) {
  // IsWindowVisible is true for a child just when its parent is shown too, so the form is shown
  // before the checks. Showing also loads the fields from the file.
  form.ShowInFront();
  test::PumpMessages();
  HWND window = form.Handle();
  const WindowLayout& layout = form.Layout();
  // The table is in 96 DPI units. At another DPI the sizes below would differ for a good reason,
  // so the check stops here.
  ASSERT_EQ(GetDpiForWindow(window), 96u) << "the exact comparison needs 96 DPI";
  EXPECT_EQ(WindowText(window), layout.caption);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, layout.client_width);
  EXPECT_EQ(client.bottom, layout.client_height);
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, layout.left);
  EXPECT_EQ(outer.top, layout.top);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));

  int children = 0;
  // The walk counts direct children. It finds a control the table does not have, which the lookup
  // by id below would miss.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    ++children;
  }
  EXPECT_EQ(children, static_cast<int>(layout.controls.size()));

  for (const ControlLayout& control : layout.controls) {
    SCOPED_TRACE(control.name);
    HWND child = form.Control(control.id);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), window);
    const RECT rect = RectInParent(child);
    LayoutRect expected = ClientRect96(layout, control);
    // The same widening as in ApplyLayout, measured with the font the label really has, so the
    // test holds on a system whose message font is wider or narrower.
    if (control.kind == ControlKind::kLabel) {
      const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
      expected.width = std::max(expected.width, TextWidth(child, font));
    }
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((LayoutRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}),
              expected);
    // Edit fields are left out because showing the form has filled them from the file or the
    // defaults.
    if (control.kind != ControlKind::kEdit && control.kind != ControlKind::kPasswordEdit &&
        control.kind != ControlKind::kDigitsEdit) {
      EXPECT_EQ(WindowText(child), control.text);
    }
    ExpectKind(child, control.kind);
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_NE(SendMessageW(child, WM_GETFONT, 0, 0), 0) << "the platform's message font";
    const bool tab_stop = (GetWindowLongPtrW(child, GWL_STYLE) & WS_TABSTOP) != 0;
    // ClassOf sets WS_TABSTOP by kind while the order comes from the table's tab_index; this holds
    // the two together. A group box gets no tab stop whatever its index says.
    EXPECT_EQ(tab_stop, control.tab_index != kNoTabStop && control.kind != ControlKind::kGroupBox);
  }

  // The Tab key, as the dialog manager walks it.
  const std::vector<const ControlLayout*> sequence = TabSequence(layout);
  HWND current = form.Control(sequence.front()->id);
  // The walk goes one step past the last stop to check the way round: with 3 stops, i runs 1, 2, 3
  // and expects stops 1, 2 and 0.
  for (size_t i = 1; i <= sequence.size(); ++i) {
    current = GetNextDlgTabItem(window, current, FALSE);
    const ControlLayout* expected = sequence[i % sequence.size()];
    EXPECT_EQ(current, form.Control(expected->id)) << "Tab to " << expected->name;
  }
}

TEST_F(SettingsWindowTest, HollwickWindowIsBuiltFromItsLayoutTable) {
  THollwickKonfiguratorForm form(messages_, ConfigPath("QuorlanHollwick.ini"), end_.Callback());
  ExpectBuiltFromItsTable(form);
}

TEST_F(SettingsWindowTest, CorvelWindowIsBuiltFromItsLayoutTable) {
  TCorvelKonfiguratorForm form(messages_, ConfigPath("Corvel.ini"), end_.Callback());
  ExpectBuiltFromItsTable(form);
}

TEST_F(SettingsWindowTest, LayoutScalesWithTheMonitorsDpi) {
  // The window's own size follows from the frame of the monitor's DPI, which only a real
  // change of monitor gives; the controls are placed the same way at any DPI. The system
  // tells a window of a monitor with other DPI through WM_DPICHANGED, with a suggested place.
  TCorvelKonfiguratorForm form(messages_, ConfigPath("Corvel.ini"), end_.Callback());
  // 144 is one and a half times 96, 120 one and a quarter. Ending at 96 also covers shrinking, and
  // each step replaces the font of the layout before it.
  for (unsigned dpi : {144u, 120u, 96u}) {
    SCOPED_TRACE(dpi);
    RECT suggested{};
    GetWindowRect(form.Handle(), &suggested);
    // SendMessageW returns after the handler has run, so the new layout can be read at once
    // without pumping messages.
    SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    for (const ControlLayout& control : kCorvelWindowLayout.controls) {
      const RECT rect = RectInParent(form.Control(control.id));
      LayoutRect expected = ScaleRect(ClientRect96(kCorvelWindowLayout, control), dpi);
      if (control.kind == ControlKind::kLabel) {
        HWND child = form.Control(control.id);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        expected.width = std::max(expected.width, TextWidth(child, font));
      }
      EXPECT_EQ((LayoutRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}),
                expected)
          << control.name;
    }
  }
}

// --- Supervisor settings window ----------------------------------------------------------------

TEST_F(SettingsWindowTest, HollwickTypedFieldsAreSavedAndTheFileKeepsItsOtherSections) {
  const auto path = ConfigPath("QuorlanHollwick.ini");
  // An old user to be replaced, and a [Modules] section that has no field in this window and must
  // survive the save.
  quorlan::test::WriteFileBytes(
      path, "[Main]\r\nQuorlanUser=alt\r\n\r\n[Modules]\r\nQuorlanCorvel=1\r\n");
  THollwickKonfiguratorForm form(messages_, path, end_.Callback());
  form.ShowInFront();
  EXPECT_EQ(WindowText(form.Control(kQuorlanUsernameField)), L"alt");

  ReplaceText(form.Control(kQuorlanUsernameField), L"admin@beispiel.de");
  // The sharp s is not ASCII, so it also tests the way from UTF-16 to UTF-8, through the
  // protection and back.
  ReplaceText(form.Control(kQuorlanPasswordField), L"geheim ß");
  ReplaceText(form.Control(kQuorlanURLField), L"https://portal.example");
  ReplaceText(form.Control(kVersionField), L" 1.0.0.1 ");
  ReplaceText(form.Control(kUpdaterURLField), L"https://updates.example/version");
  Click(form.Control(kHollwickSaveButton));

  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  EXPECT_TRUE(IsWindowVisible(form.Handle())) << "the window stays open after a save";
  const IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Main", "QuorlanUser", ""), "admin@beispiel.de");
  EXPECT_EQ(ini.ReadString("Main", "QuorlanUrl", ""), "https://portal.example");
  EXPECT_EQ(ini.ReadString("Updater", "Url", ""), "https://updates.example/version");
  EXPECT_EQ(ini.ReadString("Modules", "QuorlanCorvel", ""), "1");
  const std::string stored = ini.ReadString("Main", "QuorlanPassword", "");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("geheim"), std::string::npos) << "stored protected";
  // The window's model reads it back as typed.
  test::RecordingMessages reader_messages;
  const HollwickSettingsModel reader(path, reader_messages);
  EXPECT_EQ(quorlan::test::TextOf(reader.Fields(), reader.LoadValues(), "QuorlanPasswordField"),
            "geheim ß");
  const std::string text = Read(path);
  // The pattern runs to the line end, so a trimmed blank on either side would make it fail.
  EXPECT_NE(text.find("Version= 1.0.0.1 \r\n"), std::string::npos) << "written as typed";
  // QuorlanPassword, QuorlanUrl and Version were not in the file, so these positions show the
  // order in which the save adds keys.
  EXPECT_LT(text.find("QuorlanUser="), text.find("QuorlanPassword="));
  EXPECT_LT(text.find("QuorlanUrl="), text.find("Version="));
  EXPECT_LT(text.find("[Modules]"), text.find("[Updater]")) << "a new section goes to the end";
}

TEST_F(SettingsWindowTest, HollwickEmptyFieldsShowOnlyTheFirstMessageAndFocusItsField) {
  const auto path = ConfigPath("QuorlanHollwick.ini");
  THollwickKonfiguratorForm form(messages_, path, end_.Callback());
  form.ShowInFront();
  ReplaceText(form.Control(kQuorlanUsernameField), L"admin");
  // Blanks and a tab count as empty. With the user name filled, the password is the first field to
  // fail.
  ReplaceText(form.Control(kQuorlanPasswordField), L" \t ");
  Click(form.Control(kHollwickSaveButton));
  EXPECT_THAT(messages_.messages, ElementsAre("Quorlan Kennwort darf nicht leer sein."));
  EXPECT_EQ(GetFocus(), form.Control(kQuorlanPasswordField));
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written";

  messages_.messages.clear();
  // Now both user name and password fail, and the user name comes first in the checks, so the
  // password's message must not appear.
  ReplaceText(form.Control(kQuorlanUsernameField), L"");
  Click(form.Control(kHollwickSaveButton));
  EXPECT_THAT(messages_.messages, ElementsAre("Quorlan Benutzername darf nicht leer sein."));
  EXPECT_EQ(GetFocus(), form.Control(kQuorlanUsernameField));
}

TEST_F(SettingsWindowTest, HollwickCloseHidesAndTheNextShowingReloadsTheFile) {
  const auto path = ConfigPath("QuorlanHollwick.ini");
  quorlan::test::WriteFileBytes(path, "[Main]\r\nVersion=1.0\r\n");
  THollwickKonfiguratorForm form(messages_, path, end_.Callback());
  form.ShowInFront();
  ReplaceText(form.Control(kVersionField), L"edited");
  // Shown again while visible: brought to the front, the edit stays.
  form.ShowInFront();
  EXPECT_EQ(WindowText(form.Control(kVersionField)), L"edited");

  Click(form.Control(kHollwickCancelButton));
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  form.ShowInFront();
  // The edited text was dropped on cancel, and the hidden window reads its file again when shown.
  EXPECT_EQ(WindowText(form.Control(kVersionField)), L"1.0");

  // The close box hides too.
  ReplaceText(form.Control(kVersionField), L"edited");
  // DefWindowProcW would destroy the window at WM_CLOSE; the IsWindow check shows that
  // HandleMessage hid it instead.
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  EXPECT_TRUE(IsWindow(form.Handle()));
  form.ShowInFront();
  EXPECT_EQ(WindowText(form.Control(kVersionField)), L"1.0");
  EXPECT_THAT(messages_.messages, IsEmpty());
}

TEST_F(SettingsWindowTest, EnterDoesNotSaveAndEscapeDoesNotClose) {
  THollwickKonfiguratorForm form(messages_, ConfigPath("QuorlanHollwick.ini"), end_.Callback());
  form.ShowInFront();
  HWND field = form.Control(kQuorlanUsernameField);
  SetFocus(field);
  // The loop body stands in for the program's message loop. With no default button and no cancel
  // button in the window, IsDialogMessageW sends IDOK for Enter and IDCANCEL for Esc, both without
  // a control handle, so OnButton is not called.
  for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
    MSG message{field, WM_KEYDOWN, key, 1, 0, {}};
    if (!IsDialogMessageW(form.Handle(), &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    test::PumpMessages();
  }
  // A save that ran would have left a message here, either of success or of a failed check.
  EXPECT_THAT(messages_.messages, IsEmpty());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
}

TEST_F(SettingsWindowTest, UnreadableFileGoesToTheErrorDialogAndAbortEndsTheProgram) {
  const auto path = ConfigPath("QuorlanHollwick.ini");
  quorlan::test::WriteFileBytes(path, "[Main]\r\nVersion=1.0\r\n");
  // Opened without sharing: no one else can read it.
  HANDLE lock = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  THollwickKonfiguratorForm form(messages_, path, end_.Callback());
  form.ShowInFront();
  EXPECT_EQ(messages_.errors.size(), 1u);
  EXPECT_THAT(end_.codes, IsEmpty()) << "OK goes on";
  EXPECT_TRUE(IsWindowVisible(form.Handle()));

  // Hidden first, because a window still visible would not load again and no second error would
  // come.
  form.Close();
  messages_.go_on = false;
  form.ShowInFront();
  EXPECT_EQ(messages_.errors.size(), 2u);
  // The callback records the code instead of ending the message loop, so the test goes on after
  // it.
  EXPECT_THAT(end_.codes, ElementsAre(EXIT_FAILURE));
  // Released before the fixture goes, so that the temporary folder can be deleted with the file in
  // it.
  CloseHandle(lock);
}

// --- Export agent settings window ----------------------------------------------------------------

TEST_F(SettingsWindowTest, CorvelMissingFileShowsTheDefaults) {
  TCorvelKonfiguratorForm form(messages_, ConfigPath("Corvel.ini"), end_.Callback());
  form.ShowInFront();
  EXPECT_EQ(WindowText(form.Control(kAPIUsernameField)), L"");
  // The expected text is taken from the key's own form_default, so a changed default needs no
  // change here, unlike the interval below, which is written out.
  EXPECT_EQ(form.ControlText(kAPIURLField), corvel_ini::kApiUrl.form_default);
  EXPECT_EQ(WindowText(form.Control(kSyncTimeField)), L"60");
  EXPECT_EQ(form.ControlText(kADSearchScopeField), corvel_ini::kAdSearchScope.form_default);
  EXPECT_FALSE(form.IsChecked(kUsersTransferEnabledCheckbox));
  EXPECT_FALSE(form.IsChecked(kComputersTransferEnabledCheckbox));
}

TEST_F(SettingsWindowTest, CorvelIntervalTakesTypedDigitsOnlyButPastedTextAsItIs) {
  TCorvelKonfiguratorForm form(messages_, ConfigPath("Corvel.ini"), end_.Callback());
  form.ShowInFront();
  HWND interval = form.Control(kSyncTimeField);
  // Typed as six characters, of which ES_NUMBER lets just 4 and 5 through.
  ReplaceText(interval, L"4a5 -x");
  EXPECT_EQ(WindowText(interval), L"45");
  // WM_SETTEXT puts the text in without passing the keyboard filter, so the trailing blank stays
  // and the model has to cope with it.
  SendMessageW(interval, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"45 "));
  EXPECT_EQ(WindowText(interval), L"45 ");
}

TEST_F(SettingsWindowTest, CorvelSaveWritesEveryControlAndKeepsTheTaskKeys) {
  const auto path = ConfigPath("Corvel.ini");
  // The two task keys have no control in this window, so the save must leave them alone. The
  // interval x is no number and tests the default.
  quorlan::test::WriteFileBytes(
      path, "[Param]\r\nUserTaskUuid=u-1\r\nComputerTaskUuid=c-2\r\nTaskInterval=x\r\n");
  TCorvelKonfiguratorForm form(messages_, path, end_.Callback());
  form.ShowInFront();
  EXPECT_EQ(WindowText(form.Control(kSyncTimeField)), L"60") << "not a number: the default";

  ReplaceText(form.Control(kAPIUsernameField), L"ad-connector");
  ReplaceText(form.Control(kAPIPasswordField), L"kennwort");
  ReplaceText(form.Control(kXTenantIdField), L"4711");
  ReplaceText(form.Control(kXTenantUUIDField), L"3f2b");
  ReplaceText(form.Control(kClientNameField), L"Beispiel GmbH");
  ReplaceText(form.Control(kSyncTimeField), L"45");
  ReplaceText(form.Control(kADSearchScopeField), L"OU=Leute,DC=firma,DC=local");
  // An automatic check box turns over at a click: it starts clear and ends checked. The other box
  // is not touched and must be written as 0.
  Click(form.Control(kUsersTransferEnabledCheckbox));
  Click(form.Control(kCorvelSaveButton));

  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  const IniFile ini(path);
  EXPECT_EQ(ini.ReadString("Auth", "Username", ""), "ad-connector");
  EXPECT_EQ(ini.ReadString("Auth", "x-tenant-id", ""), "4711");
  EXPECT_EQ(ini.ReadString("Auth", "x-tenant-uuid", ""), "3f2b");
  // Not typed above: the default loaded into the field is saved like an entry.
  EXPECT_EQ(ini.ReadString("Auth", "api-url", ""), corvel_ini::kApiUrl.form_default);
  EXPECT_EQ(ini.ReadString("Param", "ClientName", ""), "Beispiel GmbH");
  EXPECT_EQ(ini.ReadString("Param", "TaskInterval", ""), "45");
  EXPECT_EQ(ini.ReadString("Param", "ADSearchScope", ""), "OU=Leute,DC=firma,DC=local");
  EXPECT_EQ(ini.ReadString("Param", "UsersTransferEnabled", ""), "1");
  EXPECT_EQ(ini.ReadString("Param", "ComputersTransferEnabled", ""), "0");
  EXPECT_EQ(ini.ReadString("Param", "UserTaskUuid", ""), "u-1");
  EXPECT_EQ(ini.ReadString("Param", "ComputerTaskUuid", ""), "c-2");
  test::RecordingMessages reader_messages;
  const CorvelSettingsModel reader(path, reader_messages);
  EXPECT_EQ(quorlan::test::TextOf(reader.Fields(), reader.LoadValues(), "APIPasswordField"),
            "kennwort");
  EXPECT_EQ(Read(path).find("kennwort"), std::string::npos) << "stored protected";

  // A pasted "45 " passes the check and is written as 30.
  messages_.messages.clear();
  SendMessageW(form.Control(kSyncTimeField), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"45 "));
  Click(form.Control(kCorvelSaveButton));
  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  // The save falls back to 30, while loading the value x above fell back to 60.
  EXPECT_EQ(IniFile(path).ReadString("Param", "TaskInterval", ""), "30");
}

TEST_F(SettingsWindowTest, CorvelFailedChecksShowTheirMessageAndFocusTheField) {
  const auto path = ConfigPath("Corvel.ini");
  TCorvelKonfiguratorForm form(messages_, path, end_.Callback());
  form.ShowInFront();
  // No file was there, so the connector name is empty and is the first check to fail.
  Click(form.Control(kCorvelSaveButton));
  EXPECT_THAT(messages_.messages, ElementsAre("Connectorname darf nicht leer sein."));
  EXPECT_EQ(GetFocus(), form.Control(kAPIUsernameField));

  // A plain x passes the checks of these five fields, leaving the interval as the one that fails.
  for (ControlId id : {kAPIUsernameField, kAPIPasswordField, kXTenantIdField, kXTenantUUIDField,
                       kClientNameField}) {
    ReplaceText(form.Control(id), L"x");
  }
  ReplaceText(form.Control(kSyncTimeField), L"");
  messages_.messages.clear();
  Click(form.Control(kCorvelSaveButton));
  EXPECT_THAT(messages_.messages, ElementsAre("Verarbeitungsintervall ist ungültig."));
  EXPECT_EQ(GetFocus(), form.Control(kSyncTimeField));
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written";
}

}  // namespace
}  // namespace quorlan::win32
