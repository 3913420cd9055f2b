// The HTTP client against the real stand-in server over HTTPS on the loopback address.
#include "common/http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/standins/standin_server.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using test::RecordedRequest;
using test::StandinOptions;
using test::StandinServer;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestCa(); }

  // Runs the request and returns the error it throws; fails the test when it throws none.
  template <typename ErrorType>
  std::string ErrorOf(const HttpRequest& request, const HttpOptions& options) {
    try {
      SendHttpRequest(request, options);
    } catch (const ErrorType& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error for " << request.url;
    return "";
  }

  // A failure of the second kind: a quorlan::Error that is not an HTTP-level error.
  std::string TransportErrorOf(const HttpRequest& request, const HttpOptions& options) {
    try {
      SendHttpRequest(request, options);
    } catch (const HttpLevelError& error) {
      ADD_FAILURE() << "HTTP-level error where a transport error was expected: " << error.what();
      return error.what();
    } catch (const Error& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error for " << request.url;
    return "";
  }
};

std::string Rules(const json& rules) { return json{{"rules", rules}}.dump(); }

// Another name of the loopback address that the test certificates name (make_test_ca.sh).
constexpr char kOtherHost[] = "alias.localhost";

// An HTTPS stand-in with the test CA's certificate.
StandinOptions Https(std::string rules_json) {
  StandinOptions options;
  options.rules_json = std::move(rules_json);
  return options;
}

StandinOptions PlainHttp(std::string rules_json) {
  StandinOptions options = Https(std::move(rules_json));
  options.tls = false;
  return options;
}

StandinOptions WithCertificate(const std::filesystem::path& cert, const std::filesystem::path& key,
                               std::string rules_json) {
  StandinOptions options = Https(std::move(rules_json));
  options.cert = cert;
  options.key = key;
  return options;
}

TEST_F(HttpClientTest, GetSendsRequestLineHostAndConnectionOnly) {
  StandinServer server(Https(
      Rules({{{"path", "/app/hollwick/checkversion.php"}, {"body", R"({"VERSION":"1.0.0.2"})"}}})));
  const std::string url = server.Url("/app/hollwick/checkversion.php?module=QuorlanCorvel");

  const HttpResponse response = SendHttpRequest(MakeGetRequest(url), UpdaterHttpOptions());

  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, R"({"VERSION":"1.0.0.2"})");
  EXPECT_EQ(response.url, url);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "GET /app/hollwick/checkversion.php?module=QuorlanCorvel HTTP/1.1\r\n"
            "Host: " +
                server.host() + ":" + std::to_string(server.port()) +
                "\r\n"
                "Connection: close\r\n"
                "\r\n");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_TRUE(requests[0].tls);
}

TEST_F(HttpClientTest, PutSendsTheGivenHeaderLinesInOrderAndTheBody) {
  StandinServer server(
      Https(Rules({{{"method", "PUT"},
                    {"status", 201},
                    {"reason", "Created Fine"},
                    {"headers", json::array({json::array({"X-Reply", "yes"})})}}})));
  const std::string body = R"({ "TASK_NAME" : "Benutzer", "NAME" : "Grüße \"x\"" })";
  HttpRequest request;
  request.method = "PUT";
  request.url = server.Url("/api/v1/users?fields=EDIT_TIME");
  request.header_lines = {"Host: " + HostHeaderValue(request.url),
                          "Content-Type: application/json",
                          "Authorization: Basic dXNlcjpwYXNz",
                          "x-tenant-id: 7",
                          "x-tenant-uuid: 1b4e28ba-2fa1-11d2-883f-0016d3cca427",
                          "x-app-version: 1.0.0.1",
                          "Content-Length: " + std::to_string(body.size()),
                          "Connection: close"};
  request.body = body;

  const HttpResponse response = SendHttpRequest(request, AgentHttpOptions(request.url));

  EXPECT_EQ(response.status_code, 201);
  EXPECT_EQ(response.reason, "Created Fine");
  EXPECT_THAT(response.header_lines,
              ElementsAre("X-Reply: yes", "Content-Length: 0", "Connection: close"));
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string expected = "PUT /api/v1/users?fields=EDIT_TIME HTTP/1.1\r\n";
  for (const std::string& line : request.header_lines) expected += line + "\r\n";
  expected += "\r\n";
  EXPECT_EQ(requests[0].head, expected);
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpClientTest, HeaderLinesWithAnEmptyValueAreSentInTheirPlace) {
  StandinServer server(Https(Rules({{{"method", "PUT"}, {"status", 200}}})));
  HttpRequest request;
  request.method = "PUT";
  request.url = server.Url("/api/v1/users");
  request.header_lines = {"Host: " + HostHeaderValue(request.url),
                          "x-tenant-id: 0",
                          "x-tenant-uuid: ",
                          "X-Bare:",
                          "x-app-version: 1.0.0.1",
                          "Content-Length: 2",
                          "Connection: close"};
  request.body = "{}";

  SendHttpRequest(request, AgentHttpOptions(request.url));

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // An empty value goes out as the name and its colon.
  EXPECT_THAT(requests[0].header_lines,
              ElementsAre("Host: " + HostHeaderValue(request.url), "x-tenant-id: 0",
                          "x-tenant-uuid:", "X-Bare:", "x-app-version: 1.0.0.1",
                          "Content-Length: 2", "Connection: close"));
}

TEST_F(HttpClientTest, BodyWithoutContentLengthLineGetsOneAfterTheGivenLines) {
  StandinServer server(Https(Rules({{{"method", "PUT"}, {"status", 204}}})));
  HttpRequest request;
  request.method = "PUT";
  request.url = server.Url("/x");
  request.header_lines = {"Host: " + HostHeaderValue(request.url), "Connection: close"};
  request.body = "abc";

  EXPECT_EQ(SendHttpRequest(request, AgentHttpOptions(request.url)).status_code, 204);

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].header_lines, ElementsAre("Host: " + HostHeaderValue(request.url),
                                                    "Connection: close", "Content-Length: 3"));
  EXPECT_EQ(requests[0].body, "abc");
}

TEST_F(HttpClientTest, StatusAndReasonTextOfAnyReplyReachTheAgent) {
  StandinServer server(Https(Rules(
      {{{"path", "/missing"}, {"status", 404}, {"reason", "Not Found Here"}, {"body", "nothing"}},
       {{"path", "/bad"}, {"status", 400}},
       {{"path", "/noreason"}, {"status", 500}, {"reason", ""}}})));
  const HttpOptions options = AgentHttpOptions(server.BaseUrl());

  const HttpResponse missing = SendHttpRequest(MakeGetRequest(server.Url("/missing")), options);
  EXPECT_EQ(missing.status_code, 404);
  EXPECT_EQ(missing.reason, "Not Found Here");
  EXPECT_EQ(missing.body, "nothing");

  const HttpResponse bad = SendHttpRequest(MakeGetRequest(server.Url("/bad")), options);
  EXPECT_EQ(bad.status_code, 400);
  EXPECT_EQ(bad.reason, "Bad Request");

  const HttpResponse no_reason = SendHttpRequest(MakeGetRequest(server.Url("/noreason")), options);
  EXPECT_EQ(no_reason.status_code, 500);
  EXPECT_EQ(no_reason.reason, "");
}

TEST_F(HttpClientTest, UpdaterRequiresStatus200) {
  StandinServer server(Https(
      Rules({{{"path", "/missing"}, {"status", 404}}, {{"path", "/created"}, {"status", 201}}})));

  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(server.Url("/missing")), UpdaterHttpOptions()),
            "Unexpected response status code: 404");
  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(server.Url("/created")), UpdaterHttpOptions()),
            "Unexpected response status code: 201");
}

// A second name of the stand-in's address, on its certificate too: another host, the same server.
std::string OtherName(const StandinServer& server) {
  return "https://" + std::string(kOtherHost) + ":" + std::to_string(server.port());
}

TEST_F(HttpClientTest, RedirectChainResolvesRelativeLocationsAndHostFollowsTheUrl) {
  StandinServer server;
  const std::string other = OtherName(server);
  server.SetRules(Rules({
      {{"path", "/dir/start"}, {"status", 302}, {"redirect", "next?step=2"}, {"body", "moved"}},
      {{"path", "/dir/next"}, {"status", 301}, {"redirect", other + "/other/place"}},
      {{"path", "/other/place"}, {"status", 307}, {"redirect", "../final"}},
      {{"path", "/final"}, {"status", 308}, {"redirect", "/done"}},
      {{"path", "/done"}, {"body", "arrived"}},
  }));

  const HttpResponse response =
      SendHttpRequest(MakeGetRequest(server.Url("/dir/start")), UpdaterHttpOptions());

  EXPECT_EQ(response.body, "arrived");
  EXPECT_EQ(response.redirects, 4);
  EXPECT_EQ(response.url, other + "/done");
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::string first_host = "Host: " + server.host() + ":" + std::to_string(server.port());
  const std::string other_host =
      "Host: " + std::string(kOtherHost) + ":" + std::to_string(server.port());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dir/start", first_host},
      {"/dir/next?step=2", first_host},
      {"/other/place", other_host},
      {"/final", other_host},
      {"/done", other_host}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].target, expected[i].first);
    EXPECT_THAT(requests[i].header_lines, ElementsAre(expected[i].second, "Connection: close"));
  }
}

TEST_F(HttpClientTest, RedirectRepeatsMethodAndBodyExcept303WhichTurnsIntoGet) {
  struct Case {
    int status;
    bool becomes_get;
  };
  for (const Case& c :
       {Case{301, false}, Case{302, false}, Case{303, true}, Case{307, false}, Case{308, false}}) {
    SCOPED_TRACE(c.status);
    StandinServer server(
        Https(Rules({{{"path", "/from"}, {"status", c.status}, {"redirect", "/to"}},
                     {{"path", "/to"}, {"status", 200}}})));
    HttpRequest request;
    request.method = "PUT";
    request.url = server.Url("/from");
    request.header_lines = {"Host: " + HostHeaderValue(request.url),
                            "Content-Type: application/json", "Authorization: Basic YTpi",
                            "Content-Length: 2", "Connection: close"};
    request.body = "{}";

    EXPECT_EQ(SendHttpRequest(request, AgentHttpOptions(request.url)).status_code, 200);

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    if (c.becomes_get) {
      EXPECT_EQ(requests[1].request_line, "GET /to HTTP/1.1");
      EXPECT_THAT(requests[1].header_lines,
                  ElementsAre(request.header_lines[0], request.header_lines[1],
                              request.header_lines[2], request.header_lines[4]));
      EXPECT_EQ(requests[1].body, "");
    } else {
      EXPECT_EQ(requests[1].request_line, "PUT /to HTTP/1.1");
      EXPECT_EQ(requests[1].header_lines, request.header_lines);
      EXPECT_EQ(requests[1].body, "{}");
    }
  }
}

TEST_F(HttpClientTest, CredentialsAreNotCarriedToAnotherHost) {
  StandinServer server;
  server.SetRules(
      Rules({{{"path", "/same"}, {"status", 307}, {"redirect", "/same2"}},
             {{"path", "/same2"}, {"status", 307}, {"redirect", OtherName(server) + "/x"}},
             {{"path", "/x"}, {"status", 200}}}));
  HttpRequest request;
  request.method = "PUT";
  request.url = server.Url("/same");
  request.header_lines = {"Host: " + HostHeaderValue(request.url), "Authorization: Basic YTpi",
                          "Cookie: c=1", "x-tenant-id: 3", "Content-Length: 1"};
  request.body = "x";

  SendHttpRequest(request, AgentHttpOptions(request.url));

  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header_lines, request.header_lines);
  EXPECT_THAT(requests[2].header_lines,
              ElementsAre("Host: " + std::string(kOtherHost) + ":" + std::to_string(server.port()),
                          "x-tenant-id: 3", "Content-Length: 1"));
}

json RedirectRules(int count) {
  json rules = json::array();
  for (int i = 0; i < count; ++i) {
    rules.push_back({{"path", "/r" + std::to_string(i)},
                     {"status", 302},
                     {"redirect", "/r" + std::to_string(i + 1)}});
  }
  rules.push_back({{"path", "/r" + std::to_string(count)}, {"body", "end"}});
  return rules;
}

TEST_F(HttpClientTest, SixteenRedirectsAreFollowedSeventeenAreTooMany) {
  StandinServer server(Https(Rules(RedirectRules(16))));
  const HttpResponse response =
      SendHttpRequest(MakeGetRequest(server.Url("/r0")), UpdaterHttpOptions());
  EXPECT_EQ(response.body, "end");
  EXPECT_EQ(response.redirects, 16);
  EXPECT_EQ(server.Requests().size(), 17u);

  StandinServer too_many(Https(Rules(RedirectRules(17))));
  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(too_many.Url("/r0")), UpdaterHttpOptions()),
            "Maximum allowed redirects reached : 16");
  EXPECT_EQ(too_many.Requests().size(), 17u);
}

TEST_F(HttpClientTest, RedirectLoopEndsAtTheLimit) {
  StandinServer server(Https(Rules({{{"path", "/loop"}, {"redirect", "/loop"}}})));
  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(server.Url("/loop")),
                                    AgentHttpOptions(server.BaseUrl())),
            "Maximum allowed redirects reached : 16");
}

TEST_F(HttpClientTest, SchemesOtherThanHttpsAreRefusedForTheUpdater) {
  StandinServer plain(PlainHttp(Rules({{{"body", "plain"}}})));
  struct Case {
    std::string url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {plain.Url("/x"), R"(Invalid protocol : "http")"},
      {"HTTP://127.0.0.1:1/x", R"(Invalid protocol : "HTTP")"},
      {"ftp://127.0.0.1/x", R"(Invalid protocol : "ftp")"},
      {"", R"(Invalid protocol : "")"},
      {"?module=QuorlanCorvel", R"(Invalid protocol : "")"},
      {"127.0.0.1/app", R"(Invalid protocol : "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(c.url), UpdaterHttpOptions()), c.message);
  }
  EXPECT_TRUE(plain.Requests().empty());
  // The right scheme, but no host to send it to.
  EXPECT_THAT(ErrorOf<HttpLevelError>(MakeGetRequest("https://"), UpdaterHttpOptions()),
              HasSubstr("https://"));
}

TEST_F(HttpClientTest, PlainHttpOnlyWhenTheAgentsConfiguredUrlSaysSo) {
  StandinServer plain(PlainHttp(Rules({{{"body", "plain"}}})));
  const std::string url = plain.Url("/api?fields=EDIT_TIME");

  EXPECT_EQ(SendHttpRequest(MakeGetRequest(url), AgentHttpOptions(url)).body, "plain");
  EXPECT_FALSE(plain.Requests().at(0).tls);
  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(url), AgentHttpOptions("https://x/api")),
            R"(Invalid protocol : "http")");
  EXPECT_EQ(plain.Requests().size(), 1u);
}

TEST_F(HttpClientTest, RedirectToPlainHttpIsRefusedUnlessAllowed) {
  StandinServer plain(PlainHttp(Rules({{{"body", "plain"}}})));
  StandinServer secure(Https(Rules({{{"redirect", plain.Url("/x")}}})));

  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(secure.Url("/a")), UpdaterHttpOptions()),
            R"(Invalid protocol : "http")");
  EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HttpClientTest, CertificateFailuresAreTransportErrors) {
  const test::TestCertificates& ca = test::TestCa();
  struct Case {
    std::filesystem::path cert, key;
    std::string host;
    std::string message_part;
  };
#ifdef _WIN32
  // Schannel's texts. It checks no IP address against a certificate, so only names here.
  const std::vector<Case> cases = {
      {ca.wrong_host_cert, ca.wrong_host_key, "localhost", "hostname (localhost)"},
      {ca.wrong_host_cert, ca.wrong_host_key, kOtherHost, "hostname (alias.localhost)"},
      {ca.other_ca_cert, ca.other_ca_key, "localhost", "CERT_TRUST_IS_PARTIAL_CHAIN"},
      {ca.self_signed_cert, ca.self_signed_key, "localhost", "CERT_TRUST_IS_UNTRUSTED_ROOT"},
  };
#else
  const std::vector<Case> cases = {
      {ca.wrong_host_cert, ca.wrong_host_key, "127.0.0.1", "127.0.0.1"},
      {ca.wrong_host_cert, ca.wrong_host_key, "localhost", "localhost"},
      {ca.other_ca_cert, ca.other_ca_key, "127.0.0.1", "certificate"},
      {ca.self_signed_cert, ca.self_signed_key, "127.0.0.1", "self-signed"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert.filename().string() + " " + c.host);
    StandinServer server(WithCertificate(c.cert, c.key, Rules({{{"body", "x"}}})));
    const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/v";
    const std::string message = TransportErrorOf(MakeGetRequest(url), UpdaterHttpOptions());
    EXPECT_THAT(message, HasSubstr(c.message_part));
    EXPECT_TRUE(server.Requests().empty()) << "a request went out over an unchecked connection";
  }
}

TEST_F(HttpClientTest, TrustedAuthoritiesComeFromTheGivenFile) {
  const test::TestCertificates& ca = test::TestCa();
  StandinServer server(
      WithCertificate(ca.other_ca_cert, ca.other_ca_key, Rules({{{"body", "trusted"}}})));
  HttpOptions options = UpdaterHttpOptions();
  options.ca_file = ca.other_ca_file;
  EXPECT_EQ(SendHttpRequest(MakeGetRequest(server.Url("/v")), options).body, "trusted");

  // The localhost name is on the certificate too.
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/v";
  EXPECT_EQ(SendHttpRequest(MakeGetRequest(by_name), options).body, "trusted");
}

TEST_F(HttpClientTest, StalledRepliesEndWithinTheBound) {
  for (const std::string stall : {"reply", "headers", "body"}) {
    SCOPED_TRACE(stall);
    StandinServer server(Https(Rules({{{"stall", stall}, {"body", std::string(1000, 'b')}}})));
    HttpOptions options = AgentHttpOptions(server.BaseUrl());
    options.stall_timeout = std::chrono::milliseconds(1000);
    HttpRequest request = MakeGetRequest(server.Url("/slow"));
    request.body_sink = [](std::string_view) {};
    EXPECT_THAT(TransportErrorOf(request, options), HasSubstr("The server sent no data for 1 s"));
  }
}

// A server that sends a little now and then passes the stall bound for ever; the rate bound
// ends it. Here a byte every 0.2 s against a stall bound of 1 s and a rate of 100 bytes a second.
TEST_F(HttpClientTest, TricklingReplyEndsAtTheRateBound) {
  StandinServer server(Https(
      Rules({{{"trickle", {{"bytes", 1}, {"every", 0.2}}}, {"body", std::string(1000, 'b')}}})));
  HttpOptions options = UpdaterHttpOptions();
  options.stall_timeout = std::chrono::milliseconds(1000);
  options.min_rate_bytes = 100;
  options.min_rate_window = std::chrono::milliseconds(1000);
  HttpRequest request = MakeGetRequest(server.Url("/slow"));
  std::string received;
  request.body_sink = [&](std::string_view bytes) { received.append(bytes); };
  const std::string message = TransportErrorOf(request, options);
  EXPECT_THAT(message, HasSubstr("The transfer was too slow: "));
  EXPECT_THAT(message, HasSubstr(" bytes in 1 s, less than the 100 bytes required"));
  EXPECT_THAT(message, HasSubstr(server.Url("/slow")));
  EXPECT_LT(received.size(), 1000u);
}

// A slow transfer that keeps above the rate goes on through many windows to its end.
TEST_F(HttpClientTest, SlowTransferAboveTheRateCompletes) {
  const std::string body = std::string(1000, 'a') + std::string(1000, 'z');
  StandinServer server(
      Https(Rules({{{"trickle", {{"bytes", 100}, {"every", 0.1}}}, {"body", body}}})));
  HttpOptions options = UpdaterHttpOptions();
  options.min_rate_bytes = 200;
  options.min_rate_window = std::chrono::milliseconds(500);
  EXPECT_EQ(SendHttpRequest(MakeGetRequest(server.Url("/slow")), options).body, body);
}

// The total time covers the whole request, redirects included: two hops of about 1 s each
// end it under a bound of 1.5 s that each of them alone would keep.
TEST_F(HttpClientTest, TotalTimeBoundsTheWholeRequest) {
  const json trickle = {{"bytes", 6}, {"every", 0.1}};
  StandinServer server(Https(Rules({
      {{"path", "/hop"},
       {"redirect", "/slow"},
       {"trickle", trickle},
       {"body", std::string(60, 'r')}},
      {{"path", "/slow"}, {"trickle", trickle}, {"body", std::string(60, 'b')}},
  })));
  HttpOptions options = UpdaterHttpOptions();
  options.total_timeout = std::chrono::milliseconds(1500);
  for (const char* path : {"/hop", "/slow"}) {
    SCOPED_TRACE(path);
    HttpOptions unbounded = options;
    unbounded.total_timeout = std::chrono::milliseconds(0);
    EXPECT_EQ(SendHttpRequest(MakeGetRequest(server.Url(path)), unbounded).body,
              std::string(60, 'b'));
  }
  EXPECT_EQ(SendHttpRequest(MakeGetRequest(server.Url("/slow")), options).body,
            std::string(60, 'b'));
  const std::string message = TransportErrorOf(MakeGetRequest(server.Url("/hop")), options);
  EXPECT_THAT(message, HasSubstr("The request did not finish within 1500 ms ("));
  EXPECT_THAT(message, HasSubstr(server.Url("/slow")));
}

TEST_F(HttpClientTest, HandshakeThatNeverCompletesEndsAtTheConnectTimeOut) {
  StandinServer server(Https(json{{"no_handshake", true}}.dump()));
  HttpOptions options = UpdaterHttpOptions();
  options.connect_timeout = std::chrono::milliseconds(500);
  options.stall_timeout = std::chrono::milliseconds(600000);
  EXPECT_THAT(TransportErrorOf(MakeGetRequest(server.Url("/v")), options), HasSubstr("timeout"));
}

TEST_F(HttpClientTest, BrokenConnectionsAreTransportErrors) {
  StandinServer server(Https(Rules({{{"path", "/close"}, {"close", true}},
                                    {{"path", "/short"},
                                     {"headers", {{"Content-Length", "100"}}},
                                     {"body", "only a little"}}})));
  const HttpOptions options = UpdaterHttpOptions();
  EXPECT_THAT(TransportErrorOf(MakeGetRequest(server.Url("/close")), options),
              HasSubstr(server.Url("/close")));
#ifdef _WIN32
  // Schannel reports the close inside the body as a failed receive.
  constexpr char kShortBody[] = "Failure when receiving data from the peer";
#else
  constexpr char kShortBody[] = "transfer closed";
#endif
  EXPECT_THAT(TransportErrorOf(MakeGetRequest(server.Url("/short")), options),
              HasSubstr(kShortBody));

  // Nobody listens on the port of a server that has ended.
  std::string url;
  {
    StandinServer gone;
    url = gone.Url("/v");
  }
  EXPECT_THAT(TransportErrorOf(MakeGetRequest(url), options), HasSubstr(url));
}

TEST_F(HttpClientTest, ReplyThatIsNotHttpIsAnHttpLevelError) {
  StandinServer server(Https(Rules({{{"raw", "SSH-2.0-what\r\n\r\n"}}})));
  ErrorOf<HttpLevelError>(MakeGetRequest(server.Url("/v")), UpdaterHttpOptions());
}

TEST_F(HttpClientTest, BodyStreamsIntoAFileAndOnlyTheAcceptedReplyIsWritten) {
  TempDir files;
  std::string package;
  for (int i = 0; package.size() < 3 * 1024 * 1024; ++i) package += std::to_string(i) + ",";
  test::WriteFileBytes(files.path() / "packages" / "QuorlanCorvel.zip", package);
  StandinServer server;
  server.SetRules(json{
      {"rules",
       {{{"path", "/dl"}, {"redirect", "/packages/QuorlanCorvel.zip"}, {"body", "redirect body"}},
        {{"path", "/gone"}, {"status", 404}, {"body", "error page"}}}},
      {"static", {{{"prefix", "/packages/"}, {"dir", files.path() / "packages"}}}}}
                      .dump());
  const std::filesystem::path target = files.path() / "tmp" / "QuorlanCorvel.zip";
  std::filesystem::create_directories(target.parent_path());

  {
    FileBodySink file(target);
    HttpRequest request = MakeGetRequest(server.Url("/dl"));
    request.body_sink = file.AsSink();
    const HttpResponse response = SendHttpRequest(request, UpdaterHttpOptions());
    file.Close();
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(test::ReadFileBytes(target), package);

  {
    FileBodySink file(target);
    HttpRequest request = MakeGetRequest(server.Url("/gone"));
    request.body_sink = file.AsSink();
    EXPECT_EQ(ErrorOf<HttpLevelError>(request, UpdaterHttpOptions()),
              "Unexpected response status code: 404");
    file.Close();
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(test::ReadFileBytes(target), "");
}

TEST_F(HttpClientTest, StandinAnswersVersionRequestsAndServesThePackages) {
  TempDir files;
  test::WriteFileBytes(files.path() / "packages" / "QuorlanCorvel.zip", "PK package bytes");
  test::WriteFileBytes(files.path() / "secret.txt", "not to be served");
  const json rules = {{"versions",
                       {{"path", "/app/hollwick/checkversion.php"},
                        {"download_prefix", "/packages/"},
                        {"modules", {{"QuorlanCorvel", "1.0.0.2"}}}}},
                      {"static", {{{"prefix", "/packages/"}, {"dir", files.path() / "packages"}}}}};
  StandinServer server(Https(rules.dump()));

  const HttpResponse reply = SendHttpRequest(
      MakeGetRequest(server.Url("/app/hollwick/checkversion.php?module=QuorlanCorvel")),
      UpdaterHttpOptions());
  const json version = json::parse(reply.body);
  EXPECT_EQ(version.at("VERSION"), "1.0.0.2");
  EXPECT_EQ(version.at("DOWNLOAD_URL"), server.Url("/packages/QuorlanCorvel.zip"));
  EXPECT_EQ(SendHttpRequest(MakeGetRequest(version.at("DOWNLOAD_URL")), UpdaterHttpOptions()).body,
            "PK package bytes");

  EXPECT_EQ(ErrorOf<HttpLevelError>(
                MakeGetRequest(server.Url("/app/hollwick/checkversion.php?module=Other")),
                UpdaterHttpOptions()),
            "Unexpected response status code: 404");
  // The path goes out as written, so the stand-in's own check keeps it inside its folder.
  EXPECT_EQ(ErrorOf<HttpLevelError>(MakeGetRequest(server.Url("/packages/../secret.txt")),
                                    UpdaterHttpOptions()),
            "Unexpected response status code: 404");
  EXPECT_EQ(server.Requests().back().target, "/packages/../secret.txt");
}

TEST_F(HttpClientTest, StandinThatCannotStartSaysWhy) {
  TempDir files;
  EXPECT_THROW(
      StandinServer(WithCertificate(files.path() / "none.pem", files.path() / "none.key", "{}")),
      Error);
}

TEST_F(HttpClientTest, FileThatCannotBeCreatedIsReportedBeforeAnyRequest) {
  TempDir files;
  EXPECT_THROW(FileBodySink(files.path() / "no" / "such" / "folder" / "x.zip"), Error);
}

TEST_F(HttpClientTest, ErrorOfTheBodySinkReachesTheCallerUnchanged) {
  struct SinkFull : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  StandinServer server(Https(Rules({{{"body", "data"}}})));
  HttpRequest request = MakeGetRequest(server.Url("/v"));
  request.body_sink = [](std::string_view) { throw SinkFull("disk full"); };
  EXPECT_THROW(SendHttpRequest(request, UpdaterHttpOptions()), SinkFull);
}

TEST_F(HttpClientTest, BodyKeptInMemoryIsBounded) {
  StandinServer server(Https(Rules({{{"body", std::string(5000, 'x')}}})));
  HttpOptions options = UpdaterHttpOptions();
  options.max_memory_body = 4096;
  EXPECT_THAT(TransportErrorOf(MakeGetRequest(server.Url("/v")), options),
              HasSubstr("larger than 4096 bytes"));
  options.max_memory_body = 5000;
  EXPECT_EQ(SendHttpRequest(MakeGetRequest(server.Url("/v")), options).body.size(), 5000u);
}

TEST_F(HttpClientTest, SessionCacheResumesTlsSessionsOnNewConnections) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's Schannel resumes no TLS session";
#endif
  for (const std::string tls_max_version : {"", "1.2"}) {
    SCOPED_TRACE("TLS max " + tls_max_version);
    StandinOptions options = Https(Rules({{{"body", "ok"}}}));
    options.tls_max_version = tls_max_version;
    StandinServer server(options);
    const std::string url = server.Url("/v");

    HttpOptions without = AgentHttpOptions(url);
    SendHttpRequest(MakeGetRequest(url), without);
    SendHttpRequest(MakeGetRequest(url), without);

    TlsSessionCache cache;
    HttpOptions with = AgentHttpOptions(url);
    with.session_cache = &cache;
    for (int i = 0; i < 3; ++i) SendHttpRequest(MakeGetRequest(url), with);

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_FALSE(requests[0].session_reused);
    EXPECT_FALSE(requests[1].session_reused);
    EXPECT_FALSE(requests[2].session_reused);
    EXPECT_TRUE(requests[3].session_reused);
    EXPECT_TRUE(requests[4].session_reused);
    if (tls_max_version == "1.2") {
      EXPECT_EQ(requests[4].tls_version, "TLSv1.2");
    }
  }
}

TEST(HttpUrlTest, HostHeaderValueNamesThePortOnlyWhenTheUrlDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://update.example/app/x.php?module=A", "update.example"},
      {"https://update.example:8443/app", "update.example:8443"},
      {"https://update.example:443/", "update.example:443"},
      {"https://Update.Example", "Update.Example"},
      {"https://user:secret@host:1/x", "host:1"},
      {"https://[::1]:8443/x", "[::1]:8443"},
      {"https://[::1]/x", "[::1]"},
      {"http://host?x=1:2", "host"},
      {"https://host#frag", "host"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(HostHeaderValue(url), host) << url;
  for (const std::string bad : {"", "host/x", "https:///x", "https://[::1/x"}) {
    EXPECT_THROW(HostHeaderValue(bad), HttpLevelError) << bad;
  }
}

TEST(HttpUrlTest, UrlSchemeIsTheTextBeforeColonSlashSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h", "https"},     {"HTTP://h", "HTTP"}, {"ftp://h/x", "ftp"}, {"", ""},
      {"?module=A", ""},          {"h:8080/x", ""},     {"://h", ""},         {"1ttp://h", ""},
      {"svn+ssh://h", "svn+ssh"},
  };
  for (const auto& [url, scheme] : cases) EXPECT_EQ(UrlScheme(url), scheme) << url;
}

TEST(HttpUrlTest, AgentAllowsPlainHttpOnlyForAnHttpAddress) {
  EXPECT_EQ(AgentHttpOptions("https://api.example/x").allowed_schemes,
            std::vector<std::string>{"https"});
  EXPECT_EQ(AgentHttpOptions("HTTP://api.example/x").allowed_schemes,
            (std::vector<std::string>{"https", "http"}));
  EXPECT_FALSE(AgentHttpOptions("https://a/x").required_status.has_value());
  EXPECT_EQ(UpdaterHttpOptions().allowed_schemes, std::vector<std::string>{"https"});
  EXPECT_EQ(UpdaterHttpOptions().required_status, 200);
}

TEST(HttpUrlTest, EveryTransferHasTheRateBoundAndNoTotalTimeByDefault) {
  for (const HttpOptions& options : {UpdaterHttpOptions(), AgentHttpOptions("https://a/x")}) {
    EXPECT_EQ(options.min_rate_bytes, 1024u);
    EXPECT_EQ(options.min_rate_window, std::chrono::seconds(60));
    EXPECT_EQ(options.stall_timeout, std::chrono::seconds(60));
    EXPECT_EQ(options.total_timeout.count(), 0);
  }
}

}  // namespace
}  // namespace quorlan
