// The two settings windows of the Win32 view over their models.
#include "tray/win32/konfigurator_forms.h"

#include <string_view>
#include <utility>

namespace quorlan::win32 {

namespace {

// Both windows name their buttons alike.
constexpr std::string_view kSaveButtonName = "SaveButton";
constexpr std::string_view kCancelButtonName = "CancelButton";

}  // namespace

// Links a model field to its control by name, so the field table and the window layout must use
// the same names. A name missing from the layout gives kWindow.
ControlId KonfiguratorForm::ControlOf(const FormField& field) const {
  const ControlLayout* control = FindControlNamed(Layout(), field.control);
  return control ? control->id : kWindow;
}

void KonfiguratorForm::LoadFromIni() {
  const SettingsFormModel& model = FormModel();
  const FormValues values = model.LoadValues();
  // Values and fields belong together by index, and the loop stops at the shorter of the two.
  for (std::size_t i = 0; i < model.Fields().size() && i < values.size(); ++i) {
    const FormField& field = model.Fields()[i];
    if (field.kind == FieldKind::kBool) {
      SetChecked(ControlOf(field), values[i].checked);
    } else {
      SetControlText(ControlOf(field), values[i].text);
    }
  }
}

// Keeps the order of Fields(), because SaveValues reads the values by position and reports a
// failing one by its index.
FormValues KonfiguratorForm::ControlValues() {
  FormValues values;
  for (const FormField& field : FormModel().Fields()) {
    if (field.kind == FieldKind::kBool) {
      // A check box has no text, so that part stays empty.
      values.push_back({{}, IsChecked(ControlOf(field))});
    } else {
      values.push_back({ControlText(ControlOf(field))});
    }
  }
  return values;
}

void KonfiguratorForm::SaveToIni() {
  SettingsFormModel& model = FormModel();
  // An index comes back only for a field that fails its check, after the model has shown the
  // message. A failed write gives no index either, so the focus then stays where it is.
  if (const auto invalid = model.SaveValues(ControlValues())) {
    SetFocus(Control(ControlOf(model.Fields()[*invalid])));
  }
}

// Returns false for an id outside the layout and for a control that is neither of the two buttons.
bool KonfiguratorForm::OnButton(ControlId id) {
  const ControlLayout* button = FindControl(Layout(), id);
  if (!button) return false;
  if (button->name == kSaveButtonName) {
    SaveButtonClick();
  } else if (button->name == kCancelButtonName) {
    CancelButtonClick();
  } else {
    return false;
  }
  return true;
}

// The base is built before model_, so its constructor cannot use the model yet.
THollwickKonfiguratorForm::THollwickKonfiguratorForm(UserMessages& messages,
                                                     std::filesystem::path ini_path,
                                                     EndProgram end_program)
    : KonfiguratorForm(kHollwickWindowLayout, messages, std::move(end_program)),
      model_(std::move(ini_path), messages) {}

TCorvelKonfiguratorForm::TCorvelKonfiguratorForm(UserMessages& messages,
                                                 std::filesystem::path ini_path,
                                                 EndProgram end_program)
    : KonfiguratorForm(kCorvelWindowLayout, messages, std::move(end_program)),
      model_(std::move(ini_path), messages) {}

}  // namespace quorlan::win32
