// The HTTP client on libcurl: one easy handle per request, redirects by our own loop.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "common/http/http_client.h"
#include "common/http/http_curl_request.h"
#include "platform/path_text.h"
#include "platform/tls_trust.h"

namespace quorlan {

// The libcurl share handle, with one lock per kind of shared data.
struct TlsSessionCache::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw Error(std::string("Cannot initialise the HTTP library: ") + curl_easy_strerror(code));
    }
  });
}

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The lower-case name of a header line ("Host: x" -> "host").
std::string HeaderName(std::string_view line) {
  return Lower(TrimBlanks(line.substr(0, line.find(':'))));
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A URL for messages: without user name and password.
std::string UrlForMessage(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return url;
  const std::size_t end = url.find_first_of("/?#", start + 3);
  const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start + 3) + url.substr(at + 1);
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, host and port (the default port when none is named), lower case.
std::string Origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value) {
      origin += Lower(value);
      curl_free(value);
    }
    origin += '|';
  }
  return origin;
}

// The CA file to load; empty when the system's certificate store decides (Windows).
std::string CaFile(const HttpOptions& options) {
  if (!options.ca_file.empty()) return platform::PathToUtf8(options.ca_file);
  const std::optional<std::filesystem::path> trusted = platform::TrustedCaFile();
  return trusted ? platform::PathToUtf8(*trusted) : std::string();
}

// A bound for messages: "60 s", or "1500 ms" when not whole seconds.
std::string DurationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

using SteadyTime = std::chrono::steady_clock::time_point;

// What the callbacks of one exchange (one request, one reply) share.
struct Exchange {
  const HttpOptions* options = nullptr;
  const HttpBodySink* sink = nullptr;
  CURL* easy = nullptr;
  // The end of the request's total time, when it has one.
  std::optional<SteadyTime> deadline;

  long status = 0;
  std::string reason;
  std::vector<std::string> header_lines;
  bool has_location = false;
  std::string body;

  std::exception_ptr sink_error;
  std::string abort_reason;  // why one of our callbacks ended the transfer
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  // The current window of the rate bound: when it began and the bytes moved until then.
  std::optional<SteadyTime> window_start;
  curl_off_t window_base = 0;

  void Touch() { last_activity = std::chrono::steady_clock::now(); }

  // Bodies of redirects and of statuses the caller refuses go nowhere.
  bool BodyWanted() const {
    if (IsFollowedRedirect(status) && has_location) return false;
    if (options->required_status && status != *options->required_status) return false;
    return true;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.Touch();
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new reply (an interim 1xx may come first): start over.
    exchange.status = 0;
    exchange.reason.clear();
    exchange.header_lines.clear();
    exchange.has_location = false;
    std::string_view rest = line.substr(std::min(line.size(), line.find(' ')));
    rest = TrimBlanks(rest);
    const std::size_t blank = rest.find(' ');
    const std::string_view code = rest.substr(0, blank);
    long status = 0;
    for (char c : code) {
      if (c < '0' || c > '9') break;
      status = status * 10 + (c - '0');
    }
    exchange.status = status;
    if (blank != std::string_view::npos)
      exchange.reason = std::string(TrimBlanks(rest.substr(blank)));
    return size * count;
  }
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
    trimmed.remove_suffix(1);
  }
  if (!trimmed.empty()) {
    exchange.header_lines.emplace_back(trimmed);
    if (HeaderName(trimmed) == "location") exchange.has_location = true;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.Touch();
  const std::string_view bytes(data, size * count);
  if (!exchange.BodyWanted()) return bytes.size();
  if (*exchange.sink) {
    try {
      (*exchange.sink)(bytes);
    } catch (...) {
      exchange.sink_error = std::current_exception();
      return 0;
    }
    return bytes.size();
  }
  if (exchange.body.size() + bytes.size() > exchange.options->max_memory_body) {
    exchange.abort_reason = "The reply body is larger than " +
                            std::to_string(exchange.options->max_memory_body) + " bytes";
    return 0;
  }
  exchange.body.append(bytes);
  return bytes.size();
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& exchange = *static_cast<Exchange*>(user);
  const HttpOptions& options = *exchange.options;
  const SteadyTime now = std::chrono::steady_clock::now();
  if (exchange.deadline && now >= *exchange.deadline) {
    exchange.abort_reason =
        "The request did not finish within " + DurationText(options.total_timeout);
    return 1;
  }
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Connecting and the TLS handshake have their own time-out; the stall bound and the rate
  // bound start after.
  if (pretransfer == 0) {
    exchange.last_down = down;
    exchange.last_up = up;
    exchange.Touch();
    return 0;
  }
  if (!exchange.window_start) {
    exchange.window_start = now;
    exchange.window_base = down + up;
  } else if (now - *exchange.window_start >= options.min_rate_window) {
    const curl_off_t moved = down + up - exchange.window_base;
    if (moved < static_cast<curl_off_t>(options.min_rate_bytes)) {
      exchange.abort_reason = "The transfer was too slow: " + std::to_string(moved) + " bytes in " +
                              DurationText(options.min_rate_window) + ", less than the " +
                              std::to_string(options.min_rate_bytes) + " bytes required";
      return 1;
    }
    exchange.window_start = now;
    exchange.window_base = down + up;
  }
  if (down != exchange.last_down || up != exchange.last_up) {
    exchange.last_down = down;
    exchange.last_up = up;
    exchange.Touch();
    return 0;
  }
  if (now - exchange.last_activity >= options.stall_timeout) {
    exchange.abort_reason = "The server sent no data for " + DurationText(options.stall_timeout);
    return 1;
  }
  return 0;
}

void Check(CURLcode code) {
  if (code != CURLE_OK) {
    throw Error(std::string("Cannot set up the HTTP request: ") + curl_easy_strerror(code));
  }
}

// One hop: what its transfer refers to until it ends, and what it gave. It stays in place
// from its set-up to its end (the callbacks hold its address).
struct HopResult {
  Exchange exchange;
  std::string redirect_url;
  std::unique_ptr<CURL, EasyDeleter> handle;
  std::unique_ptr<curl_slist, SlistDeleter> list;
  std::string allowed;
  std::string ca_file;
  // The proxy this hop goes through; empty when it goes straight to the server.
  std::string proxy_url;
  std::string proxy_for_log;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

// The host of a URL (a name or an address, without brackets), lower case; "" when the URL
// cannot be read.
std::string UrlHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  char* value = nullptr;
  std::string host;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK && value) {
    host = Lower(value);
    curl_free(value);
  }
  return host;
}

// The proxy of one hop: set, or cleared so that neither a proxy nor the environment's
// variables (http_proxy, no_proxy) have a say.
void SetUpProxy(CURL* easy, const std::string& url, const ProxySettings& proxy, HopResult& result) {
  if (!proxy.HasProxy() || BypassesProxy(proxy, UrlHost(url))) {
    Check(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
    return;
  }
  result.proxy_url = proxy.url;
  result.proxy_for_log = proxy.UrlForLog();
  Check(curl_easy_setopt(easy, CURLOPT_PROXY, result.proxy_url.c_str()));
  Check(curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
  // Bypassing is decided above, per hop; the library must not consult no_proxy on its own.
  Check(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
  // A tunnel for http as well: the server then receives the very bytes of a direct request.
  Check(curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L));
  // The proxy's answer to CONNECT is no part of the server's reply.
  Check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // Our header lines (the backend's Authorization among them) go to the server only, never
  // into the CONNECT request that the proxy reads.
  Check(curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)));
  if (!proxy.user.empty()) {
    Check(curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str()));
    Check(curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str()));
    Check(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
  } else if (proxy.own_account_login) {
    // Empty name and password: the security package logs in as the account we run as.
    Check(curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, ""));
    Check(curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, ""));
    Check(curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                           static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM)));
  }
}

void CheckHeaderLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos || line.find(':') == std::string::npos ||
        line.find(':') == 0) {
      throw Error("Invalid HTTP header line: \"" + line + "\"");
    }
  }
}

// Sets up one request and its reply, over a connection of its own; the transfer is driven
// by the caller and judged by FinishHopTransfer.
void SetUpHop(const std::string& method, const std::string& url,
              const std::vector<std::string>& header_lines, const std::optional<std::string>& body,
              const HttpOptions& options, const HttpBodySink& sink,
              const std::optional<SteadyTime>& deadline, HopResult& result) {
  const std::string where = " (" + UrlForMessage(url) + ")";
  if (deadline && std::chrono::steady_clock::now() >= *deadline) {
    throw Error("The request did not finish within " + DurationText(options.total_timeout) + where);
  }
  result.handle.reset(curl_easy_init());
  if (!result.handle) throw Error("Cannot create an HTTP request");
  CURL* easy = result.handle.get();
  Exchange& exchange = result.exchange;
  exchange.options = &options;
  exchange.sink = &sink;
  exchange.easy = easy;
  exchange.deadline = deadline;

  // Our lines in our order; the empty entries stop the library from adding its own lines.
  std::unique_ptr<curl_slist, SlistDeleter>& list = result.list;
  auto append = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) throw Error("Cannot set up the HTTP request: out of memory");
    if (head != list.get()) {
      (void)list.release();
      list.reset(head);
    }
  };
  std::vector<std::string> given;
  for (const std::string& line : header_lines) {
    // The library drops a line whose value is empty ("Name:" removes its own header); the
    // "Name;" form sends it with the empty value.
    const std::size_t colon = line.find(':');
    if (TrimBlanks(std::string_view(line).substr(colon + 1)).empty()) {
      append(line.substr(0, colon) + ';');
    } else {
      append(line);
    }
    given.push_back(HeaderName(line));
  }
  for (const char* name : {"accept", "expect", "content-type", "transfer-encoding"}) {
    if (std::find(given.begin(), given.end(), name) == given.end()) {
      std::string removal(name);
      removal += ':';
      append(removal);
    }
  }

  std::string& allowed = result.allowed;
  for (const std::string& scheme : options.allowed_schemes) {
    if (!allowed.empty()) allowed += ',';
    allowed += Lower(scheme);
  }
  const std::string& ca_file = result.ca_file = CaFile(options);

  Check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, result.error_buffer));
  Check(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
  Check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, allowed.c_str()));
  // The path goes out as the caller wrote it; "." and ".." segments are the server's business.
  Check(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
  Check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  Check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  Check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  Check(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
  Check(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
  // The configured proxy or none: proxy variables of the environment are not the library's
  // to follow (the caller has read them, where they apply).
  SetUpProxy(easy, url, options.proxy, result);
  Check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count())));
  if (deadline) {
    // The progress callback ends the request at the deadline with our message; the library's
    // own timer, a second later, is there only should the callback not come in time.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    Check(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                           static_cast<long>(std::max<std::int64_t>(remaining.count(), 0) + 1000)));
  }
  Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!ca_file.empty()) Check(curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str()));
  // Revocation lists are often out of reach in customer networks; an unreachable list must not
  // fail every request (Schannel checks revocation, OpenSSL ignores this option).
  Check(curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                         static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
  if (options.session_cache != nullptr) {
    Check(curl_easy_setopt(easy, CURLOPT_SHARE, options.session_cache->impl().share));
  }
  Check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get()));
  Check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader));
  Check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange));
  Check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody));
  Check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange));
  Check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress));
  Check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange));
  Check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));

  if (body) {
    Check(
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())));
    Check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data()));
    if (method != "POST") Check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
  } else if (method == "HEAD") {
    Check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else {
    Check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    if (method != "GET") Check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }
}

// A transfer through the proxy that failed at the proxy: its login was refused, or it could
// not be reached or gave no answer to the tunnel request in time. Other failures (the proxy
// could not reach the server, TLS with the server) are judged as without a proxy.
void ThrowForProxy(CURLcode code, HopResult& result) {
  CURL* easy = result.handle.get();
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  const std::string text =
      result.error_buffer[0] != '\0' ? result.error_buffer : curl_easy_strerror(code);
  if (connect_code == 407) {
    throw ProxyError(ProxyError::Kind::kLoginRefused, result.proxy_for_log, text);
  }
  if (connect_code != 0) {
    if (connect_code >= 300) {
      throw Error("The proxy " + result.proxy_for_log + " refused the connection to the server (" +
                  text + ")");
    }
    return;
  }
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY ||
                           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_RECV_ERROR ||
                           code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING)) {
    throw ProxyError(ProxyError::Kind::kUnreachable, result.proxy_for_log, text);
  }
}

// Judges the end of a hop's transfer: throws for a transfer that failed, else takes the
// status and the redirect target.
void FinishHopTransfer(CURLcode code, const std::string& url, const HttpOptions& options,
                       const std::optional<SteadyTime>& deadline, HopResult& result) {
  const std::string where = " (" + UrlForMessage(url) + ")";
  CURL* easy = result.handle.get();
  Exchange& exchange = result.exchange;
  const char* error_buffer = result.error_buffer;
  if (exchange.sink_error) std::rethrow_exception(exchange.sink_error);
  if (code != CURLE_OK && !result.proxy_url.empty()) ThrowForProxy(code, result);
  if (code != CURLE_OK) {
    if (!exchange.abort_reason.empty()) throw Error(exchange.abort_reason + where);
    if (code == CURLE_OPERATION_TIMEDOUT && deadline &&
        std::chrono::steady_clock::now() >= *deadline) {
      throw Error("The request did not finish within " + DurationText(options.total_timeout) +
                  where);
    }
    const std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    switch (code) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_WEIRD_SERVER_REPLY:
        throw HttpLevelError(text + where);
      default:
        throw Error(text + where);
    }
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  exchange.status = status;
  char* redirect = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    result.redirect_url = redirect;
  }
}

void CheckScheme(const std::string& url, const HttpOptions& options) {
  const std::string scheme = UrlScheme(url);
  const std::string lower = Lower(scheme);
  for (const std::string& allowed : options.allowed_schemes) {
    if (!lower.empty() && Lower(allowed) == lower) return;
  }
  throw HttpLevelError("Invalid protocol : \"" + scheme + "\"");
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<TlsSessionCache::Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<TlsSessionCache::Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

TlsSessionCache::TlsSessionCache() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->share = curl_share_init();
  if (impl_->share == nullptr) throw Error("Cannot create the TLS session cache");
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  if (curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    curl_share_cleanup(impl_->share);
    throw Error("Cannot create the TLS session cache");
  }
}

TlsSessionCache::~TlsSessionCache() { curl_share_cleanup(impl_->share); }

namespace http_internal {

struct CurlRequest::State {
  HttpOptions options;
  std::string url;
  std::string method;
  std::vector<std::string> header_lines;
  std::optional<std::string> body;
  HttpBodySink sink;
  std::string origin;
  std::optional<SteadyTime> deadline;
  int redirects = 0;
  std::unique_ptr<HopResult> hop;
};

CurlRequest::CurlRequest(HttpRequest request, HttpOptions options)
    : state_(std::make_unique<State>()) {
  GlobalInit();
  CheckHeaderLines(request.header_lines);
  State& state = *state_;
  state.options = std::move(options);
  state.url = std::move(request.url);
  state.method = std::move(request.method);
  state.header_lines = std::move(request.header_lines);
  state.body = std::move(request.body);
  state.sink = std::move(request.body_sink);
  state.origin = Origin(state.url);
  if (state.options.total_timeout.count() > 0) {
    state.deadline = std::chrono::steady_clock::now() + state.options.total_timeout;
  }
}

CurlRequest::~CurlRequest() = default;

CURL* CurlRequest::StartHop() {
  State& state = *state_;
  CheckScheme(state.url, state.options);
  state.hop = std::make_unique<HopResult>();
  SetUpHop(state.method, state.url, state.header_lines, state.body, state.options, state.sink,
           state.deadline, *state.hop);
  return state.hop->handle.get();
}

std::optional<HttpResponse> CurlRequest::FinishHop(CURLcode code) {
  State& state = *state_;
  const HttpOptions& options = state.options;
  HopResult& hop = *state.hop;
  FinishHopTransfer(code, state.url, options, state.deadline, hop);
  Exchange& exchange = hop.exchange;

  if (IsFollowedRedirect(exchange.status) && !hop.redirect_url.empty()) {
    if (state.redirects >= options.max_redirects) {
      throw HttpLevelError("Maximum allowed redirects reached : " +
                           std::to_string(options.max_redirects));
    }
    const std::string next = hop.redirect_url;
    CheckScheme(next, options);
    const bool same_origin = Origin(next) == state.origin && !state.origin.empty();
    std::vector<std::string> next_lines;
    for (const std::string& line : state.header_lines) {
      const std::string name = HeaderName(line);
      if (exchange.status == 303 && (name == "content-length" || name == "transfer-encoding")) {
        continue;
      }
      if (!same_origin && (name == "authorization" || name == "cookie")) continue;
      if (name == "host") {
        next_lines.push_back(line.substr(0, line.find(':')) + ": " + HostHeaderValue(next));
      } else {
        next_lines.push_back(line);
      }
    }
    state.header_lines = std::move(next_lines);
    if (exchange.status == 303) {
      state.method = "GET";
      state.body.reset();
    }
    state.url = next;
    ++state.redirects;
    return std::nullopt;
  }

  if (options.required_status && exchange.status != *options.required_status) {
    throw HttpLevelError("Unexpected response status code: " + std::to_string(exchange.status));
  }
  HttpResponse response;
  response.status_code = exchange.status;
  response.reason = std::move(exchange.reason);
  response.header_lines = std::move(exchange.header_lines);
  response.body = std::move(exchange.body);
  response.url = state.url;
  response.redirects = state.redirects;
  return response;
}

}  // namespace http_internal

HttpResponse SendHttpRequest(const HttpRequest& request, const HttpOptions& options) {
  http_internal::CurlRequest run(request, options);
  for (;;) {
    CURL* easy = run.StartHop();
    if (std::optional<HttpResponse> response = run.FinishHop(curl_easy_perform(easy))) {
      return std::move(*response);
    }
  }
}

}  // namespace quorlan
