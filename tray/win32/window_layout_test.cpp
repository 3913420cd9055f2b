// The layout tables against the windows as described (positions at 96 DPI, captions, Tab
// order), and the arithmetic that places and scales them.
#include "tray/win32/window_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlan::win32 {
namespace {

// Holds hand-written expectations against the layout tables and then checks the functions that
// compute from them. Each WindowCase pairs one table with its expected rows, window values and Tab
// order, and the parameterized tests run once for each case. Rows are matched by name, so the
// expected lists may stand in a different order from the tables, but their lengths must agree.
// Parents are compared by name too, with an empty string for the window, and -1 as a tab index
// equals kNoTabStop. The arithmetic tests at the end use fixed numbers worked out by hand.
struct Expected {
  const char* name;
  const char* parent;  // "" for the window
  int left, top, width, height;
  int tab_index;
  const wchar_t* text;
};

// Written out from the description, apart from the table the view is built from.
const std::vector<Expected> kHollwickExpected = {
    {"AuthenticationBox", "", 8, 8, 400, 168, 0, L"Allgemein"},
    {"QuorlanUsernameLabel", "AuthenticationBox", 8, 20, 123, 15, -1, L"Quorlan Benutzername"},
    {"QuorlanUsernameField", "AuthenticationBox", 160, 16, 224, 23, 0, L""},
    {"QuorlanPasswordLabel", "AuthenticationBox", 8, 52, 98, 15, -1, L"Quorlan Kennwort"},
    {"QuorlanPasswordField", "AuthenticationBox", 160, 48, 224, 23, 1, L""},
    {"QuorlanURLLabel", "AuthenticationBox", 8, 84, 59, 15, -1, L"QuorlanUrl"},
    {"QuorlanURLField", "AuthenticationBox", 160, 80, 224, 23, 2, L""},
    {"VersionLabel", "AuthenticationBox", 8, 116, 38, 15, -1, L"Version"},
    {"VersionField", "AuthenticationBox", 160, 112, 224, 23, 3, L""},
    {"SettingsBox", "", 8, 184, 400, 64, 1, L"Updater"},
    {"UpdaterURLLabel", "SettingsBox", 8, 12, 15, 15, -1, L"Url"},
    {"UpdaterURLField", "SettingsBox", 160, 8, 224, 23, 0, L""},
    {"CancelButton", "", 224, 264, 88, 32, 2, L"Schließen"},
    {"SaveButton", "", 320, 264, 88, 32, 3, L"Speichern"},
};

// The rows run box by box, unlike the table's order, which the lookup by name allows. Label2
// splits its literal at other points than the table does, but adjacent literals are joined, so
// both hold the same text, including the CR LF breaks.
const std::vector<Expected> kCorvelExpected = {
    {"AuthenticationBox", "", 8, 8, 440, 256, 0, L"Quorlan-Authentifizierung"},
    {"Label2", "AuthenticationBox", 9, 3, 416, 55, -1,
     L"Tragen Sie die Connector-Daten für die Verbindung zum Quorlan\r\nein. Connectoren richten "
     L"Sie in Ihrem Quorlan über \r\n\"Hollwick -> Connectoren\" ein."},
    {"APIUsernameLabel", "AuthenticationBox", 9, 76, 133, 15, -1, L"Quorlan Connectorname"},
    {"APIUsernameField", "AuthenticationBox", 201, 72, 224, 23, 0, L""},
    {"APIPasswordLabel", "AuthenticationBox", 9, 108, 153, 15, -1, L"Quorlan Connectorkennwort"},
    {"APIPasswordField", "AuthenticationBox", 201, 104, 224, 23, 1, L""},
    {"XTenantIdLabel", "AuthenticationBox", 9, 140, 97, 15, -1, L"Quorlan Tenant ID"},
    {"XTenantIdField", "AuthenticationBox", 201, 136, 224, 23, 2, L""},
    {"XTenantUUIDLabel", "AuthenticationBox", 9, 168, 113, 15, -1, L"Quorlan Tenant UUID"},
    {"XTenantUUIDField", "AuthenticationBox", 201, 168, 224, 23, 3, L""},
    {"APIURLLabel", "AuthenticationBox", 9, 200, 92, 15, -1, L"Quorlan API Pfad"},
    {"APIURLField", "AuthenticationBox", 201, 200, 224, 23, 4, L""},
    {"SettingsBox", "", 8, 272, 440, 176, 1, L"Kundenparameter"},
    {"ClientNameLabel", "SettingsBox", 9, 12, 71, 15, -1, L"Kundenname"},
    {"ClientNameField", "SettingsBox", 200, 8, 224, 23, 0, L""},
    {"ADSearchScopeLabel", "SettingsBox", 8, 44, 85, 15, -1, L"AD Searchscope"},
    {"ADSearchScopeField", "SettingsBox", 200, 40, 224, 23, 2, L""},
    {"UsersTransferEnabledCheckboxLabel", "SettingsBox", 8, 74, 86, 15, -1, L"Benutzertransfer"},
    {"UsersTransferEnabledCheckbox", "SettingsBox", 200, 72, 20, 19, 3, L""},
    {"ComputersTransferEnabledLabel", "SettingsBox", 8, 98, 74, 15, -1, L"Gerätetransfer"},
    {"ComputersTransferEnabledCheckbox", "SettingsBox", 200, 96, 20, 19, 4, L""},
    {"SyncTimeLabel", "SettingsBox", 8, 124, 114, 15, -1, L"Verarbeitungsintervall"},
    {"SyncTimeField", "SettingsBox", 199, 120, 192, 23, 1, L""},
    {"Label1", "SettingsBox", 399, 124, 24, 15, -1, L"min."},
    {"CancelButton", "", 256, 504, 88, 32, 2, L"Schließen"},
    {"SaveButton", "", 360, 504, 88, 32, 3, L"Speichern"},
};

// Compares characters, not addresses, because `name` is a std::string. Returns the first match, or
// nullptr, which the caller turns into a failure.
const ControlLayout* FindByName(const WindowLayout& window, const std::string& name) {
  for (const ControlLayout& control : window.controls) {
    if (name == control.name) return &control;
  }
  return nullptr;
}

// Holds addresses of namespace-scope objects, which outlive the tests; they are followed only when
// a test runs. `label` becomes part of the test name, so it must be unique and made of characters
// GoogleTest accepts there.
struct WindowCase {
  const char* label;
  const WindowLayout* layout;
  const std::vector<Expected>* expected;
  const wchar_t* caption;
  int left, top, client_width, client_height;
  std::vector<std::string> tab_sequence;
};

// Adds no state of its own; it only carries the parameter.
class LayoutTableTest : public ::testing::TestWithParam<WindowCase> {};

// Checks the raw table values, so positions here are relative to the parent, before ClientRect96
// shifts them.
TEST_P(LayoutTableTest, EveryControlHasItsDescribedPlaceSizeCaptionAndTabIndex) {
  const WindowCase& c = GetParam();
  const WindowLayout& layout = *c.layout;
  // Wrapped in std::wstring because comparing two wide character pointers would compare addresses.
  EXPECT_EQ(std::wstring(layout.caption), c.caption);
  EXPECT_EQ(layout.left, c.left);
  EXPECT_EQ(layout.top, c.top);
  EXPECT_EQ(layout.client_width, c.client_width);
  EXPECT_EQ(layout.client_height, c.client_height);
  // The loop below visits only the expected rows, so a surplus control in the table would show up
  // nowhere but in this count. A control added to the table therefore needs a row in the expected
  // list as well.
  ASSERT_EQ(layout.controls.size(), c.expected->size());
  for (const Expected& expected : *c.expected) {
    // Adds the control's name to each failure inside the loop, which the bare numbers would not
    // reveal.
    SCOPED_TRACE(expected.name);
    const ControlLayout* control = FindByName(layout, expected.name);
    // Ends the test for this window at the first missing control, since the lines below
    // dereference the pointer.
    ASSERT_NE(control, nullptr);
    // Turns the parent id into a row so that its name can be compared; for a child of the window
    // the null pointer becomes the empty string.
    const ControlLayout* parent =
        control->parent == kWindow ? nullptr : FindControl(layout, control->parent);
    EXPECT_EQ(std::string(parent ? parent->name : ""), expected.parent);
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ((LayoutRect{control->left, control->top, control->width, control->height}),
              (LayoutRect{expected.left, expected.top, expected.width, expected.height}));
    EXPECT_EQ(control->tab_index, expected.tab_index);
    EXPECT_EQ(std::wstring(control->text), expected.text);
  }
}

// Comparing whole vectors checks order and length together, so a missing stop, an additional one
// or two swapped ones all fail.
TEST_P(LayoutTableTest, TabKeyMovesThroughTheFieldsInTheDescribedOrder) {
  const WindowCase& c = GetParam();
  std::vector<std::string> names;
  for (const ControlLayout* control : TabSequence(*c.layout)) names.push_back(control->name);
  EXPECT_EQ(names, c.tab_sequence);
}

// Boxes and labels are absent from the Tab sequences. SyncTimeField comes before
// ADSearchScopeField although it lies lower in the box (120 against 40), because its tab index is
// 1 and the other's is 2. The last argument names each run by its label instead of a running
// number.
INSTANTIATE_TEST_SUITE_P(
    Windows, LayoutTableTest,
    ::testing::Values(WindowCase{"Hollwick",
                                 &kHollwickWindowLayout,
                                 &kHollwickExpected,
                                 L"Quorlan Hollwick - Einstellungen",
                                 61,
                                 230,
                                 419,
                                 305,
                                 {"QuorlanUsernameField", "QuorlanPasswordField", "QuorlanURLField",
                                  "VersionField", "UpdaterURLField", "CancelButton", "SaveButton"}},
                      WindowCase{
                          "Corvel",
                          &kCorvelWindowLayout,
                          &kCorvelExpected,
                          L"Quorlan Corvel - Einstellungen",
                          791,
                          172,
                          459,
                          548,
                          {"APIUsernameField", "APIPasswordField", "XTenantIdField",
                           "XTenantUUIDField", "APIURLField", "ClientNameField", "SyncTimeField",
                           "ADSearchScopeField", "UsersTransferEnabledCheckbox",
                           "ComputersTransferEnabledCheckbox", "CancelButton", "SaveButton"}}),
    [](const ::testing::TestParamInfo<WindowCase>& param_info) { return param_info.param.label; });

TEST(LayoutArithmeticTest, ChildrenOfAGroupBoxAreShiftedToTheBoxClientArea) {
  const ControlLayout* field = FindControl(kHollwickWindowLayout, kUpdaterURLField);
  ASSERT_NE(field, nullptr);
  // The box at 8, 184; its client area 2 right and 18 down; the field at 160, 8 in it.
  EXPECT_EQ(ClientRect96(kHollwickWindowLayout, *field), (LayoutRect{170, 210, 224, 23}));
  // A direct child of the window takes the other path: its row comes back unchanged, without the 2
  // and 18 of a group box.
  const ControlLayout* button = FindControl(kHollwickWindowLayout, kHollwickSaveButton);
  EXPECT_EQ(ClientRect96(kHollwickWindowLayout, *button), (LayoutRect{320, 264, 88, 32}));
}

// Covers an unchanged scale, enlargements with and without fractions, and reductions in which
// rounding decides whether a one-pixel control survives.
TEST(LayoutArithmeticTest, ScalingRoundsEachEdgeToTheNearestPixel) {
  struct Case {
    LayoutRect rect;
    unsigned dpi;
    LayoutRect scaled;
  };
  // The 120 dpi row shows why edges are scaled: top 210 becomes 263 and bottom 233 becomes 291.25
  // -> 291, so the height is 28, while 23 scaled alone gives 28.75 -> 29. At 144 dpi everything is
  // multiplied by 1.5 without a remainder, as 168 -> 252.
  const Case cases[] = {
      {{8, 8, 400, 168}, 96, {8, 8, 400, 168}},
      {{8, 8, 400, 168}, 144, {12, 12, 600, 252}},
      {{170, 210, 224, 23}, 120, {213, 263, 280, 28}},  // 212.5 -> 213, 262.5 -> 263, 490 - 213
      {{9, 3, 416, 55}, 192, {18, 6, 832, 110}},
      {{1, 1, 1, 1}, 72, {1, 1, 1, 1}},  // edges 0.75 -> 1 and 1.5 -> 2
      {{2, 2, 1, 1}, 72, {2, 2, 0, 0}},  // edges 1.5 -> 2 and 2.25 -> 2: nothing left
  };
  for (const Case& c : cases) {
    // The cases have no names, so dpi and left identify them; the two rows at 72 dpi differ in
    // left.
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, left " << c.rect.left);
    EXPECT_EQ(ScaleRect(c.rect, c.dpi), c.scaled);
  }
}

}  // namespace
}  // namespace quorlan::win32
