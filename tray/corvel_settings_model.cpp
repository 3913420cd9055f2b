// What the export agent settings window loads, checks and saves, without any widget.
#include "tray/corvel_settings_model.h"

#include <utility>

#include "tray/settings_file.h"

namespace quorlan {

namespace {

using namespace corvel_ini;

// The window's fields in the order of loading, checking and writing: the six texts are
// required, the interval must be a whole signed 32-bit number, the search scope and the
// check boxes are not checked.
constexpr FormField kFields[] = {
    {kUsername, FieldKind::kText, "APIUsernameField", "Connectorname darf nicht leer sein."},
    {kPassword, FieldKind::kPassword, "APIPasswordField",
     "Connectorkennwort darf nicht leer sein."},
    {kTenantId, FieldKind::kText, "XTenantIdField", "Tenant-ID darf nicht leer sein."},
    {kTenantUuid, FieldKind::kText, "XTenantUUIDField", "Tenant-UUID darf nicht leer sein."},
    {kApiUrl, FieldKind::kText, "APIURLField", "API Pfad darf nicht leer sein."},
    {kClientName, FieldKind::kText, "ClientNameField", "Kundenname darf nicht leer sein."},
    {kTaskInterval, FieldKind::kInteger, "SyncTimeField", "Verarbeitungsintervall ist ungültig.",
     kTaskIntervalWrittenWhenNoNumber},
    {kAdSearchScope, FieldKind::kText, "ADSearchScopeField"},
    {kUsersTransferEnabled, FieldKind::kBool, "UsersTransferEnabledCheckbox"},
    {kComputersTransferEnabled, FieldKind::kBool, "ComputersTransferEnabledCheckbox"},
};
static_assert(ProtectionFollowsKind(kFields));

}  // namespace

CorvelSettingsModel::CorvelSettingsModel(std::filesystem::path ini_path, UserMessages& messages)
    : SettingsFormModel(kFields, kWriteFailedMessage, std::move(ini_path), messages) {}

std::string CorvelSettingsModel::GetIniFilePath() {
  return SettingsIniPath(GetProgramDataPath(), kFileName);
}

}  // namespace quorlan
