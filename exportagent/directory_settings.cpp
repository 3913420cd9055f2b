// The optional section "Directory" of Corvel.ini: how the export mode reaches the directory.
#include "exportagent/directory_settings.h"

#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

// Turns the ini file's directory section into a connection object, starting from the
// default-constructed one and filling it field by field. Server and encryption are trimmed, and
// encryption is checked before the bind credentials are read, so a bad value throws and no partly
// filled connection reaches the caller.
platform::DirectoryConnection LoadDirectorySettings(const std::filesystem::path& ini_file) {
  platform::DirectoryConnection connection;
  std::error_code error;
  // With the error_code overload a failed check returns false instead of throwing, so a path that
  // cannot be examined also yields the defaults.
  if (!std::filesystem::exists(ini_file, error)) return connection;
  IniFile ini(ini_file);
  connection.server = std::string(Trim(ini.ReadString(corvel_ini::kDirectoryServer, "")));
  // Trimmed and lowercased once, so " StartTLS " matches "starttls" below; the error text shows
  // this normalized form.
  const std::string encryption =
      AsciiLower(Trim(ini.ReadString(corvel_ini::kDirectoryEncryption, "")));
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
    throw Error("Corvel.ini: [Directory] Encryption=" + encryption +
                " is none of ldaps, starttls, signing, none");
  }
  // Unlike the server, the user and password get no Trim here.
  connection.bind_user = ini.ReadString(corvel_ini::kDirectoryBindUser, "");
  const std::string stored = ini.ReadString(corvel_ini::kDirectoryBindPassword, "");
  connection.bind_password = platform::Unprotect(stored).value_or(stored);
  return connection;
}

}  // namespace quorlan::exportagent
