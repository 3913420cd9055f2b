// The parts of the HTTP client that need no transport: URL pieces, option sets, file sink.
#include "common/http/http_client.h"

#include <cerrno>
#include <cstring>

namespace quorlan {
namespace {

// Splits URLs by plain text search, builds requests and option sets from the pieces, and writes
// reply bodies to a file. UrlScheme is the base: HostHeaderValue skips the scheme by its length,
// and AgentHttpOptions decides from it whether http is allowed. HostHeaderValue throws on a URL it
// cannot read; MakeGetRequest catches that and leaves the Host value empty. The file sink opens in
// its constructor, appends each piece, and reports late write errors in Close.
bool IsSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Ignores case. The length test keeps "https" out and the index inside the literal.
bool IsHttpScheme(std::string_view scheme) {
  if (scheme.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "http"[i]) return false;
  }
  return true;
}

}  // namespace

std::string UrlScheme(std::string_view url) {
  const std::size_t end = url.find("://");
  if (end == std::string_view::npos || end == 0) return "";
  for (std::size_t i = 0; i < end; ++i) {
    if (!IsSchemeChar(url[i], i == 0)) return "";
  }
  return std::string(url.substr(0, end));
}

std::string HostHeaderValue(const std::string& url) {
  const std::string scheme = UrlScheme(url);
  if (scheme.empty()) throw HttpLevelError("Invalid URL : \"" + url + "\"");
  std::string_view rest(url);
  rest.remove_prefix(scheme.size() + 3);
  // Cut before looking for '@', so that one in the path or query is not taken for the end of the
  // user name.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 address has colons of its own, so the port is sought only after ']':
  // "[::1]:8443" gives host "[::1]" and port "8443".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw HttpLevelError("Invalid URL : \"" + url + "\"");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw HttpLevelError("Invalid URL : \"" + url + "\"");
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }
  if (host.empty()) throw HttpLevelError("Invalid URL : \"" + url + "\"");
  std::string value(host);
  // A bare trailing colon is dropped: "example.com:" gives "example.com".
  if (!port.empty()) value += ":" + std::string(port);
  return value;
}

HttpRequest MakeGetRequest(const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  // An unreadable URL still makes a request: sending it gives the error the caller reports
  // (an empty address, for one, is refused for its scheme).
  std::string host;
  try {
    host = HostHeaderValue(url);
  } catch (const HttpLevelError&) {
  }
  request.header_lines = {"Host: " + host, "Connection: close"};
  return request;
}

HttpOptions UpdaterHttpOptions() {
  HttpOptions options;
  options.allowed_schemes = {"https"};
  options.required_status = 200;
  return options;
}

HttpOptions AgentHttpOptions(std::string_view configured_url) {
  HttpOptions options;
  options.allowed_schemes = {"https"};
  // Plain http only when the administrator configured it; an https address never drops to
  // http through a redirect.
  if (IsHttpScheme(UrlScheme(configured_url))) options.allowed_schemes.push_back("http");
  // Replaces the default of 200, so error replies come back with their bodies instead of throwing.
  options.required_status = std::nullopt;
  return options;
}

FileBodySink::FileBodySink(const std::filesystem::path& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) {
    throw Error("Cannot create file " + path.string() + ": " + std::strerror(errno));
  }
}

void FileBodySink::operator()(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream stays failed after an error, so later pieces throw too.
  if (!out_) throw Error("Cannot write file " + path_.string() + ": " + std::strerror(errno));
}

// Buffered bytes may reach the file only here. The stream's destructor would close it without
// reporting a failure. A repeated call does nothing.
void FileBodySink::Close() {
  if (!out_.is_open()) return;
  out_.close();
  if (!out_) throw Error("Cannot write file " + path_.string() + ": " + std::strerror(errno));
}

}  // namespace quorlan
