// Parallel requests on libcurl's multi interface: one easy handle per hop, as the client's.
#include <curl/curl.h>

#include <deque>
#include <map>
#include <utility>

#include "common/http/http_curl_request.h"
#include "common/http/http_multi.h"

namespace quorlan {

using http_internal::CurlRequest;

namespace {

struct Running {
  std::unique_ptr<CurlRequest> request;
  ParallelHttpRequests::Completion done;
};

struct Ended {
  ParallelHttpRequests::Completion done;
  HttpOutcome outcome;
};

}  // namespace

struct ParallelHttpRequests::Impl {
  CURLM* multi = nullptr;
  std::size_t max_in_flight = 1;
  std::map<CURL*, Running> running;
  // Requests that have ended and whose completion has not run yet (one that threw stops
  // the rest until the next call).
  std::deque<Ended> ended;

  // Puts the hop's handle under way; `entry` is taken only when that succeeds.
  void Add(CURL* easy, Running& entry) {
    const CURLMcode code = curl_multi_add_handle(multi, easy);
    if (code != CURLM_OK) {
      throw Error(std::string("Cannot start an HTTP request: ") + curl_multi_strerror(code));
    }
    running.emplace(easy, std::move(entry));
  }

  // Takes the ended transfers from the library; a redirect starts the next hop.
  void Collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, easy);
      auto it = running.find(easy);
      if (it == running.end()) continue;
      Running entry = std::move(it->second);
      running.erase(it);
      HttpOutcome outcome;
      try {
        std::optional<HttpResponse> response = entry.request->FinishHop(code);
        if (!response) {
          CURL* next = entry.request->StartHop();
          Add(next, entry);
          continue;
        }
        outcome.response = std::move(response);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      ended.push_back({std::move(entry.done), std::move(outcome)});
    }
  }

  void RunCompletions() {
    while (!ended.empty()) {
      Ended next = std::move(ended.front());
      ended.pop_front();
      next.done(std::move(next.outcome));
    }
  }

  // Moves the transfers until at least one request has ended (or none is left), then runs
  // the completions of every ended request.
  void Drive() {
    while (ended.empty() && !running.empty()) {
      int still_running = 0;
      CURLMcode code = curl_multi_perform(multi, &still_running);
      if (code != CURLM_OK) {
        throw Error(std::string("HTTP transfers failed: ") + curl_multi_strerror(code));
      }
      Collect();
      if (!ended.empty()) break;
      // The library's own time-outs and our progress bounds need a wake-up now and then.
      code = curl_multi_poll(multi, nullptr, 0, 200, nullptr);
      if (code != CURLM_OK) {
        throw Error(std::string("HTTP transfers failed: ") + curl_multi_strerror(code));
      }
    }
    RunCompletions();
  }
};

ParallelHttpRequests::ParallelHttpRequests(std::size_t max_in_flight)
    : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // once per process in effect; the client does the same
  impl_->multi = curl_multi_init();
  if (impl_->multi == nullptr) throw Error("Cannot create the parallel HTTP requests");
  impl_->max_in_flight = max_in_flight == 0 ? 1 : max_in_flight;
  // Every request has a connection of its own, over HTTP/1.1: nothing is multiplexed.
  curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

ParallelHttpRequests::~ParallelHttpRequests() {
  for (auto& [easy, entry] : impl_->running) curl_multi_remove_handle(impl_->multi, easy);
  impl_->running.clear();
  curl_multi_cleanup(impl_->multi);
}

void ParallelHttpRequests::Submit(HttpRequest request, HttpOptions options, Completion done) {
  impl_->RunCompletions();
  while (impl_->running.size() + impl_->ended.size() >= impl_->max_in_flight) impl_->Drive();
  Running entry;
  entry.done = std::move(done);
  CURL* easy = nullptr;
  try {
    entry.request = std::make_unique<CurlRequest>(std::move(request), std::move(options));
    easy = entry.request->StartHop();
  } catch (...) {
    HttpOutcome outcome;
    outcome.error = std::current_exception();
    entry.done(std::move(outcome));
    return;
  }
  try {
    impl_->Add(easy, entry);
  } catch (...) {
    HttpOutcome outcome;
    outcome.error = std::current_exception();
    entry.done(std::move(outcome));
    return;
  }
  // Start connecting now rather than at the next wait.
  int still_running = 0;
  curl_multi_perform(impl_->multi, &still_running);
  impl_->Collect();
}

void ParallelHttpRequests::WaitAll() {
  impl_->RunCompletions();
  while (!impl_->running.empty()) impl_->Drive();
}

std::size_t ParallelHttpRequests::pending() const {
  return impl_->running.size() + impl_->ended.size();
}

}  // namespace quorlan
