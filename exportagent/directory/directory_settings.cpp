// Section "Directory" of the installation root's QuorlanHollwick.ini: how the export mode
// reaches the directory. Corvel.ini's section of that name is ignored.
#include "exportagent/directory/directory_settings.h"

#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "common/ini_settings.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

platform::DirectoryConnection LoadDirectorySettings(const std::filesystem::path& root_ini) {
  platform::DirectoryConnection connection;
  connection.settings_file = platform::PathToUtf8(root_ini);
  std::error_code error;
  if (!std::filesystem::exists(root_ini, error)) return connection;
  IniFile ini(root_ini);
  connection.server = std::string(Trim(ReadSetting(ini, hollwick_ini::kDirectoryServer)));
  const std::string encryption =
      AsciiLower(Trim(ReadSetting(ini, hollwick_ini::kDirectoryEncryption)));
  if (encryption.empty()) {
    connection.encryption = platform::DirectoryEncryption::kSystemDefault;
  } else if (encryption == "ldaps") {
    connection.encryption = platform::DirectoryEncryption::kLdaps;
  } else if (encryption == "starttls") {
    connection.encryption = platform::DirectoryEncryption::kStartTls;
  } else if (encryption == "signing") {
    connection.encryption = platform::DirectoryEncryption::kSigning;
  } else if (encryption == "none") {
    connection.encryption = platform::DirectoryEncryption::kNone;
  } else {
    throw Error(connection.settings_file + ": [Directory] Encryption=" + encryption +
                " is none of ldaps, starttls, signing, none");
  }
  connection.bind_user = ReadSetting(ini, hollwick_ini::kDirectoryBindUser);
  connection.bind_password = ReadSetting(ini, hollwick_ini::kDirectoryBindPassword);
  return connection;
}

bool LoadResolveAddresses(const std::filesystem::path& root_ini) {
  std::error_code error;
  if (!std::filesystem::exists(root_ini, error)) return true;
  // Only a plain "off" switches the lookups off: a value the admin meant as "on" in other words
  // must not silently drop the column's values.
  const std::string value =
      AsciiLower(Trim(ReadSetting(IniFile(root_ini), hollwick_ini::kDirectoryResolveAddresses)));
  return !(value == "0" || value == "false" || value == "no" || value == "off");
}

std::optional<std::string> IgnoredDirectorySectionLine(const IniFile& corvel,
                                                       const std::filesystem::path& root_ini) {
  if (!corvel.SectionHasEntries(hollwick_ini::kDirectorySection)) return std::nullopt;
  // The key names only: a value may be a password.
  std::string keys;
  for (const std::string& key : corvel.ReadSection(hollwick_ini::kDirectorySection)) {
    if (key.empty()) continue;
    keys += (keys.empty() ? "" : ", ") + key;
  }
  return std::string(corvel_ini::kFileName) + ": section [Directory]" +
         (keys.empty() ? "" : " (" + keys + ")") +
         " is ignored; the directory connection is read from section Directory of " +
         platform::PathToUtf8(root_ini) + ", which only administrators can change.";
}

}  // namespace quorlan::exportagent
