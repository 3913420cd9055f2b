// What the supervisor settings window loads, checks and saves, without any widget.
#include "tray/hollwick_settings_model.h"

#include <exception>
#include <utility>

#include "base/text.h"
#include "common/ini_file.h"
#include "common/layout.h"
#include "platform/data_protection.h"
#include "tray/settings_file.h"

namespace quorlan {

namespace {

constexpr char kMain[] = "Main";
constexpr char kUpdater[] = "Updater";

}  // namespace

const char* HollwickFieldMessage(HollwickField field) {
  switch (field) {
    case HollwickField::kQuorlanUsername:
      return "Quorlan Benutzername darf nicht leer sein.";
    case HollwickField::kQuorlanPassword:
      return "Quorlan Kennwort darf nicht leer sein.";
    case HollwickField::kQuorlanUrl:
      return "Quorlan URL darf nicht leer sein.";
    case HollwickField::kVersion:
      return "Version darf nicht leer sein.";
    case HollwickField::kUpdaterUrl:
      return "Updater URL darf nicht leer sein.";
  }
  return "";
}

HollwickSettingsModel::HollwickSettingsModel(std::filesystem::path ini_path, UserMessages& messages)
    : ini_path_(std::move(ini_path)), messages_(messages) {}

std::string HollwickSettingsModel::GetIniFilePath() {
  return SettingsIniPath(GetProgramDataPath(), kServiceIniName);
}

HollwickSettings HollwickSettingsModel::LoadFromIni() const {
  const IniFile ini(ini_path_);
  HollwickSettings settings;
  settings.quorlan_user = ini.ReadString(kMain, "QuorlanUser", "");
  settings.quorlan_password = UnprotectStoredPassword(ini.ReadString(kMain, "QuorlanPassword", ""));
  settings.quorlan_url = ini.ReadString(kMain, "QuorlanUrl", "");
  settings.version = ini.ReadString(kMain, "Version", "");
  settings.updater_url = ini.ReadString(kUpdater, "Url", "");
  return settings;
}

std::optional<HollwickField> HollwickSettingsModel::ValidateFormFields(
    const HollwickSettings& settings) const {
  const std::pair<HollwickField, const std::string*> checks[] = {
      {HollwickField::kQuorlanUsername, &settings.quorlan_user},
      {HollwickField::kQuorlanPassword, &settings.quorlan_password},
      {HollwickField::kQuorlanUrl, &settings.quorlan_url},
      {HollwickField::kVersion, &settings.version},
      {HollwickField::kUpdaterUrl, &settings.updater_url},
  };
  for (const auto& [field, text] : checks) {
    if (Trim(*text).empty()) {
      messages_.ShowMessage(HollwickFieldMessage(field));
      return field;
    }
  }
  return std::nullopt;
}

HollwickSaveResult HollwickSettingsModel::SaveToIni(const HollwickSettings& settings) {
  if (auto field = ValidateFormFields(settings)) {
    return {SaveOutcome::kInvalid, field};
  }
  const std::string path = ini_path_.string();
  if (!IsIniFileWritable(ini_path_)) {
    messages_.ShowMessage(kNotWritableMessage + path);
    return {SaveOutcome::kNotWritable, std::nullopt};
  }
  try {
    IniFile ini(ini_path_);
    ini.WriteString(kMain, "QuorlanUser", settings.quorlan_user);
    ini.WriteString(kMain, "QuorlanPassword", platform::Protect(settings.quorlan_password));
    ini.WriteString(kMain, "QuorlanUrl", settings.quorlan_url);
    ini.WriteString(kMain, "Version", settings.version);
    ini.WriteString(kUpdater, "Url", settings.updater_url);
    ini.UpdateFile();
  } catch (const std::exception& error) {
    messages_.ShowMessage(std::string(kWriteFailedMessage) + "\r\n" + error.what());
    return {SaveOutcome::kWriteFailed, std::nullopt};
  }
  messages_.ShowMessage(kSavedMessage);
  return {SaveOutcome::kSaved, std::nullopt};
}

}  // namespace quorlan
