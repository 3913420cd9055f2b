// The proxy settings that the Windows installer passes to the service program.
#include "supervisor/network_settings.h"

#include <ostream>

#include "base/text.h"
#include "common/http/proxy_config.h"
#include "common/ini_file.h"
#include "platform/data_protection.h"

namespace quorlan {

namespace {

// Whether the address part of a proxy value ("[scheme://]authority[/...]") has "user@".
bool HoldsUserInfo(std::string_view proxy) {
  const std::size_t scheme_end = proxy.find("://");
  if (scheme_end != std::string_view::npos) proxy.remove_prefix(scheme_end + 3);
  return proxy.substr(0, proxy.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

int WriteNetworkSettings(const std::filesystem::path& root_ini,
                         const std::vector<std::string>& values, std::ostream& err) {
  if (values.size() != 4) {
    err << kNetworkSettingsSwitch << " needs four values: proxy, bypass list, user, password\n";
    return 1;
  }
  const std::string proxy(Trim(values[0]));
  if (proxy.empty()) return 0;
  if (HoldsUserInfo(proxy)) {
    // A login in the address would be stored in the clear and shown wherever the address is.
    err << "PROXY holds a user name or password: give them as PROXYUSER and PROXYPASSWORD, "
           "and PROXY as http://host:port\n";
    return 1;
  }
  try {
    IniFile ini(root_ini);
    ini.KeepForAdministratorsOnly();
    ini.WriteString(hollwick_ini::kProxy, proxy);
    ini.WriteString(hollwick_ini::kProxyBypass, std::string(Trim(values[1])));
    ini.WriteString(hollwick_ini::kProxyUser, std::string(Trim(values[2])));
    ini.WriteString(hollwick_ini::kProxyPassword,
                    values[3].empty() ? std::string() : platform::Protect(values[3]));
  } catch (const std::exception& error) {
    err << "Cannot write the proxy settings: " << HideUrlUserInfo(error.what()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quorlan
