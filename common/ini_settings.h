// Every section and key of the suite's two INI files, named once. The programs that read a
// file and the settings windows that write it take the names from here, so that a key cannot
// be spelled two ways.
#pragma once

namespace quorlan {

// One value of an INI file.
struct IniSetting {
  const char* section;
  const char* key;
  // What the settings window fills in when the file has no value ("" when nothing). The
  // programs decide for themselves what a missing value means to them.
  const char* form_default;
  // Stored protected (platform/data_protection.h); a plain value is read as it stands.
  bool stored_protected;
};

// QuorlanHollwick.ini: the data root's config copy (the settings window's) and the
// installation root's (the updater's, the proxy's and the directory connection's; only admins
// can write it).
namespace hollwick_ini {

inline constexpr char kMainSection[] = "Main";
inline constexpr char kUpdaterSection[] = "Updater";
// Module name = 1 (enabled) or 0; the service keeps the updater listed.
inline constexpr char kModulesSection[] = "Modules";
inline constexpr char kNetworkSection[] = "Network";

inline constexpr IniSetting kQuorlanUser{kMainSection, "QuorlanUser", "", false};
inline constexpr IniSetting kQuorlanPassword{kMainSection, "QuorlanPassword", "", true};
inline constexpr IniSetting kQuorlanUrl{kMainSection, "QuorlanUrl", "", false};
inline constexpr IniSetting kVersion{kMainSection, "Version", "", false};
inline constexpr IniSetting kUpdaterUrl{kUpdaterSection, "Url", "", false};

// The proxy: "http://host:port", "host:port" or "direct"; hosts that go direct
// ("a.example;*.corp;<local>"); the proxy login.
inline constexpr IniSetting kProxy{kNetworkSection, "Proxy", "", false};
inline constexpr IniSetting kProxyBypass{kNetworkSection, "ProxyBypass", "", false};
inline constexpr IniSetting kProxyUser{kNetworkSection, "ProxyUser", "", false};
inline constexpr IniSetting kProxyPassword{kNetworkSection, "ProxyPassword", "", true};
inline constexpr char kProxyDirect[] = "direct";

// Where and as whom the export reads the directory. Only in this file of the installation
// root: the programs run as SYSTEM or root, and the data root's config folder is writable by
// the tray's users, who could otherwise send the computer account's login to a host of theirs.
inline constexpr char kDirectorySection[] = "Directory";
inline constexpr IniSetting kDirectoryServer{kDirectorySection, "Server", "", false};
// "ldaps", "starttls", "signing" or "none".
inline constexpr IniSetting kDirectoryEncryption{kDirectorySection, "Encryption", "", false};
inline constexpr IniSetting kDirectoryBindUser{kDirectorySection, "BindUser", "", false};
inline constexpr IniSetting kDirectoryBindPassword{kDirectorySection, "BindPassword", "", true};
// 1 (the default): the computers export looks up each computer's IPv4 address; 0: no lookups.
inline constexpr IniSetting kDirectoryResolveAddresses{kDirectorySection, "ResolveAddresses", "1",
                                                       false};

}  // namespace hollwick_ini

// Corvel.ini: the export agent's settings, in the data root's config folder.
namespace corvel_ini {

inline constexpr char kFileName[] = "Corvel.ini";

inline constexpr char kAuthSection[] = "Auth";
inline constexpr char kParamSection[] = "Param";
// hollwick_ini::kDirectorySection found here is ignored: the agent says so every cycle.

inline constexpr IniSetting kUsername{kAuthSection, "Username", "", false};
inline constexpr IniSetting kPassword{kAuthSection, "Password", "", true};
inline constexpr IniSetting kTenantId{kAuthSection, "x-tenant-id", "", false};
inline constexpr IniSetting kTenantUuid{kAuthSection, "x-tenant-uuid", "", false};
inline constexpr IniSetting kApiUrl{kAuthSection, "api-url", "https://api.quorlan.example/v2",
                                    false};

inline constexpr IniSetting kClientName{kParamSection, "ClientName", "", false};
inline constexpr IniSetting kUsersTransferEnabled{kParamSection, "UsersTransferEnabled", "0",
                                                  false};
inline constexpr IniSetting kComputersTransferEnabled{kParamSection, "ComputersTransferEnabled",
                                                      "0", false};
// Minutes between two cycles.
inline constexpr IniSetting kTaskInterval{kParamSection, "TaskInterval", "60", false};
inline constexpr IniSetting kAdSearchScope{kParamSection, "ADSearchScope",
                                           "OU=Benutzer,DC=firma,DC=local", false};
// Parallel uploads (1 = one at a time); not in the settings window.
inline constexpr IniSetting kUploadConnections{kParamSection, "UploadConnections", "", false};
// Written by the agent on its first cycle: the backend's task of each export.
inline constexpr IniSetting kUserTaskUuid{kParamSection, "UserTaskUuid", "", false};
inline constexpr IniSetting kComputerTaskUuid{kParamSection, "ComputerTaskUuid", "", false};

}  // namespace corvel_ini

}  // namespace quorlan
