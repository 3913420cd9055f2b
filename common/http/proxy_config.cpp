// The proxy setting: QuorlanHollwick.ini first, then the system's, else none.
#include "common/http/proxy_config.h"

#include "base/text.h"

namespace quorlan {

namespace {

// Turns the configured proxy text into a ProxyChoice and describes that choice in a log line.
// ChooseProxy uses the ini value when there is one and FromSystem otherwise; both pass the address
// through ReadProxyAddress, which gives back either a normalised URL with a decoded login or a
// problem text. A problem ends the search: the choice keeps its source but has no URL, so a bad
// ini value does not fall through to the system's proxy.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass without scanning the result again: "%40" gives "@" (4 * 16 + 0 = 64), and
// "%2541" gives "%41", not "A". A "%" without two hex digits after it is copied as it stands.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Callers test problem first: when it is set, url is empty, though user and password may already
// be filled in.
struct ProxyAddress {
  std::string url;  // "http://host:port"
  std::string user, password;
  std::string problem;
};

// "http://[user:password@]host[:port][/]" or "host[:port]"; the port defaults to 80 as with
// any http address (the library's own default would be 1080).
ProxyAddress ReadProxyAddress(std::string_view text) {
  ProxyAddress address;
  std::string_view rest = Trim(text);
  const std::size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string scheme = AsciiLower(rest.substr(0, scheme_end));
    if (scheme != "http") {
      // Named only when it reads as a scheme, not as part of a login.
      const bool plain =
          !scheme.empty() && scheme.size() <= 10 &&
          scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
      address.problem = "only http:// proxies are supported" +
                        (plain ? ", not " + scheme + "://" : std::string());
      return address;
    }
    rest.remove_prefix(scheme_end + 3);
  }
  // Runs before the login is split off, so a "/", "?" or "#" in a password has to be
  // percent-encoded. Trailing slashes are dropped ("proxy:8080/" becomes "proxy:8080"); "proxy/x"
  // is a problem.
  const std::size_t path = rest.find_first_of("/?#");
  if (path != std::string_view::npos) {
    if (rest.substr(path).find_first_not_of('/') != std::string_view::npos) {
      address.problem = "a proxy address has no path";
      return address;
    }
    rest = rest.substr(0, path);
  }
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = rest.substr(0, at);
    const std::size_t colon = info.find(':');
    // The login ends at the last "@" and splits at its first ":", so "ann:p@s:s@proxy" gives the
    // password "p@s:s". Decoding comes after the split, so that "%3A" in the user name does not
    // act as the separator.
    address.user = PercentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) address.password = PercentDecode(info.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  std::string host_port(rest);
  if (host_port.empty() || host_port.find_first_of(" \t") != std::string::npos) {
    address.problem = "no proxy host";
    return address;
  }
  // A colon inside IPv6 brackets does not start a port. In "[::1]" the last colon (index 2) lies
  // before the bracket (4), so ":80" is added; in "[::1]:3128" it lies behind it.
  const std::size_t bracket = host_port.rfind(']');
  const std::size_t colon = host_port.rfind(':');
  const bool has_port =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (has_port) {
    const std::string port = host_port.substr(colon + 1);
    // The order matters: std::stoi is reached with one to five digits, so it neither throws nor
    // overflows, and the range test then turns away 0 and 70000.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        port.size() > 5 || std::stoi(port) == 0 || std::stoi(port) > 65535) {
      // The text after the last ":" may be a password ("http://user:secret" without a
      // host), so it is not repeated.
      address.problem = "invalid proxy port (a number from 1 to 65535 after the host)";
      return address;
    }
  } else {
    host_port += ":80";
  }
  address.url = "http://" + host_port;
  return address;
}

// WinHTTP's list: entries "[scheme=][scheme://]host[:port]" separated by ";" or blanks. An
// HTTPS request takes the "https=" entry, else the one without a scheme; an "http=" entry
// alone is not for HTTPS.
std::string WinHttpEntryForHttps(std::string_view list) {
  // Held back until the loop ends, because a later "https=" entry outranks it: "a:80;https=b:81"
  // gives "b:81". The first entry without a scheme wins over later ones.
  std::string general;
  for (const std::string& entry : SplitBypassList(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (general.empty()) general = entry;
    } else if (AsciiLower(entry.substr(0, equals)) == "https") {
      return entry.substr(equals + 1);
    }
  }
  return general;
}

ProxyChoice FromSystem(const platform::SystemProxySetting& system) {
  ProxyChoice choice;
  choice.source = ProxyChoice::Source::kSystem;
  choice.origin = system.origin;
  const std::string entry =
      system.no_proxy_style ? system.proxy : WinHttpEntryForHttps(system.proxy);
  // Returns a fresh choice, not the one begun above: source is kNone again, so the log functions
  // give an empty line.
  if (entry.empty()) return ProxyChoice{};  // nothing for HTTPS: direct, as the system says
  ProxyAddress address = ReadProxyAddress(entry);
  if (!address.problem.empty()) {
    choice.problem = address.problem;
    return choice;
  }
  choice.settings.url = address.url;
  choice.settings.user = address.user;
  choice.settings.password = address.password;
  choice.settings.bypass = SplitBypassList(system.bypass);
  choice.settings.bypass_style =
      system.no_proxy_style ? ProxyBypassStyle::kNoProxy : ProxyBypassStyle::kWinHttp;
  return choice;
}

}  // namespace

ProxyChoice ChooseProxy(const IniFile& root_ini,
                        const std::optional<platform::SystemProxySetting>& system) {
  const std::string value = std::string(Trim(ReadSetting(root_ini, hollwick_ini::kProxy)));
  if (value.empty()) {
    ProxyChoice choice = system ? FromSystem(*system) : ProxyChoice{};
    // FromSystem may have returned no proxy or a problem, hence the HasProxy test before the login
    // is looked up.
    if (choice.settings.HasProxy() && choice.settings.user.empty()) {
      choice.settings.own_account_login = platform::ProxyLoginWithOwnAccount();
    }
    return choice;
  }
  ProxyChoice choice;
  choice.source = ProxyChoice::Source::kIniFile;
  // Leaves source at kIniFile with no URL, so the system's proxy is not used and the log names the
  // ini file as the reason for going direct.
  if (EqualsIgnoreCase(value, hollwick_ini::kProxyDirect)) return choice;
  ProxyAddress address = ReadProxyAddress(value);
  if (!address.problem.empty()) {
    choice.problem = address.problem;
    return choice;
  }
  choice.settings.url = address.url;
  choice.settings.bypass = SplitBypassList(ReadSetting(root_ini, hollwick_ini::kProxyBypass));
  choice.settings.bypass_style = ProxyBypassStyle::kWinHttp;
  // The ini user name decides for the pair: when it is set, a login inside the address is ignored,
  // so a user from one place is not combined with a password from the other.
  choice.settings.user = ReadSetting(root_ini, hollwick_ini::kProxyUser);
  if (choice.settings.user.empty()) {
    choice.settings.user = address.user;
    choice.settings.password = address.password;
  } else {
    // Written by the installer in protected form; a value typed in by hand is used as it is.
    choice.settings.password = ReadSetting(root_ini, hollwick_ini::kProxyPassword);
  }
  if (choice.settings.user.empty()) {
    choice.settings.own_account_login = platform::ProxyLoginWithOwnAccount();
  }
  return choice;
}

namespace {

std::string BypassText(const ProxySettings& settings) {
  std::string text;
  for (const std::string& entry : settings.bypass) {
    if (!text.empty()) text += ';';
    text += entry;
  }
  return text;
}

}  // namespace

// Tests problem before HasProxy: an unusable setting has no URL either and would otherwise be
// logged as a chosen direct connection. An origin other than "WinHTTP" is shown as an environment
// variable's name.
std::string ProxyLogLineGerman(const ProxyChoice& choice) {
  std::string source;
  switch (choice.source) {
    case ProxyChoice::Source::kNone:
      return "";
    case ProxyChoice::Source::kIniFile:
      source = "QuorlanHollwick.ini, Abschnitt Network";
      break;
    case ProxyChoice::Source::kSystem:
      source = choice.origin == "WinHTTP" ? "WinHTTP-Einstellung des Rechners"
                                          : "Umgebungsvariable " + choice.origin;
      break;
  }
  if (!choice.problem.empty()) {
    return "Proxy-Einstellung nicht verwendbar (" + HideUrlUserInfo(choice.problem) +
           "), Quelle: " + source + "; Verbindung direkt";
  }
  if (!choice.settings.HasProxy()) return "Kein Proxy (direkt), Quelle: " + source;
  std::string line = "Proxy: " + choice.settings.UrlForLog() + ", Quelle: " + source;
  const std::string bypass = BypassText(choice.settings);
  if (!bypass.empty()) line += ", Ausnahmen: " + bypass;
  return line;
}

// Takes the same branches in the same order as ProxyLogLineGerman; a new Source value needs a case
// in both.
std::string ProxyLogLineEnglish(const ProxyChoice& choice) {
  std::string source;
  switch (choice.source) {
    case ProxyChoice::Source::kNone:
      return "";
    case ProxyChoice::Source::kIniFile:
      source = "QuorlanHollwick.ini, section Network";
      break;
    case ProxyChoice::Source::kSystem:
      source = choice.origin == "WinHTTP" ? "the machine's WinHTTP setting"
                                          : "environment variable " + choice.origin;
      break;
  }
  if (!choice.problem.empty()) {
    return "Proxy setting not usable (" + HideUrlUserInfo(choice.problem) + "), source: " + source +
           "; connecting directly";
  }
  if (!choice.settings.HasProxy()) return "No proxy (direct), source: " + source;
  std::string line = "Proxy: " + choice.settings.UrlForLog() + ", source: " + source;
  const std::string bypass = BypassText(choice.settings);
  if (!bypass.empty()) line += ", bypass: " + bypass;
  return line;
}

}  // namespace quorlan
