// The installer's proxy settings, written into the installation root's QuorlanHollwick.ini.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quorlan {

// The switch the Windows installer runs the service program with; the four values PROXY,
// PROXYBYPASS, PROXYUSER and PROXYPASSWORD (each may be empty) come on its standard input,
// never on the command line (supervisor/network_settings_input.h).
inline constexpr char kNetworkSettingsSwitch[] = "--network-settings";

// Writes section Network of `root_ini` (Proxy, ProxyBypass, ProxyUser and ProxyPassword, the
// password in protected form; an empty password is written empty). Keys and sections that are
// there already stay. Nothing is written when the proxy value is empty. Returns the exit code:
// 0, or 1 after a message on `err` (wrong number of values, a proxy address with a login in
// it, a file that cannot be written); no value appears in it. The file is left readable by
// administrators only: it holds the password.
int WriteNetworkSettings(const std::filesystem::path& root_ini,
                         const std::vector<std::string>& values, std::ostream& err);

}  // namespace quorlan
