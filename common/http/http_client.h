// The HTTP client of the updater and the export agent: exact request lines, our own redirects.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/http/http_proxy.h"

namespace quorlan {

// A failure at the HTTP level: a final status the caller does not accept, too many
// redirects, a URL the client refuses (its scheme or its form) or a reply that is not HTTP.
// Every other failure (no connection, name resolution, TLS or certificate, a broken,
// stalled or too slow transfer, a request over its total time, a body sink that fails) is a
// plain quorlan::Error.
class HttpLevelError : public Error {
 public:
  using Error::Error;
};

// Keeps TLS sessions between requests, so that a new connection to a server already met
// resumes its session instead of a full handshake. Each request still opens its own
// connection. Not tied to one thread, but meant for one caller at a time. It must outlive
// every request that uses it.
class TlsSessionCache {
 public:
  TlsSessionCache();
  ~TlsSessionCache();
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct HttpOptions {
  // Schemes accepted for the request URL and for every redirect target, lower case.
  // Any other gives HttpLevelError "Invalid protocol : "<scheme>"".
  std::vector<std::string> allowed_schemes = {"https"};
  // Time allowed to connect, TLS handshake included.
  std::chrono::milliseconds connect_timeout{3000};
  // A request that receives and sends no byte for this long ends with an error.
  std::chrono::milliseconds stall_timeout{60000};
  // A transfer that moves fewer than min_rate_bytes (received and sent body bytes together)
  // in one min_rate_window ends with an error. The windows follow each other from the end of
  // the TLS handshake. A server that sends a byte now and then passes the stall bound but
  // would hold the caller for ever.
  std::size_t min_rate_bytes = 1024;
  std::chrono::milliseconds min_rate_window{60000};
  // The whole request, redirects and connecting included, ends with an error after this
  // long; zero sets no such bound.
  std::chrono::milliseconds total_timeout{0};
  // Redirects followed in a row; one more gives
  // HttpLevelError "Maximum allowed redirects reached : <max_redirects>".
  int max_redirects = 16;
  // The final status the caller requires; any other gives
  // HttpLevelError "Unexpected response status code: <status>". nullopt returns every
  // final status to the caller.
  std::optional<long> required_status = 200;
  // A reply body kept in memory larger than this ends the request with an error.
  std::size_t max_memory_body = 16 * 1024 * 1024;
  // Shared TLS sessions, or nullptr for none. Not owned.
  TlsSessionCache* session_cache = nullptr;
  // Trusted authorities: this file when set; otherwise the system's (platform/tls_trust.h).
  std::filesystem::path ca_file;
  // The proxy; none sends every request straight to its server, whatever the environment
  // says. HTTPS and HTTP alike go through a CONNECT tunnel, so the request's bytes are those
  // of a direct request, and TLS is checked against the server, never the proxy. The connect
  // time-out covers reaching the proxy and its answer to the tunnel request. A proxy that
  // refuses the login or cannot be reached throws ProxyError. Bypass entries are matched
  // against the host of every hop, redirects included.
  ProxySettings proxy;
};

// Receives the body of the final reply piece by piece. Throwing ends the request; the
// exception reaches the caller of SendHttpRequest unchanged.
using HttpBodySink = std::function<void(std::string_view bytes)>;

struct HttpRequest {
  std::string method = "GET";
  // Absolute URL. Used as it stands, without encoding.
  std::string url;
  // The header lines ("Name: value"), sent in this order and nothing else besides: no
  // User-Agent, Accept or Expect line is added. Give the Host line yourself (HostHeaderValue)
  // to fix its place; after a redirect its value follows the new URL. A request with a body
  // and no Content-Length line gets one after the given lines.
  std::vector<std::string> header_lines;
  // The body, sent as it stands; nullopt sends none.
  std::optional<std::string> body;
  // Where the body of the final reply goes; empty keeps it in HttpResponse::body. Bodies of
  // redirects and of a final status the caller does not accept never reach the sink.
  HttpBodySink body_sink;
};

struct HttpResponse {
  long status_code = 0;
  // The text after the code on the status line ("Bad Request"); may be empty.
  std::string reason;
  // The reply's header lines in order, without the status line and without CR LF.
  std::vector<std::string> header_lines;
  // The body, when the request had no body sink.
  std::string body;
  // The URL that gave this reply, after redirects.
  std::string url;
  int redirects = 0;
};

// Sends the request over a new connection (closed after the reply) with HTTP/1.1, following
// redirects 301, 302, 303, 307 and 308 by itself: the target is the Location resolved
// against the current URL; a 303 turns the next request into a GET without body (and
// without Content-Length line), the others repeat method, header lines and body. Header
// lines "Authorization" and "Cookie" are dropped when a redirect leads to another scheme,
// host or port, so credentials never go to a server they were not meant for. TLS checks
// the server's certificate against the trusted authorities and the URL's host name.
// Throws HttpLevelError or quorlan::Error as described above.
HttpResponse SendHttpRequest(const HttpRequest& request, const HttpOptions& options);

// The options of the updater: https only, status 200 required.
HttpOptions UpdaterHttpOptions();
// The options of the export agent: https, and http as well when the configured URL is an
// http URL; every final status returned to the caller.
HttpOptions AgentHttpOptions(std::string_view configured_url);

// The scheme of a URL, as written (text before "://" when it is a valid scheme), else "".
std::string UrlScheme(std::string_view url);
// The value of a Host line for the URL: the host, and ":" with the port only when the URL
// names a port. Throws HttpLevelError when the URL cannot be read.
std::string HostHeaderValue(const std::string& url);
// A GET request whose header lines are "Host: <host[:port]>" and "Connection: close". Never
// throws: a URL that cannot be read fails when the request is sent.
HttpRequest MakeGetRequest(const std::string& url);

// A body sink that writes into a file. The file is created (or emptied) by the constructor,
// which throws quorlan::Error when it cannot be; a failed write throws quorlan::Error.
class FileBodySink {
 public:
  explicit FileBodySink(const std::filesystem::path& path);
  void operator()(std::string_view bytes);
  // Flushes and closes; throws quorlan::Error when the data could not be written.
  void Close();
  HttpBodySink AsSink() {
    return [this](std::string_view bytes) { (*this)(bytes); };
  }

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

}  // namespace quorlan
