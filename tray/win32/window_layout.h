// The two settings windows as tables: every control with its kind, position and size at 96
// dots per inch, caption and tab index. The Win32 view builds the windows from these tables
// and its tests compare the built windows with them.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace quorlan::win32 {

enum class ControlKind {
  kGroupBox,
  kLabel,         // one line, no wrapping
  kWrappedLabel,  // fixed size, wraps words at its width
  kEdit,
  kPasswordEdit,  // shows a mask character for each character it holds
  kDigitsEdit,    // accepts only typed digits; pasted text is not filtered
  kCheckBox,      // no caption of its own
  kButton,
};

// Control identifiers. The values are the Win32 control ids; 0 stands for the window itself
// as a parent.
enum ControlId : int {
  kWindow = 0,
  // Supervisor settings window.
  kHollwickSettingsBox = 100,
  kHollwickAuthenticationBox,
  kHollwickSaveButton,
  kHollwickCancelButton,
  kQuorlanUsernameField,
  kQuorlanUsernameLabel,
  kQuorlanPasswordLabel,
  kQuorlanPasswordField,
  kQuorlanURLLabel,
  kQuorlanURLField,
  kVersionLabel,
  kVersionField,
  kUpdaterURLLabel,
  kUpdaterURLField,
  // Export agent settings window.
  kAPIPasswordField = 200,
  kAPIURLField,
  kAPIURLLabel,
  kAPIUsernameField,
  kAPIUsernameLabel,
  kAPIPasswordLabel,
  kCorvelAuthenticationBox,
  kCorvelCancelButton,
  kADSearchScopeField,
  kADSearchScopeLabel,
  kComputersTransferEnabledCheckbox,
  kComputersTransferEnabledLabel,
  kLabel2,
  kUsersTransferEnabledCheckbox,
  kUsersTransferEnabledCheckboxLabel,
  kLabel1,
  kClientNameField,
  kClientNameLabel,
  kCorvelSaveButton,
  kSyncTimeField,
  kSyncTimeLabel,
  kCorvelSettingsBox,
  kXTenantIdField,
  kXTenantIdLabel,
  kXTenantUUIDField,
  kXTenantUUIDLabel,
};

constexpr int kNoTabStop = -1;

struct ControlLayout {
  ControlId id;
  const char* name;
  ControlKind kind;
  ControlId parent;  // kWindow or a group box; positions count from the parent's client area
  int left, top, width, height;
  const wchar_t* text;
  int tab_index;  // among the controls of the same parent; kNoTabStop for labels
};

struct WindowLayout {
  const wchar_t* caption;
  int left, top;  // screen position of the window's outer corner when it first opens
  int client_width, client_height;
  std::span<const ControlLayout> controls;
};

// A group box's client area starts this far from its outer corner; its children are placed
// from there.
constexpr int kGroupBoxClientLeft = 2;
constexpr int kGroupBoxClientTop = 18;

extern const WindowLayout kHollwickWindowLayout;
extern const WindowLayout kCorvelWindowLayout;

struct LayoutRect {
  int left, top, width, height;
  bool operator==(const LayoutRect&) const = default;
};

// Where `control` sits in the window's client area at 96 dots per inch. Every control is a
// child of the window itself (a Win32 group box is no container), so a group box's children
// are placed from its client corner.
LayoutRect ClientRect96(const WindowLayout& window, const ControlLayout& control);

// `rect` (96 dots per inch) at `dpi`, each edge rounded to the nearest pixel.
LayoutRect ScaleRect(const LayoutRect& rect, unsigned dpi);

// The controls in the order of the Tab key: by the tab index of the parent, then by their own.
// Controls without a tab stop are left out.
std::vector<const ControlLayout*> TabSequence(const WindowLayout& window);

// The table row of `id`, or nullptr.
const ControlLayout* FindControl(const WindowLayout& window, ControlId id);

// The table row of the control named `name`, or nullptr.
const ControlLayout* FindControlNamed(const WindowLayout& window, std::string_view name);

}  // namespace quorlan::win32
