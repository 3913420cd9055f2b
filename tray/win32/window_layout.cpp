// The layout tables of the two settings windows.
#include "tray/win32/window_layout.h"

#include <algorithm>
#include <utility>

namespace quorlan::win32 {

namespace {

using K = ControlKind;

// The supervisor settings window, in the order of its members.
constexpr ControlLayout kHollwickControls[] = {
    {kHollwickSettingsBox, "SettingsBox", K::kGroupBox, kWindow, 8, 184, 400, 64, L"Updater", 1},
    {kHollwickAuthenticationBox, "AuthenticationBox", K::kGroupBox, kWindow, 8, 8, 400, 168,
     L"Allgemein", 0},
    {kHollwickSaveButton, "SaveButton", K::kButton, kWindow, 320, 264, 88, 32, L"Speichern", 3},
    {kHollwickCancelButton, "CancelButton", K::kButton, kWindow, 224, 264, 88, 32, L"Schließen", 2},
    {kQuorlanUsernameField, "QuorlanUsernameField", K::kEdit, kHollwickAuthenticationBox, 160, 16,
     224, 23, L"", 0},
    {kQuorlanUsernameLabel, "QuorlanUsernameLabel", K::kLabel, kHollwickAuthenticationBox, 8, 20,
     123, 15, L"Quorlan Benutzername", kNoTabStop},
    {kQuorlanPasswordLabel, "QuorlanPasswordLabel", K::kLabel, kHollwickAuthenticationBox, 8, 52,
     98, 15, L"Quorlan Kennwort", kNoTabStop},
    {kQuorlanPasswordField, "QuorlanPasswordField", K::kPasswordEdit, kHollwickAuthenticationBox,
     160, 48, 224, 23, L"", 1},
    {kQuorlanURLLabel, "QuorlanURLLabel", K::kLabel, kHollwickAuthenticationBox, 8, 84, 59, 15,
     L"QuorlanUrl", kNoTabStop},
    {kQuorlanURLField, "QuorlanURLField", K::kEdit, kHollwickAuthenticationBox, 160, 80, 224, 23,
     L"", 2},
    {kVersionLabel, "VersionLabel", K::kLabel, kHollwickAuthenticationBox, 8, 116, 38, 15,
     L"Version", kNoTabStop},
    {kVersionField, "VersionField", K::kEdit, kHollwickAuthenticationBox, 160, 112, 224, 23, L"",
     3},
    {kUpdaterURLLabel, "UpdaterURLLabel", K::kLabel, kHollwickSettingsBox, 8, 12, 15, 15, L"Url",
     kNoTabStop},
    {kUpdaterURLField, "UpdaterURLField", K::kEdit, kHollwickSettingsBox, 160, 8, 224, 23, L"", 0},
};

// The export agent settings window, in the order of its members.
constexpr ControlLayout kCorvelControls[] = {
    {kAPIPasswordField, "APIPasswordField", K::kPasswordEdit, kCorvelAuthenticationBox, 201, 104,
     224, 23, L"", 1},
    {kAPIURLField, "APIURLField", K::kEdit, kCorvelAuthenticationBox, 201, 200, 224, 23, L"", 4},
    {kAPIURLLabel, "APIURLLabel", K::kLabel, kCorvelAuthenticationBox, 9, 200, 92, 15,
     L"Quorlan API Pfad", kNoTabStop},
    {kAPIUsernameField, "APIUsernameField", K::kEdit, kCorvelAuthenticationBox, 201, 72, 224, 23,
     L"", 0},
    {kAPIUsernameLabel, "APIUsernameLabel", K::kLabel, kCorvelAuthenticationBox, 9, 76, 133, 15,
     L"Quorlan Connectorname", kNoTabStop},
    {kAPIPasswordLabel, "APIPasswordLabel", K::kLabel, kCorvelAuthenticationBox, 9, 108, 153, 15,
     L"Quorlan Connectorkennwort", kNoTabStop},
    {kCorvelAuthenticationBox, "AuthenticationBox", K::kGroupBox, kWindow, 8, 8, 440, 256,
     L"Quorlan-Authentifizierung", 0},
    {kCorvelCancelButton, "CancelButton", K::kButton, kWindow, 256, 504, 88, 32, L"Schließen", 2},
    {kADSearchScopeField, "ADSearchScopeField", K::kEdit, kCorvelSettingsBox, 200, 40, 224, 23, L"",
     2},
    {kADSearchScopeLabel, "ADSearchScopeLabel", K::kLabel, kCorvelSettingsBox, 8, 44, 85, 15,
     L"AD Searchscope", kNoTabStop},
    {kComputersTransferEnabledCheckbox, "ComputersTransferEnabledCheckbox", K::kCheckBox,
     kCorvelSettingsBox, 200, 96, 20, 19, L"", 4},
    {kComputersTransferEnabledLabel, "ComputersTransferEnabledLabel", K::kLabel, kCorvelSettingsBox,
     8, 98, 74, 15, L"Gerätetransfer", kNoTabStop},
    {kLabel2, "Label2", K::kWrappedLabel, kCorvelAuthenticationBox, 9, 3, 416, 55,
     L"Tragen Sie die Connector-Daten für die Verbindung zum Quorlan\r\n"
     L"ein. Connectoren richten Sie in Ihrem Quorlan über \r\n"
     L"\"Hollwick -> Connectoren\" ein.",
     kNoTabStop},
    {kUsersTransferEnabledCheckbox, "UsersTransferEnabledCheckbox", K::kCheckBox,
     kCorvelSettingsBox, 200, 72, 20, 19, L"", 3},
    {kUsersTransferEnabledCheckboxLabel, "UsersTransferEnabledCheckboxLabel", K::kLabel,
     kCorvelSettingsBox, 8, 74, 86, 15, L"Benutzertransfer", kNoTabStop},
    {kLabel1, "Label1", K::kLabel, kCorvelSettingsBox, 399, 124, 24, 15, L"min.", kNoTabStop},
    {kClientNameField, "ClientNameField", K::kEdit, kCorvelSettingsBox, 200, 8, 224, 23, L"", 0},
    {kClientNameLabel, "ClientNameLabel", K::kLabel, kCorvelSettingsBox, 9, 12, 71, 15,
     L"Kundenname", kNoTabStop},
    {kCorvelSaveButton, "SaveButton", K::kButton, kWindow, 360, 504, 88, 32, L"Speichern", 3},
    {kSyncTimeField, "SyncTimeField", K::kDigitsEdit, kCorvelSettingsBox, 199, 120, 192, 23, L"",
     1},
    {kSyncTimeLabel, "SyncTimeLabel", K::kLabel, kCorvelSettingsBox, 8, 124, 114, 15,
     L"Verarbeitungsintervall", kNoTabStop},
    {kCorvelSettingsBox, "SettingsBox", K::kGroupBox, kWindow, 8, 272, 440, 176, L"Kundenparameter",
     1},
    {kXTenantIdField, "XTenantIdField", K::kEdit, kCorvelAuthenticationBox, 201, 136, 224, 23, L"",
     2},
    {kXTenantIdLabel, "XTenantIdLabel", K::kLabel, kCorvelAuthenticationBox, 9, 140, 97, 15,
     L"Quorlan Tenant ID", kNoTabStop},
    {kXTenantUUIDField, "XTenantUUIDField", K::kEdit, kCorvelAuthenticationBox, 201, 168, 224, 23,
     L"", 3},
    {kXTenantUUIDLabel, "XTenantUUIDLabel", K::kLabel, kCorvelAuthenticationBox, 9, 168, 113, 15,
     L"Quorlan Tenant UUID", kNoTabStop},
};

}  // namespace

// The span refers to kHollwickControls itself and takes its length from the array, so a new row
// needs no count changed here. The array has static storage, so the row pointers handed out by the
// functions below stay valid for the whole run.
const WindowLayout kHollwickWindowLayout = {
    L"Quorlan Hollwick - Einstellungen", 61, 230, 419, 305, kHollwickControls};
// The client size has to enclose the rows by hand, as nothing derives it from them: the save
// button ends at 360 + 88 = 448 and 504 + 32 = 536, within 459 by 548.
const WindowLayout kCorvelWindowLayout = {
    L"Quorlan Corvel - Einstellungen", 791, 172, 459, 548, kCorvelControls};

// A linear scan that returns the row in the table, not a copy. kWindow has no row and the two
// windows use separate id ranges, so kWindow or an id of the other window gives nullptr.
const ControlLayout* FindControl(const WindowLayout& window, ControlId id) {
  for (const ControlLayout& control : window.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

// Names are unique only within one window: "SaveButton" and "SettingsBox" occur in both tables, so
// `window` decides which row is found. The match is exact, including case.
const ControlLayout* FindControlNamed(const WindowLayout& window, std::string_view name) {
  for (const ControlLayout& control : window.controls) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

// Adds one level of nesting only, so a group box must lie directly on the window. SyncTimeField at
// 199, 120 in the box at 8, 272 comes out at 199 + 8 + 2 = 209 and 120 + 272 + 18 = 410; width and
// height pass through unchanged.
LayoutRect ClientRect96(const WindowLayout& window, const ControlLayout& control) {
  LayoutRect rect{control.left, control.top, control.width, control.height};
  if (control.parent != kWindow) {
    // The result is used without a null check, so `control` must come from the table of `window`,
    // and that table must hold the row of its parent.
    const ControlLayout* box = FindControl(window, control.parent);
    rect.left += box->left + kGroupBoxClientLeft;
    rect.top += box->top + kGroupBoxClientTop;
  }
  return rect;
}

LayoutRect ScaleRect(const LayoutRect& rect, unsigned dpi) {
  const auto scale = [dpi](int value) {
    // Widening first keeps the product from overflowing int, and keeps a negative value signed;
    // int times unsigned would turn it into a large positive number.
    const long long scaled = static_cast<long long>(value) * dpi;
    // Adding 48, half the divisor, turns truncation into rounding. Negative values are negated
    // first because division truncates toward zero: -1 at 96 dpi would otherwise become (-96 + 48)
    // / 96 = 0. Halves thus move away from zero on both sides.
    return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
  };
  const int left = scale(rect.left);
  const int top = scale(rect.top);
  return {left, top, scale(rect.left + rect.width) - left, scale(rect.top + rect.height) - top};
}

// Filters the rows first, then sorts pointers to them, so the table keeps its own order. The
// supervisor window's save button stands before its cancel button in the table but follows it
// here, 3 after 2.
std::vector<const ControlLayout*> TabSequence(const WindowLayout& window) {
  const auto parent_tab = [&window](const ControlLayout& control) {
    return control.parent == kWindow ? -1 : FindControl(window, control.parent)->tab_index;
  };
  // A control on the window sorts by its own index among the window's children; one in a box
  // by the box's index, then its own.
  const auto key = [&](const ControlLayout* control) {
    // Pairs compare by the first number, then the second: VersionField {0, 3}, UpdaterURLField {1,
    // 0}, cancel button {2, -1}. The -1 puts a window child ahead of a box's children should both
    // share the first number.
    return control->parent == kWindow ? std::pair{control->tab_index, -1}
                                      : std::pair{parent_tab(*control), control->tab_index};
  };
  std::vector<const ControlLayout*> sequence;
  for (const ControlLayout& control : window.controls) {
    // A group box has a tab index only to rank its children and takes no stop itself, so it must
    // be excluded by kind; the kNoTabStop test would let it through.
    if (control.tab_index != kNoTabStop && control.kind != ControlKind::kGroupBox) {
      // The loop variable is a reference, so this is the address of the table row; with a copy it
      // would dangle after the iteration.
      sequence.push_back(&control);
    }
  }
  // Stable, so rows with equal keys would keep their table order.
  std::stable_sort(sequence.begin(), sequence.end(),
                   [&](const ControlLayout* a, const ControlLayout* b) { return key(a) < key(b); });
  return sequence;
}

}  // namespace quorlan::win32
