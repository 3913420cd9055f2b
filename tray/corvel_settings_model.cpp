// What the export agent settings window loads, checks and saves, without any widget.
#include "tray/corvel_settings_model.h"

#include <exception>
#include <utility>

#include "base/text.h"
#include "common/ini_file.h"
#include "platform/data_protection.h"
#include "tray/settings_file.h"

namespace quorlan {

namespace {

constexpr char kAuth[] = "Auth";
constexpr char kParam[] = "Param";
constexpr char kCorvelIniName[] = "Corvel.ini";

}  // namespace

const char* CorvelFieldMessage(CorvelField field) {
  switch (field) {
    case CorvelField::kApiUsername:
      return "Connectorname darf nicht leer sein.";
    case CorvelField::kApiPassword:
      return "Connectorkennwort darf nicht leer sein.";
    case CorvelField::kTenantId:
      return "Tenant-ID darf nicht leer sein.";
    case CorvelField::kTenantUuid:
      return "Tenant-UUID darf nicht leer sein.";
    case CorvelField::kApiUrl:
      return "API Pfad darf nicht leer sein.";
    case CorvelField::kClientName:
      return "Kundenname darf nicht leer sein.";
    case CorvelField::kSyncTime:
      return "Verarbeitungsintervall ist ungültig.";
  }
  return "";
}

CorvelSettingsModel::CorvelSettingsModel(std::filesystem::path ini_path, UserMessages& messages)
    : ini_path_(std::move(ini_path)), messages_(messages) {}

std::string CorvelSettingsModel::GetIniFilePath() {
  return SettingsIniPath(GetProgramDataPath(), kCorvelIniName);
}

CorvelSettings CorvelSettingsModel::LoadFromIni() const {
  const IniFile ini(ini_path_);
  CorvelSettings settings;
  settings.username = ini.ReadString(kAuth, "Username", "");
  settings.password = UnprotectStoredPassword(ini.ReadString(kAuth, "Password", ""));
  settings.tenant_id = ini.ReadString(kAuth, "x-tenant-id", "");
  settings.tenant_uuid = ini.ReadString(kAuth, "x-tenant-uuid", "");
  settings.api_url = ini.ReadString(kAuth, "api-url", kDefaultApiUrl);
  settings.client_name = ini.ReadString(kParam, "ClientName", "");
  settings.computers_transfer_enabled = ini.ReadBool(kParam, "ComputersTransferEnabled", false);
  settings.users_transfer_enabled = ini.ReadBool(kParam, "UsersTransferEnabled", false);
  settings.task_interval =
      std::to_string(ini.ReadInteger(kParam, "TaskInterval", kDefaultTaskInterval));
  settings.ad_search_scope = ini.ReadString(kParam, "ADSearchScope", kDefaultAdSearchScope);
  return settings;
}

std::optional<CorvelField> CorvelSettingsModel::ValidateFormFields(
    const CorvelSettings& settings) const {
  const std::pair<CorvelField, const std::string*> required[] = {
      {CorvelField::kApiUsername, &settings.username},
      {CorvelField::kApiPassword, &settings.password},
      {CorvelField::kTenantId, &settings.tenant_id},
      {CorvelField::kTenantUuid, &settings.tenant_uuid},
      {CorvelField::kApiUrl, &settings.api_url},
      {CorvelField::kClientName, &settings.client_name},
  };
  for (const auto& [field, text] : required) {
    if (Trim(*text).empty()) {
      messages_.ShowMessage(CorvelFieldMessage(field));
      return field;
    }
  }
  if (!ParseInt32(Trim(settings.task_interval))) {
    messages_.ShowMessage(CorvelFieldMessage(CorvelField::kSyncTime));
    return CorvelField::kSyncTime;
  }
  return std::nullopt;
}

CorvelSaveResult CorvelSettingsModel::SaveToIni(const CorvelSettings& settings) {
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
    ini.WriteString(kAuth, "Username", settings.username);
    ini.WriteString(kAuth, "Password", platform::Protect(settings.password));
    ini.WriteString(kAuth, "x-tenant-id", settings.tenant_id);
    ini.WriteString(kAuth, "x-tenant-uuid", settings.tenant_uuid);
    ini.WriteString(kAuth, "api-url", settings.api_url);
    ini.WriteString(kParam, "ClientName", settings.client_name);
    // The check above trims, this conversion does not: a pasted "45 " is written as 30.
    ini.WriteInteger(kParam, "TaskInterval",
                     ParseInt32(settings.task_interval).value_or(kFallbackTaskInterval));
    ini.WriteString(kParam, "ADSearchScope", settings.ad_search_scope);
    ini.WriteBool(kParam, "UsersTransferEnabled", settings.users_transfer_enabled);
    ini.WriteBool(kParam, "ComputersTransferEnabled", settings.computers_transfer_enabled);
    ini.UpdateFile();
  } catch (const std::exception& error) {
    messages_.ShowMessage(std::string(kWriteFailedMessage) + "\r\n" + error.what());
    return {SaveOutcome::kWriteFailed, std::nullopt};
  }
  messages_.ShowMessage(kSavedMessage);
  return {SaveOutcome::kSaved, std::nullopt};
}

}  // namespace quorlan
