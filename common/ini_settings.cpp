// Reading a setting as its row in the table says.
#include "common/ini_settings.h"

#include <string_view>

#include "base/text.h"
#include "common/ini_file.h"
#include "platform/data_protection.h"

namespace quorlan {

namespace {

// Both columns hold text, so each caller converts the result itself: for kTaskInterval the program
// gets "0" and the window "60".
const char* DefaultFor(const IniSetting& setting, SettingReader reader) {
  return reader == SettingReader::kSettingsWindow ? setting.form_default : setting.program_default;
}

}  // namespace

std::string ReadSetting(const IniFile& ini, const IniSetting& setting, SettingReader reader) {
  const std::string value = ini.ReadString(setting, DefaultFor(setting, reader));
  if (!setting.stored_protected) return value;
  // An empty result from Unprotect keeps the text as read; a missing key's default takes this path
  // too.
  return platform::Unprotect(value).value_or(value);
}

std::int32_t ReadIntegerSetting(const IniFile& ini, const IniSetting& setting,
                                SettingReader reader) {
  // A default that is no number, such as kTenantId's "" for the window, becomes 0.
  return ini.ReadInteger(setting, ParseInt32(DefaultFor(setting, reader)).value_or(0));
}

bool ReadBoolSetting(const IniFile& ini, const IniSetting& setting, SettingReader reader) {
  // The default follows ReadBool's own leading "1" rule, so "" means false.
  return ini.ReadBool(setting, std::string_view(DefaultFor(setting, reader)).starts_with('1'));
}

}  // namespace quorlan
