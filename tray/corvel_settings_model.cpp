// What the export agent settings window loads, checks and saves, without any widget.
#include "tray/corvel_settings_model.h"

#include <iterator>
#include <utility>

#include "tray/settings_file.h"

namespace quorlan {

namespace {

using namespace corvel_ini;

constexpr FormField kFields[] = {
    {kUsername, FieldKind::kText, "APIUsernameField", "Connectorname darf nicht leer sein."},
    {kPassword, FieldKind::kPassword, "APIPasswordField",
     "Connectorkennwort darf nicht leer sein."},
    {kTenantId, FieldKind::kText, "XTenantIdField", "Tenant-ID darf nicht leer sein."},
    {kTenantUuid, FieldKind::kText, "XTenantUUIDField", "Tenant-UUID darf nicht leer sein."},
    {kApiUrl, FieldKind::kText, "APIURLField", "API Pfad darf nicht leer sein."},
    {kClientName, FieldKind::kText, "ClientNameField", "Kundenname darf nicht leer sein."},
    {kTaskInterval, FieldKind::kInteger, "SyncTimeField", "Verarbeitungsintervall ist ungültig.",
     CorvelSettingsModel::kFallbackTaskInterval},
    {kAdSearchScope, FieldKind::kText, "ADSearchScopeField"},
    {kUsersTransferEnabled, FieldKind::kBool, "UsersTransferEnabledCheckbox"},
    {kComputersTransferEnabled, FieldKind::kBool, "ComputersTransferEnabledCheckbox"},
};
static_assert(ProtectionFollowsKind(kFields));

constexpr bool FieldIs(CorvelField field, const IniSetting& setting) {
  return &kFields[static_cast<int>(field)].setting == &setting;
}
static_assert(FieldIs(CorvelField::kApiUsername, kUsername) &&
              FieldIs(CorvelField::kApiPassword, kPassword) &&
              FieldIs(CorvelField::kTenantId, kTenantId) &&
              FieldIs(CorvelField::kTenantUuid, kTenantUuid) &&
              FieldIs(CorvelField::kApiUrl, kApiUrl) &&
              FieldIs(CorvelField::kClientName, kClientName) &&
              FieldIs(CorvelField::kSyncTime, kTaskInterval));

// The member of each field of kFields, in its order.
constexpr SettingsMember<CorvelSettings> kMembers[] = {
    {&CorvelSettings::username},
    {&CorvelSettings::password},
    {&CorvelSettings::tenant_id},
    {&CorvelSettings::tenant_uuid},
    {&CorvelSettings::api_url},
    {&CorvelSettings::client_name},
    {&CorvelSettings::task_interval},
    {&CorvelSettings::ad_search_scope},
    {nullptr, &CorvelSettings::users_transfer_enabled},
    {nullptr, &CorvelSettings::computers_transfer_enabled},
};
static_assert(std::size(kMembers) == std::size(kFields));

}  // namespace

const char* CorvelFieldMessage(CorvelField field) {
  return kFields[static_cast<int>(field)].invalid_message;
}

CorvelSettingsModel::CorvelSettingsModel(std::filesystem::path ini_path, UserMessages& messages)
    : SettingsFormModel(kFields, kWriteFailedMessage, std::move(ini_path), messages) {}

std::string CorvelSettingsModel::GetIniFilePath() {
  return SettingsIniPath(GetProgramDataPath(), kFileName);
}

std::span<const FormField> CorvelSettingsModel::FieldTable() { return kFields; }

CorvelSettings CorvelSettingsModel::LoadFromIni() const {
  return FromFormValues<CorvelSettings>(LoadValues(), kMembers);
}

std::optional<CorvelField> CorvelSettingsModel::ValidateFormFields(
    const CorvelSettings& settings) const {
  const auto field = CheckValues(ToFormValues<CorvelSettings>(settings, kMembers));
  if (!field) return std::nullopt;
  return static_cast<CorvelField>(*field);
}

CorvelSaveResult CorvelSettingsModel::SaveToIni(const CorvelSettings& settings) {
  const SaveResult result = SaveValues(ToFormValues<CorvelSettings>(settings, kMembers));
  CorvelSaveResult typed{result.outcome, std::nullopt};
  if (result.invalid_field) typed.invalid_field = static_cast<CorvelField>(*result.invalid_field);
  return typed;
}

}  // namespace quorlan
