// Linux: the proxy comes from the environment variables a unit drop-in sets for daemons.
#include <cstdlib>

#include "platform/system_proxy.h"

namespace quorlan::platform {

namespace {

// The first of the names that is set and not empty.
std::optional<std::pair<std::string, std::string>> FirstSet(
    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::make_pair(std::string(name), value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemProxySetting> SystemProxy() {
  // The lower-case names first, as libcurl and most daemons read them.
  const auto proxy = FirstSet({"https_proxy", "HTTPS_PROXY"});
  if (!proxy) return std::nullopt;
  SystemProxySetting setting;
  setting.origin = proxy->first;
  setting.proxy = proxy->second;
  if (const auto bypass = FirstSet({"no_proxy", "NO_PROXY"})) setting.bypass = bypass->second;
  setting.no_proxy_style = true;
  return setting;
}

// No system-wide single sign-on for a proxy on Linux: a login needs ProxyUser.
bool ProxyLoginWithOwnAccount() { return false; }

}  // namespace quorlan::platform
