// What the supervisor settings window loads, checks and saves, without any widget.
#include "tray/hollwick_settings_model.h"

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

// The window's fields in the order of loading, checking and writing.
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

}  // namespace

HollwickSettingsModel::HollwickSettingsModel(std::filesystem::path ini_path, UserMessages& messages)
    : SettingsFormModel(kFields, kWriteFailedMessage, std::move(ini_path), messages) {}

std::string HollwickSettingsModel::GetIniFilePath() {
  return SettingsIniPath(GetProgramDataPath(), kServiceIniName);
}

}  // namespace quorlan
