// Parallel requests on one thread against the real stand-in server over HTTPS.
#include "common/http/http_multi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/standins/standin_server.h"

namespace quorlan {
namespace {

using test::StandinOptions;
using test::StandinServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

StandinOptions Backend(std::string rules_json) {
  test::TestCa();
  StandinOptions options;
  options.rules_json = std::move(rules_json);
  return options;
}

HttpRequest Put(const StandinServer& server, const std::string& path, const std::string& body) {
  HttpRequest request;
  request.method = "PUT";
  request.url = server.Url(path);
  request.header_lines = {"Host: " + HostHeaderValue(request.url), "Content-Type: text/plain",
                          "Content-Length: " + std::to_string(body.size()), "Connection: close"};
  request.body = body;
  return request;
}

HttpOptions AnyStatus() {
  HttpOptions options;
  options.required_status = std::nullopt;
  return options;
}

// What a completion saw: "<name> <status> <reason>" or "<name> error: <message>".
std::string Describe(const std::string& name, const HttpOutcome& outcome) {
  if (outcome.error) {
    try {
      std::rethrow_exception(outcome.error);
    } catch (const std::exception& error) {
      return name + " error: " + error.what();
    }
  }
  return name + " " + std::to_string(outcome.response->status_code) + " " +
         outcome.response->reason;
}

TEST(ParallelHttpRequests, SameRequestBytesAsOneAfterTheOther) {
  StandinServer server(Backend(R"({"default": {"status": 200}})"));
  HttpRequest request = Put(server, "/rows?x=1", "{ \"A\" : \"1\" }");
  SendHttpRequest(request, AnyStatus());
  std::vector<std::string> seen;
  ParallelHttpRequests parallel(3);
  parallel.Submit(request, AnyStatus(),
                  [&](HttpOutcome outcome) { seen.push_back(Describe("a", outcome)); });
  parallel.WaitAll();
  EXPECT_THAT(seen, ElementsAre("a 200 OK"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].head, requests[0].head);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_TRUE(requests[1].tls);
}

// A stalled request does not hold up the others: they end (and their completions run) while
// it waits, which only happens when they are under way at the same time.
TEST(ParallelHttpRequests, RequestsRunSideBySideAndEndInTheirOwnOrder) {
  StandinServer server(Backend(R"({"rules": [
      {"path": "/slow", "stall": "reply"},
      {"path": "/refused", "status": 503},
      {"path": "/moved", "redirect": "/fast"},
      {"path": "/fast", "status": 201}]})"));
  HttpOptions stall_bound = AnyStatus();
  stall_bound.stall_timeout = std::chrono::milliseconds(1500);
  std::vector<std::string> seen;
  ParallelHttpRequests parallel(3);
  auto record = [&](std::string name) {
    return [&seen, name](HttpOutcome outcome) { seen.push_back(Describe(name, outcome)); };
  };
  parallel.Submit(Put(server, "/slow", "s"), stall_bound, record("slow"));
  parallel.Submit(Put(server, "/refused", "r"), stall_bound, record("refused"));
  parallel.Submit(Put(server, "/moved", "m"), stall_bound, record("moved"));
  EXPECT_LE(parallel.pending(), 3u);
  parallel.WaitAll();
  EXPECT_EQ(parallel.pending(), 0u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(seen.begin(), seen.begin() + 2),
              UnorderedElementsAre("refused 503 Service Unavailable", "moved 201 Created"));
  EXPECT_THAT(seen[2], HasSubstr("slow error: The server sent no data for 1500 ms"));
  // The redirect was followed with the same method and body.
  std::vector<std::string> fast_bodies;
  for (const auto& request : server.Requests()) {
    if (request.path == "/fast") fast_bodies.push_back(request.method + " " + request.body);
  }
  EXPECT_THAT(fast_bodies, ElementsAre("PUT m"));
}

TEST(ParallelHttpRequests, NoMoreThanTheLimitUnderWay) {
  StandinServer server(Backend(R"({"default": {"status": 200}})"));
  ParallelHttpRequests parallel(2);
  int done = 0;
  for (int i = 0; i < 7; ++i) {
    parallel.Submit(Put(server, "/rows", std::to_string(i)), AnyStatus(), [&](HttpOutcome outcome) {
      EXPECT_EQ(outcome.response->status_code, 200);
      ++done;
    });
    EXPECT_LE(parallel.pending(), 2u);
  }
  parallel.WaitAll();
  EXPECT_EQ(done, 7);
  std::vector<std::string> bodies;
  for (const auto& request : server.Requests()) bodies.push_back(request.body);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_THAT(bodies, ElementsAre("0", "1", "2", "3", "4", "5", "6"));
}

TEST(ParallelHttpRequests, FailuresArriveAsErrorsOfTheirRequest) {
  StandinServer server(Backend(R"({"rules": [{"path": "/gone", "close": true}]})"));
  std::vector<std::string> seen;
  ParallelHttpRequests parallel(4);
  HttpOptions http_only = AnyStatus();
  http_only.allowed_schemes = {"http"};
  parallel.Submit(Put(server, "/gone", "x"), AnyStatus(),
                  [&](HttpOutcome outcome) { seen.push_back(Describe("closed", outcome)); });
  parallel.Submit(Put(server, "/ok", "y"), http_only,
                  [&](HttpOutcome outcome) { seen.push_back(Describe("scheme", outcome)); });
  HttpRequest bad_header = Put(server, "/ok", "z");
  bad_header.header_lines.push_back("no colon");
  parallel.Submit(bad_header, AnyStatus(),
                  [&](HttpOutcome outcome) { seen.push_back(Describe("header", outcome)); });
  parallel.WaitAll();
  EXPECT_THAT(seen, UnorderedElementsAre(HasSubstr("closed error: "),
                                         "scheme error: Invalid protocol : \"https\"",
                                         "header error: Invalid HTTP header line: \"no colon\""));
}

// A completion that throws (the agent's log failing) reaches the caller; the other requests
// stay and end at the next call. The throwing request comes last: a Submit whose call runs a
// throwing completion does not take its own request, and whether an earlier request has ended
// by then depends on timing.
TEST(ParallelHttpRequests, CompletionThatThrowsReachesTheCallerAndTheRestGoOn) {
  StandinServer server(Backend(R"({"default": {"status": 200}})"));
  ParallelHttpRequests parallel(3);
  int done = 0;
  int thrown = 0;
  // Any call may run the throwing completion: the one that does reports it.
  auto call = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "log gone");
      ++thrown;
    }
  };
  call([&] { parallel.Submit(Put(server, "/b", "b"), AnyStatus(), [&](HttpOutcome) { ++done; }); });
  call([&] { parallel.Submit(Put(server, "/c", "c"), AnyStatus(), [&](HttpOutcome) { ++done; }); });
  call([&] {
    parallel.Submit(Put(server, "/a", "a"), AnyStatus(),
                    [](HttpOutcome) { throw std::runtime_error("log gone"); });
  });
  for (int attempt = 0; attempt < 3 && parallel.pending() > 0; ++attempt) {
    call([&] { parallel.WaitAll(); });
  }
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(parallel.pending(), 0u);
}

}  // namespace
}  // namespace quorlan
