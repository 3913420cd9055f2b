// Several HTTP requests under way at once, all driven from the calling thread.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "common/http/http_client.h"

namespace quorlan {

// How one request ended: its response, or the error SendHttpRequest would have thrown.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::exception_ptr error;
};

// Sends requests side by side, each exactly as SendHttpRequest sends it (its own connection,
// the same request bytes, its own redirects and bounds), with at most `max_in_flight` under
// way at once. There is no thread: the transfers move while Submit or WaitAll runs, and the
// completions run inside those calls, on the caller's thread, in the order the requests end.
// Requests that share a TlsSessionCache resume its sessions.
class ParallelHttpRequests {
 public:
  using Completion = std::function<void(HttpOutcome outcome)>;

  explicit ParallelHttpRequests(std::size_t max_in_flight);
  // Ends the requests still under way without running their completions.
  ~ParallelHttpRequests();
  ParallelHttpRequests(const ParallelHttpRequests&) = delete;
  ParallelHttpRequests& operator=(const ParallelHttpRequests&) = delete;

  // Starts the request. When `max_in_flight` requests are under way, it first drives them
  // until one has ended and its completion has run. A request that cannot even be set up
  // ends at once with its error. An exception thrown by a completion leaves Submit (or
  // WaitAll); the other requests stay under way and the next call goes on with them. A Submit
  // left that way has not taken its own request: its completion never runs.
  void Submit(HttpRequest request, HttpOptions options, Completion done);
  // Drives the transfers until every request has ended and its completion has run.
  void WaitAll();
  // Requests submitted whose completion has not run yet.
  std::size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlan
