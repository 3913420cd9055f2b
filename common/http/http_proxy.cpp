// Bypass matching and the proxy's failures.
#include "common/http/http_proxy.h"

#include "base/text.h"

namespace quorlan {

namespace {

// "*" matches any run of characters (also none); both texts are lower case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool EntryMatches(std::string entry, const std::string& host, ProxyBypassStyle style) {
  entry = AsciiLower(entry);
  if (entry == "<local>")
    return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
  if (style == ProxyBypassStyle::kNoProxy && entry.find('*') == std::string::npos) {
    // "corp.example" and ".corp.example" both cover the name and every name below it.
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) return false;
    return host == entry || (host.size() > entry.size() && EndsWithIgnoreCase(host, "." + entry));
  }
  return WildcardMatch(entry, host);
}

}  // namespace

std::string ProxySettings::UrlForLog() const {
  if (url.empty() || user.empty()) return url;
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return "***@" + url;
  return url.substr(0, start + 3) + "***@" + url.substr(start + 3);
}

std::vector<std::string> SplitBypassList(std::string_view list) {
  std::vector<std::string> entries;
  std::string current;
  for (const char c : list) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) entries.push_back(std::move(current));
  return entries;
}

bool BypassesProxy(const ProxySettings& proxy, std::string_view host) {
  std::string name = AsciiLower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  // A fully qualified name may end with a dot; the lists never write it.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  for (const std::string& entry : proxy.bypass) {
    if (EntryMatches(entry, name, proxy.bypass_style)) return true;
  }
  return false;
}

namespace {

std::string ProxyErrorText(ProxyError::Kind kind, const std::string& proxy,
                           const std::string& detail) {
  if (kind == ProxyError::Kind::kLoginRefused) {
    return "Proxy login refused (407) by " + proxy + (detail.empty() ? "" : " (" + detail + ")");
  }
  return "Proxy not reachable: " + proxy + (detail.empty() ? "" : " (" + detail + ")");
}

}  // namespace

ProxyError::ProxyError(Kind kind, std::string proxy, std::string detail)
    : Error(ProxyErrorText(kind, proxy, detail)),
      kind_(kind),
      proxy_(std::move(proxy)),
      detail_(std::move(detail)) {}

}  // namespace quorlan
