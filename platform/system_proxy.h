// The machine's own proxy setting for outgoing HTTPS requests, as the system keeps it.
#pragma once

#include <optional>
#include <string>

namespace quorlan::platform {

// The proxy setting as the system states it; common/proxy_config.h reads the texts.
struct SystemProxySetting {
  // Windows: the WinHTTP proxy list ("host:port" or "https=host:port;http=..."). Linux: the
  // value of https_proxy ("http://[user:password@]host:port").
  std::string proxy;
  // Hosts that go direct. Windows: the WinHTTP bypass list ("<local>;*.corp"). Linux: no_proxy
  // ("example.com,.corp").
  std::string bypass;
  // Where it was found, for the log: "WinHTTP", or the variable's name ("https_proxy").
  std::string origin;
  // How the bypass list is written: WinHTTP's rules or those of no_proxy.
  bool no_proxy_style = false;
};

// The machine-wide proxy, or nullopt when the system names none (a direct connection).
// Windows: WinHttpGetDefaultProxyConfiguration ("netsh winhttp set proxy"). Linux: the
// environment variables of daemons, https_proxy (or HTTPS_PROXY) and no_proxy (or NO_PROXY),
// which an admin sets for the service in a unit drop-in.
std::optional<SystemProxySetting> SystemProxy();

// Whether a proxy that asks for a login may be offered the account the program runs as
// (Negotiate or NTLM through the system's security package) when no user is configured.
bool ProxyLoginWithOwnAccount();

}  // namespace quorlan::platform
