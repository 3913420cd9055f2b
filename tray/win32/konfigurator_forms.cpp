// The two settings windows of the Win32 view over their models.
#include "tray/win32/konfigurator_forms.h"

#include <utility>

namespace quorlan::win32 {

ControlId FieldFor(HollwickField field) {
  switch (field) {
    case HollwickField::kQuorlanUsername:
      return kQuorlanUsernameField;
    case HollwickField::kQuorlanPassword:
      return kQuorlanPasswordField;
    case HollwickField::kQuorlanUrl:
      return kQuorlanURLField;
    case HollwickField::kVersion:
      return kVersionField;
    case HollwickField::kUpdaterUrl:
      return kUpdaterURLField;
  }
  return kWindow;
}

ControlId FieldFor(CorvelField field) {
  switch (field) {
    case CorvelField::kApiUsername:
      return kAPIUsernameField;
    case CorvelField::kApiPassword:
      return kAPIPasswordField;
    case CorvelField::kTenantId:
      return kXTenantIdField;
    case CorvelField::kTenantUuid:
      return kXTenantUUIDField;
    case CorvelField::kApiUrl:
      return kAPIURLField;
    case CorvelField::kClientName:
      return kClientNameField;
    case CorvelField::kSyncTime:
      return kSyncTimeField;
  }
  return kWindow;
}

// --- Supervisor settings ---------------------------------------------------------------------

THollwickKonfiguratorForm::THollwickKonfiguratorForm(UserMessages& messages,
                                                     std::filesystem::path ini_path,
                                                     EndProgram end_program)
    : SettingsWindow(kHollwickWindowLayout, messages, std::move(end_program)),
      model_(std::move(ini_path), messages) {}

void THollwickKonfiguratorForm::LoadFromIni() {
  const HollwickSettings settings = model_.LoadFromIni();
  SetControlText(kQuorlanUsernameField, settings.quorlan_user);
  SetControlText(kQuorlanPasswordField, settings.quorlan_password);
  SetControlText(kQuorlanURLField, settings.quorlan_url);
  SetControlText(kVersionField, settings.version);
  SetControlText(kUpdaterURLField, settings.updater_url);
}

HollwickSettings THollwickKonfiguratorForm::FieldValues() const {
  HollwickSettings settings;
  settings.quorlan_user = ControlText(kQuorlanUsernameField);
  settings.quorlan_password = ControlText(kQuorlanPasswordField);
  settings.quorlan_url = ControlText(kQuorlanURLField);
  settings.version = ControlText(kVersionField);
  settings.updater_url = ControlText(kUpdaterURLField);
  return settings;
}

void THollwickKonfiguratorForm::SaveToIni() {
  const HollwickSaveResult result = model_.SaveToIni(FieldValues());
  if (result.invalid_field) SetFocus(Control(FieldFor(*result.invalid_field)));
}

bool THollwickKonfiguratorForm::OnButton(ControlId id) {
  if (id == kHollwickSaveButton) {
    SaveButtonClick();
  } else if (id == kHollwickCancelButton) {
    CancelButtonClick();
  } else {
    return false;
  }
  return true;
}

// --- Export agent settings -------------------------------------------------------------------

TCorvelKonfiguratorForm::TCorvelKonfiguratorForm(UserMessages& messages,
                                                 std::filesystem::path ini_path,
                                                 EndProgram end_program)
    : SettingsWindow(kCorvelWindowLayout, messages, std::move(end_program)),
      model_(std::move(ini_path), messages) {}

void TCorvelKonfiguratorForm::LoadFromIni() {
  const CorvelSettings settings = model_.LoadFromIni();
  SetControlText(kAPIUsernameField, settings.username);
  SetControlText(kAPIPasswordField, settings.password);
  SetControlText(kXTenantIdField, settings.tenant_id);
  SetControlText(kXTenantUUIDField, settings.tenant_uuid);
  SetControlText(kAPIURLField, settings.api_url);
  SetControlText(kClientNameField, settings.client_name);
  SetChecked(kComputersTransferEnabledCheckbox, settings.computers_transfer_enabled);
  SetChecked(kUsersTransferEnabledCheckbox, settings.users_transfer_enabled);
  SetControlText(kSyncTimeField, settings.task_interval);
  SetControlText(kADSearchScopeField, settings.ad_search_scope);
}

CorvelSettings TCorvelKonfiguratorForm::ControlValues() const {
  CorvelSettings settings;
  settings.username = ControlText(kAPIUsernameField);
  settings.password = ControlText(kAPIPasswordField);
  settings.tenant_id = ControlText(kXTenantIdField);
  settings.tenant_uuid = ControlText(kXTenantUUIDField);
  settings.api_url = ControlText(kAPIURLField);
  settings.client_name = ControlText(kClientNameField);
  settings.task_interval = ControlText(kSyncTimeField);
  settings.ad_search_scope = ControlText(kADSearchScopeField);
  settings.users_transfer_enabled = IsChecked(kUsersTransferEnabledCheckbox);
  settings.computers_transfer_enabled = IsChecked(kComputersTransferEnabledCheckbox);
  return settings;
}

void TCorvelKonfiguratorForm::SaveToIni() {
  const CorvelSaveResult result = model_.SaveToIni(ControlValues());
  if (result.invalid_field) SetFocus(Control(FieldFor(*result.invalid_field)));
}

bool TCorvelKonfiguratorForm::OnButton(ControlId id) {
  if (id == kCorvelSaveButton) {
    SaveButtonClick();
  } else if (id == kCorvelCancelButton) {
    CancelButtonClick();
  } else {
    return false;
  }
  return true;
}

}  // namespace quorlan::win32
