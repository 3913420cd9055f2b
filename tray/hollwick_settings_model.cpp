// What the supervisor settings window loads, checks and saves, without any widget.
#include "tray/hollwick_settings_model.h"

#include <iterator>
#include <utility>

#include "common/layout.h"
#include "tray/settings_file.h"

namespace quorlan {

namespace {

using hollwick_ini::kQuorlanPassword;
using hollwick_ini::kQuorlanUrl;
using hollwick_ini::kQuorlanUser;
using hollwick_ini::kUpdaterUrl;
using hollwick_ini::kVersion;

constexpr FormField kFields[] = {
    {kQuorlanUser, FieldKind::kText, "QuorlanUsernameField",
     "Quorlan Benutzername darf nicht leer sein."},
    {kQuorlanPassword, FieldKind::kPassword, "QuorlanPasswordField",
     "Quorlan Kennwort darf nicht leer sein."},
    {kQuorlanUrl, FieldKind::kText, "QuorlanURLField", "Quorlan URL darf nicht leer sein."},
    {kVersion, FieldKind::kText, "VersionField", "Version darf nicht leer sein."},
    {kUpdaterUrl, FieldKind::kText, "UpdaterURLField", "Updater URL darf nicht leer sein."},
};
static_assert(ProtectionFollowsKind(kFields));

constexpr bool FieldIs(HollwickField field, const IniSetting& setting) {
  return &kFields[static_cast<int>(field)].setting == &setting;
}
static_assert(FieldIs(HollwickField::kQuorlanUsername, kQuorlanUser) &&
              FieldIs(HollwickField::kQuorlanPassword, kQuorlanPassword) &&
              FieldIs(HollwickField::kQuorlanUrl, kQuorlanUrl) &&
              FieldIs(HollwickField::kVersion, kVersion) &&
              FieldIs(HollwickField::kUpdaterUrl, kUpdaterUrl));

// The member of each field of kFields, in its order.
constexpr SettingsMember<HollwickSettings> kMembers[] = {
    {&HollwickSettings::quorlan_user}, {&HollwickSettings::quorlan_password},
    {&HollwickSettings::quorlan_url},  {&HollwickSettings::version},
    {&HollwickSettings::updater_url},
};
static_assert(std::size(kMembers) == std::size(kFields));

}  // namespace

const char* HollwickFieldMessage(HollwickField field) {
  return kFields[static_cast<int>(field)].invalid_message;
}

HollwickSettingsModel::HollwickSettingsModel(std::filesystem::path ini_path, UserMessages& messages)
    : SettingsFormModel(kFields, kWriteFailedMessage, std::move(ini_path), messages) {}

std::string HollwickSettingsModel::GetIniFilePath() {
  return SettingsIniPath(GetProgramDataPath(), kServiceIniName);
}

std::span<const FormField> HollwickSettingsModel::FieldTable() { return kFields; }

HollwickSettings HollwickSettingsModel::LoadFromIni() const {
  return FromFormValues<HollwickSettings>(LoadValues(), kMembers);
}

std::optional<HollwickField> HollwickSettingsModel::ValidateFormFields(
    const HollwickSettings& settings) const {
  const auto field = CheckValues(ToFormValues<HollwickSettings>(settings, kMembers));
  if (!field) return std::nullopt;
  return static_cast<HollwickField>(*field);
}

HollwickSaveResult HollwickSettingsModel::SaveToIni(const HollwickSettings& settings) {
  const SaveResult result = SaveValues(ToFormValues<HollwickSettings>(settings, kMembers));
  HollwickSaveResult typed{result.outcome, std::nullopt};
  if (result.invalid_field) typed.invalid_field = static_cast<HollwickField>(*result.invalid_field);
  return typed;
}

}  // namespace quorlan
