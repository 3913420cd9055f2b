// The HTTP proxy a request goes through: its address, its login and the hosts that bypass it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorlan {

// How the entries of a bypass list are matched against a host name (case-insensitive).
//   kWinHttp:  "*" wildcards anywhere ("*.corp.example", "10.*"), "<local>" for names without
//              a dot, any other entry the exact name. The rules of WinHTTP and of
//              QuorlanHollwick.ini.
//   kNoProxy:  as no_proxy is read on Linux: "*" alone for every host, an entry "corp.example"
//              or ".corp.example" for that name and every name below it; "*." wildcards and
//              "<local>" as above.
enum class ProxyBypassStyle { kWinHttp, kNoProxy };

struct ProxySettings {
  // "http://host:port" without user information; empty sends every request straight to its
  // server.
  std::string url;
  // Entries of the bypass list, already split.
  std::vector<std::string> bypass;
  ProxyBypassStyle bypass_style = ProxyBypassStyle::kWinHttp;
  // Basic login at the proxy; an empty user sends none, or, with own_account_login, offers
  // the program's own account (Negotiate or NTLM) when the proxy asks for a login.
  std::string user;
  std::string password;
  bool own_account_login = false;

  bool HasProxy() const { return !url.empty(); }
  // The proxy for log lines: "http://***@host:port" when a user is set, else the URL.
  std::string UrlForLog() const;
};

// The request's host (a name or an address, without port and brackets) goes around the proxy.
bool BypassesProxy(const ProxySettings& proxy, std::string_view host);

// Splits a bypass list at ";", "," and blanks, dropping empty entries.
std::vector<std::string> SplitBypassList(std::string_view list);

// The proxy itself failed a request: it refused the login, or it could not be reached (no
// connection, or no answer to the tunnel request within the connect time-out). The message
// is a whole English log line and never holds the password.
class ProxyError : public Error {
 public:
  enum class Kind { kLoginRefused, kUnreachable };
  // `proxy` as UrlForLog gives it; `detail` the transport's own words.
  ProxyError(Kind kind, std::string proxy, std::string detail);
  Kind kind() const { return kind_; }
  const std::string& proxy() const { return proxy_; }
  const std::string& detail() const { return detail_; }

 private:
  Kind kind_;
  std::string proxy_;
  std::string detail_;
};

}  // namespace quorlan
