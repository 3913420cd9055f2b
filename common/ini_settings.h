// Every section and key of the suite's two INI files, named once with each reader's default.
// The programs that read a file and the settings windows that write it take names and defaults
// from here, so that a key cannot be spelled two ways and a default is written in one place.
#pragma once

#include <cstdint>
#include <string>

namespace quorlan {

class IniFile;

// One value of an INI file: where it is, what each reader takes when the file has none, and
// how it is stored. A default is text, as the file holds it; a reader of a number or a Boolean
// converts it as it would convert the file's value.
struct IniSetting {
  const char* section;
  const char* key;
  // What the program that the file steers takes when the file has no value ("" when
  // nothing; for a number also when the value is no number).
  const char* program_default;
  // What the settings window shows then ("" when nothing).
  const char* form_default;
  // Stored protected (platform/data_protection.h); a plain value is read as it stands.
  bool stored_protected;
};

// Who reads a setting, which decides the default it gets.
enum class SettingReader {
  kProgram,         // the service, the updater or the export agent
  kSettingsWindow,  // the tray's window that edits the file
};

// The value of `setting` in `ini`, or the reader's default when the key is missing; a value
// the row says is stored protected is unprotected, and taken as it stands when it is not in
// protected form (written by hand, or before it was protected).
std::string ReadSetting(const IniFile& ini, const IniSetting& setting,
                        SettingReader reader = SettingReader::kProgram);
// A signed 32-bit number (IniFile::ReadInteger); the reader's default when the value is
// missing or no number.
std::int32_t ReadIntegerSetting(const IniFile& ini, const IniSetting& setting,
                                SettingReader reader = SettingReader::kProgram);
// A Boolean (IniFile::ReadBool); the reader's default when the value is missing or empty.
bool ReadBoolSetting(const IniFile& ini, const IniSetting& setting,
                     SettingReader reader = SettingReader::kProgram);

// QuorlanHollwick.ini: the data root's config copy (the settings window's) and the
// installation root's (the updater's, the proxy's and the directory connection's; only admins
// can write it). Columns: section, key, the program's default, the window's, protected.
namespace hollwick_ini {

inline constexpr char kMainSection[] = "Main";
inline constexpr char kUpdaterSection[] = "Updater";
// Module name = 1 (enabled) or 0; the service keeps the updater listed.
inline constexpr char kModulesSection[] = "Modules";
inline constexpr char kNetworkSection[] = "Network";

inline constexpr IniSetting kQuorlanUser{kMainSection, "QuorlanUser", "", "", false};
inline constexpr IniSetting kQuorlanPassword{kMainSection, "QuorlanPassword", "", "", true};
inline constexpr IniSetting kQuorlanUrl{kMainSection, "QuorlanUrl", "", "", false};
inline constexpr IniSetting kVersion{kMainSection, "Version", "", "", false};
// The updater's version check; without the key, this placeholder (set your update server).
inline constexpr char kDefaultUpdaterUrl[] =
    "https://updates.quorlan.example/app/hollwick/checkversion.php";
inline constexpr IniSetting kUpdaterUrl{kUpdaterSection, "Url", kDefaultUpdaterUrl, "", false};

// The proxy: "http://host:port", "host:port" or "direct"; hosts that go direct
// ("a.example;*.corp;<local>"); the proxy login.
inline constexpr IniSetting kProxy{kNetworkSection, "Proxy", "", "", false};
inline constexpr IniSetting kProxyBypass{kNetworkSection, "ProxyBypass", "", "", false};
inline constexpr IniSetting kProxyUser{kNetworkSection, "ProxyUser", "", "", false};
inline constexpr IniSetting kProxyPassword{kNetworkSection, "ProxyPassword", "", "", true};
inline constexpr char kProxyDirect[] = "direct";

// Where and as whom the export reads the directory. Only in this file of the installation
// root: the programs run as SYSTEM or root, and the data root's config folder is writable by
// the tray's users, who could otherwise send the computer account's login to a host of theirs.
inline constexpr char kDirectorySection[] = "Directory";
inline constexpr IniSetting kDirectoryServer{kDirectorySection, "Server", "", "", false};
// "ldaps", "starttls", "signing" or "none"; empty: the system's default.
inline constexpr IniSetting kDirectoryEncryption{kDirectorySection, "Encryption", "", "", false};
inline constexpr IniSetting kDirectoryBindUser{kDirectorySection, "BindUser", "", "", false};
inline constexpr IniSetting kDirectoryBindPassword{kDirectorySection, "BindPassword", "", "", true};
// 1 (the default): the computers export looks up each computer's IPv4 address; 0: no lookups.
inline constexpr IniSetting kDirectoryResolveAddresses{kDirectorySection, "ResolveAddresses", "1",
                                                       "1", false};

// Every value above, in the file's order of sections (Modules holds one key per module).
inline constexpr const IniSetting* kAll[] = {&kQuorlanUser,
                                             &kQuorlanPassword,
                                             &kQuorlanUrl,
                                             &kVersion,
                                             &kUpdaterUrl,
                                             &kProxy,
                                             &kProxyBypass,
                                             &kProxyUser,
                                             &kProxyPassword,
                                             &kDirectoryServer,
                                             &kDirectoryEncryption,
                                             &kDirectoryBindUser,
                                             &kDirectoryBindPassword,
                                             &kDirectoryResolveAddresses};

}  // namespace hollwick_ini

// Corvel.ini: the export agent's settings, in the data root's config folder. Columns as above.
namespace corvel_ini {

inline constexpr char kFileName[] = "Corvel.ini";

inline constexpr char kAuthSection[] = "Auth";
inline constexpr char kParamSection[] = "Param";
// hollwick_ini::kDirectorySection found here is ignored: the agent says so every cycle.

inline constexpr IniSetting kUsername{kAuthSection, "Username", "", "", false};
inline constexpr IniSetting kPassword{kAuthSection, "Password", "", "", true};
// A number to the agent (0 when it is none), text to the window.
inline constexpr IniSetting kTenantId{kAuthSection, "x-tenant-id", "0", "", false};
inline constexpr IniSetting kTenantUuid{kAuthSection, "x-tenant-uuid", "", "", false};
inline constexpr IniSetting kApiUrl{kAuthSection, "api-url", "", "https://api.quorlan.example/v2",
                                    false};

inline constexpr IniSetting kClientName{kParamSection, "ClientName", "", "", false};
inline constexpr IniSetting kUsersTransferEnabled{kParamSection, "UsersTransferEnabled", "0", "0",
                                                  false};
inline constexpr IniSetting kComputersTransferEnabled{kParamSection, "ComputersTransferEnabled",
                                                      "0", "0", false};
// Minutes between two cycles: the agent takes 0 (no pause) when the value is missing or no
// whole number, the window shows 60.
inline constexpr IniSetting kTaskInterval{kParamSection, "TaskInterval", "0", "60", false};
// The agent's pause when the value is a number it cannot wait (below 0, or more minutes than
// its milliseconds hold): the window's default, not no pause at all.
inline constexpr std::int32_t kTaskIntervalWhenOutOfRange = 60;
// What the window writes when the field's text, untrimmed, is no whole number.
inline constexpr std::int32_t kTaskIntervalWrittenWhenNoNumber = 30;
inline constexpr IniSetting kAdSearchScope{kParamSection, "ADSearchScope", "",
                                           "OU=Benutzer,DC=firma,DC=local", false};
// Parallel uploads (1 = one at a time); not in the settings window. The agent checks the
// text itself, so that it can name a value it refuses.
inline constexpr IniSetting kUploadConnections{kParamSection, "UploadConnections", "", "", false};
// Written by the agent on its first cycle: the backend's task of each export.
inline constexpr IniSetting kUserTaskUuid{kParamSection, "UserTaskUuid", "", "", false};
inline constexpr IniSetting kComputerTaskUuid{kParamSection, "ComputerTaskUuid", "", "", false};

// Every value above, in the file's order of sections.
inline constexpr const IniSetting* kAll[] = {&kUsername,
                                             &kPassword,
                                             &kTenantId,
                                             &kTenantUuid,
                                             &kApiUrl,
                                             &kClientName,
                                             &kUsersTransferEnabled,
                                             &kComputersTransferEnabled,
                                             &kTaskInterval,
                                             &kAdSearchScope,
                                             &kUploadConnections,
                                             &kUserTaskUuid,
                                             &kComputerTaskUuid};

}  // namespace corvel_ini

}  // namespace quorlan
