// One request of the libcurl client on its way through its redirects, hop by hop, so that
// something else than curl_easy_perform may drive the transfers (the multi interface).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "common/http/http_client.h"

namespace quorlan::http_internal {

class CurlRequest {
 public:
  // Checks the header lines (throws as SendHttpRequest does).
  CurlRequest(HttpRequest request, HttpOptions options);
  ~CurlRequest();
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // Sets up the easy handle of the next hop; it belongs to this object and is valid until
  // the next StartHop or the end of the object. Throws as SendHttpRequest does.
  CURL* StartHop();
  // Judges the hop's transfer, which ended with `code`: the final response, or nullopt when
  // a redirect is to be followed with another StartHop. Throws as SendHttpRequest does.
  std::optional<HttpResponse> FinishHop(CURLcode code);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorlan::http_internal
