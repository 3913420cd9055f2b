// The proxy: the choice of its setting, bypass rules, and requests through a real squid.
#include "common/http/http_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/http/http_client.h"
#include "common/http/proxy_config.h"
#include "platform/data_protection.h"
#include "tests/standins/standin_proxy.h"
#include "tests/standins/standin_server.h"

namespace quorlan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProxyBypassTest, EntriesMatchByTheirStyle) {
  struct Case {
    const char* list;
    ProxyBypassStyle style;
    const char* host;
    bool bypassed;
  };
  const auto win = ProxyBypassStyle::kWinHttp;
  const auto env = ProxyBypassStyle::kNoProxy;
  const Case cases[] = {
      {"updates.example.com", win, "updates.example.com", true},
      {"updates.example.com", win, "UPDATES.Example.com", true},
      {"updates.example.com", win, "x.updates.example.com", false},
      {"*.example.com", win, "api.example.com", true},
      {"*.example.com", win, "a.b.example.com", true},
      {"*.example.com", win, "example.com", false},
      {"*.example.com", win, "example.com.evil.test", false},
      {"<local>", win, "backend", true},
      {"<local>", win, "backend.corp", false},
      {"<local>", win, "127.0.0.1", false},
      {"10.*", win, "10.1.2.3", true},
      {"10.*", win, "110.1.2.3", false},
      {"a.test; *.corp ,<local>", win, "x.corp", true},
      {"a.test; *.corp ,<local>", win, "b.test", false},
      {"", win, "anything", false},
      {"example.com", env, "example.com", true},
      {"example.com", env, "api.example.com", true},
      {"example.com", env, "badexample.com", false},
      {".example.com", env, "api.example.com", true},
      {".example.com", env, "example.com", true},
      {"*", env, "anything.at.all", true},
      {"*.corp", env, "x.corp", true},
      {"localhost,127.0.0.1", env, "127.0.0.1", true},
      {"example.com", win, "example.com.", true},
      {"::1", win, "[::1]", true},
  };
  for (const Case& c : cases) {
    ProxySettings proxy;
    proxy.url = "http://proxy.test:3128";
    proxy.bypass = SplitBypassList(c.list);
    proxy.bypass_style = c.style;
    EXPECT_EQ(BypassesProxy(proxy, c.host), c.bypassed)
        << "list \"" << c.list << "\" host " << c.host;
  }
}

IniFile Ini(const std::string& network_lines) {
  return IniFile("unused.ini", "[Updater]\r\nUrl=x\r\n[Network]\r\n" + network_lines);
}

platform::SystemProxySetting WinHttp(const std::string& proxy, const std::string& bypass = "") {
  return {proxy, bypass, "WinHTTP", false};
}

platform::SystemProxySetting Env(const std::string& proxy, const std::string& bypass = "") {
  return {proxy, bypass, "https_proxy", true};
}

TEST(ProxyChoiceTest, IniFileFirstThenTheSystemElseDirect) {
  struct Case {
    std::string ini;
    std::optional<platform::SystemProxySetting> system;
    ProxyChoice::Source source;
    std::string url;
  };
  const Case cases[] = {
      {"Proxy=http://proxy.corp:3128\r\n", Env("http://other:1"), ProxyChoice::Source::kIniFile,
       "http://proxy.corp:3128"},
      {"Proxy=proxy.corp:8080\r\n", std::nullopt, ProxyChoice::Source::kIniFile,
       "http://proxy.corp:8080"},
      {"Proxy=http://proxy.corp/\r\n", std::nullopt, ProxyChoice::Source::kIniFile,
       "http://proxy.corp:80"},
      {"Proxy=direct\r\n", Env("http://other:1"), ProxyChoice::Source::kIniFile, ""},
      {"Proxy=DIRECT\r\n", WinHttp("other:1"), ProxyChoice::Source::kIniFile, ""},
      {"", Env("http://envproxy:3128"), ProxyChoice::Source::kSystem, "http://envproxy:3128"},
      {"Proxy=\r\n", WinHttp("winproxy:8080"), ProxyChoice::Source::kSystem,
       "http://winproxy:8080"},
      {"", WinHttp("http=plain:80;https=secure:8443"), ProxyChoice::Source::kSystem,
       "http://secure:8443"},
      {"", WinHttp("winproxy"), ProxyChoice::Source::kSystem, "http://winproxy:80"},
      // WinHTTP's proxy for http only is no proxy for HTTPS.
      {"", WinHttp("http=plain:80"), ProxyChoice::Source::kNone, ""},
      {"", std::nullopt, ProxyChoice::Source::kNone, ""},
      // Values that cannot be used: named in the log, and no proxy.
      {"Proxy=socks5://proxy:1080\r\n", std::nullopt, ProxyChoice::Source::kIniFile, ""},
      {"Proxy=http://proxy:99999\r\n", std::nullopt, ProxyChoice::Source::kIniFile, ""},
  };
  for (const Case& c : cases) {
    const ProxyChoice choice = ChooseProxy(Ini(c.ini), c.system);
    EXPECT_EQ(choice.source, c.source) << c.ini;
    EXPECT_EQ(choice.settings.url, c.url) << c.ini;
  }
  EXPECT_THAT(ChooseProxy(Ini("Proxy=socks5://proxy:1080\r\n"), std::nullopt).problem,
              HasSubstr("socks5"));
}

// An address typed wrong may put a password where the parser looks for a port or a scheme;
// neither log line repeats it.
TEST(ProxyChoiceTest, AnUnusableAddressIsNamedWithoutTheSecretItMayHold) {
  for (const char* value : {"http://user:Secr3tPass", "user:Secr3tPass@", "Secr3tPass://proxy:1",
                            "http://user:Secr3tPass@proxy:Secr3tPass"}) {
    const ProxyChoice choice = ChooseProxy(Ini(std::string("Proxy=") + value + "\r\n"), {});
    EXPECT_FALSE(choice.problem.empty()) << value;
    EXPECT_THAT(ProxyLogLineGerman(choice), Not(HasSubstr("Secr3t"))) << value;
    EXPECT_THAT(ProxyLogLineEnglish(choice), Not(HasSubstr("Secr3t"))) << value;
  }
}

TEST(ProxyChoiceTest, LoginComesFromTheIniFileProtectedOrPlainOrFromTheAddress) {
  const ProxyChoice plain =
      ChooseProxy(Ini("Proxy=http://p:1\r\nProxyUser=svc\r\nProxyPassword=pl@in=1\r\n"), {});
  EXPECT_EQ(plain.settings.user, "svc");
  EXPECT_EQ(plain.settings.password, "pl@in=1");

  const ProxyChoice protected_form = ChooseProxy(
      Ini("Proxy=http://p:1\r\nProxyUser=svc\r\nProxyPassword=" + platform::Protect("s3cret") +
          "\r\n"),
      {});
  EXPECT_EQ(protected_form.settings.password, "s3cret");

  const ProxyChoice from_env =
      ChooseProxy(Ini(""), Env("http://env%20user:p%40ss@envproxy:3128", "localhost,.corp"));
  EXPECT_EQ(from_env.settings.url, "http://envproxy:3128");
  EXPECT_EQ(from_env.settings.user, "env user");
  EXPECT_EQ(from_env.settings.password, "p@ss");
  EXPECT_EQ(from_env.settings.bypass_style, ProxyBypassStyle::kNoProxy);
  EXPECT_TRUE(BypassesProxy(from_env.settings, "x.corp"));

  // Without a user, the system's own-account login where the system has one.
  const ProxyChoice no_user = ChooseProxy(Ini("Proxy=http://p:1\r\n"), {});
  EXPECT_EQ(no_user.settings.own_account_login, platform::ProxyLoginWithOwnAccount());
  EXPECT_FALSE(plain.settings.own_account_login);
}

TEST(ProxyChoiceTest, LogLinesNameProxyAndSourceButNeverThePassword) {
  const ProxyChoice ini = ChooseProxy(
      Ini("Proxy=http://proxy.corp:3128\r\nProxyBypass=a.test;*.corp\r\nProxyUser=svc\r\n"
          "ProxyPassword=Geheim-123\r\n"),
      {});
  EXPECT_EQ(ProxyLogLineGerman(ini),
            "Proxy: http://***@proxy.corp:3128, Quelle: QuorlanHollwick.ini, Abschnitt Network, "
            "Ausnahmen: a.test;*.corp");
  EXPECT_EQ(ProxyLogLineEnglish(ini),
            "Proxy: http://***@proxy.corp:3128, source: QuorlanHollwick.ini, section Network, "
            "bypass: a.test;*.corp");
  const ProxyChoice env = ChooseProxy(Ini(""), Env("http://u:Geheim-123@envproxy:3128"));
  EXPECT_EQ(ProxyLogLineEnglish(env),
            "Proxy: http://***@envproxy:3128, source: environment variable https_proxy");
  EXPECT_EQ(ProxyLogLineGerman(ChooseProxy(Ini(""), WinHttp("w:8080"))),
            "Proxy: http://w:8080, Quelle: WinHTTP-Einstellung des Rechners");
  EXPECT_EQ(ProxyLogLineGerman(ChooseProxy(Ini("Proxy=direct\r\n"), WinHttp("w:8080"))),
            "Kein Proxy (direkt), Quelle: QuorlanHollwick.ini, Abschnitt Network");
  // Nothing configured: no line, since there is no choice to report.
  EXPECT_EQ(ProxyLogLineGerman(ChooseProxy(Ini(""), std::nullopt)), "");
  const ProxyChoice bad = ChooseProxy(Ini("Proxy=ftp://u:Geheim-123@p:1\r\n"), std::nullopt);
  EXPECT_THAT(ProxyLogLineEnglish(bad), Not(HasSubstr("Geheim")));
}

// Requests through a real squid on 127.0.0.1 to the stand-in server.
class HttpProxyTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "quorlan";
  static constexpr char kPassword[] = "Pr0xy-Secret!";

  void SetUp() override {
    test::TestCa();
    test::StandinOptions options;
    options.rules_json = R"({"rules": [{"body": "hello"}]})";
    server_ = std::make_unique<test::StandinServer>(options);
  }

  HttpRequest Put() const {
    HttpRequest request;
    request.method = "PUT";
    request.url = server_->Url("/hollwick/users?fields=EDIT_TIME");
    request.body = "{ \"A\" : 1 }";
    request.header_lines = {"Host: " + HostHeaderValue(request.url),
                            "Content-Type: application/json", "Authorization: Basic dTpw",
                            "Content-Length: " + std::to_string(request.body->size()),
                            "Connection: close"};
    return request;
  }

  HttpOptions Through(const test::StandinProxy& proxy, const std::string& password) const {
    HttpOptions options = AgentHttpOptions(server_->BaseUrl());
    options.proxy.url = proxy.Url();
    options.proxy.user = kUser;
    options.proxy.password = password;
    return options;
  }

  std::unique_ptr<test::StandinServer> server_;
};

TEST_F(HttpProxyTest, HttpsGoesThroughTheTunnelWithTheBytesOfADirectRequest) {
  test::StandinProxy proxy(kUser, kPassword);
  const HttpResponse direct = SendHttpRequest(Put(), AgentHttpOptions(server_->BaseUrl()));
  const HttpResponse tunnelled = SendHttpRequest(Put(), Through(proxy, kPassword));
  EXPECT_EQ(tunnelled.status_code, 200);
  EXPECT_EQ(tunnelled.body, "hello");
  // No line of the proxy's answer to CONNECT reaches the caller.
  EXPECT_EQ(tunnelled.header_lines, direct.header_lines);

  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].head, requests[0].head);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_TRUE(requests[1].tls);
  const std::string log = proxy.AccessLogWith("TCP_TUNNEL/200");
  EXPECT_THAT(log, HasSubstr("TCP_TUNNEL/200"));
  EXPECT_THAT(log, HasSubstr("CONNECT " + server_->host() + ":" + std::to_string(server_->port()) +
                             " " + kUser));
}

// A stand-in in the proxy's place shows the tunnel request as the proxy reads it.
TEST_F(HttpProxyTest, TunnelRequestCarriesTheProxyLoginAndNoneOfTheRequestsLines) {
  test::StandinOptions options;
  options.tls = false;
  options.rules_json = R"({"default": {"status": 403, "reason": "Forbidden"}})";
  test::StandinServer fake_proxy(options);
  HttpOptions through = AgentHttpOptions(server_->BaseUrl());
  through.proxy.url = "http://127.0.0.1:" + std::to_string(fake_proxy.port());
  through.proxy.user = "svc";
  through.proxy.password = "pw";
  try {
    SendHttpRequest(Put(), through);
    ADD_FAILURE() << "no error";
  } catch (const ProxyError& error) {
    ADD_FAILURE() << "a refused tunnel is no proxy failure: " << error.what();
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("The proxy " + through.proxy.UrlForLog() +
                                        " refused the connection to the server"));
  }
  const auto requests = fake_proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string target = server_->host() + ":" + std::to_string(server_->port());
  EXPECT_EQ(requests[0].request_line, "CONNECT " + target + " HTTP/1.1");
  EXPECT_THAT(requests[0].header_lines, ::testing::Contains("Proxy-Authorization: Basic c3ZjOnB3"));
  for (const std::string& line : requests[0].header_lines) {
    EXPECT_THAT(line, Not(::testing::StartsWith("Authorization")));
    EXPECT_THAT(line, Not(::testing::StartsWith("Content-")));
    EXPECT_THAT(line, Not(::testing::StartsWith("User-Agent")));
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpProxyTest, CertificateIsCheckedAgainstTheServerNotTheProxy) {
  test::StandinProxy proxy(kUser, kPassword);
  const auto& ca = test::TestCa();
  test::StandinOptions options;
  options.cert = ca.wrong_host_cert;
  options.key = ca.wrong_host_key;
  test::StandinServer wrong_name(options);
  HttpOptions through = Through(proxy, kPassword);
  HttpRequest request = MakeGetRequest(wrong_name.Url("/x"));
  try {
    SendHttpRequest(request, through);
    ADD_FAILURE() << "a certificate for another host name was accepted through the proxy";
  } catch (const ProxyError& error) {
    ADD_FAILURE() << "blamed on the proxy: " << error.what();
  } catch (const Error&) {
  }
  EXPECT_THAT(proxy.AccessLogWith("CONNECT"), HasSubstr("CONNECT"));
  EXPECT_TRUE(wrong_name.Requests().empty());
}

TEST_F(HttpProxyTest, RefusedLoginIsAProxyErrorWithoutThePassword) {
  test::StandinProxy proxy(kUser, kPassword);
  const std::string wrong = "Wrong-Pass-42";
  try {
    SendHttpRequest(Put(), Through(proxy, wrong));
    ADD_FAILURE() << "no error";
  } catch (const ProxyError& error) {
    EXPECT_EQ(error.kind(), ProxyError::Kind::kLoginRefused);
    EXPECT_THAT(error.what(), HasSubstr("Proxy login refused (407) by http://***@127.0.0.1:"));
    EXPECT_THAT(error.what(), Not(HasSubstr(wrong)));
    EXPECT_THAT(error.what(), Not(HasSubstr(kPassword)));
  }
  EXPECT_THAT(proxy.AccessLogWith("TCP_DENIED/407"), HasSubstr("TCP_DENIED/407"));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpProxyTest, BypassedHostGoesDirectAndOthersThroughTheProxy) {
  test::StandinProxy proxy(kUser, kPassword);
  HttpOptions options = Through(proxy, kPassword);
  options.proxy.bypass = {"*.nowhere.test", server_->host()};
  EXPECT_EQ(SendHttpRequest(Put(), options).status_code, 200);
  options.proxy.bypass = {"*.nowhere.test"};
  EXPECT_EQ(SendHttpRequest(Put(), options).status_code, 200);
  // Both reached the server; only the second went through the proxy.
  EXPECT_EQ(server_->Requests().size(), 2u);
  const std::string log = proxy.AccessLogWith("CONNECT");
  const std::size_t first = log.find("CONNECT");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(proxy.SettledAccessLog().find("CONNECT", first + 1), std::string::npos);
}

TEST_F(HttpProxyTest, ProxyThatIsDownFailsAtOnceAsUnreachable) {
  int port = 0;
  {
    test::StandinProxy gone;
    port = gone.port();
  }
  HttpOptions options = AgentHttpOptions(server_->BaseUrl());
  options.proxy.url = "http://127.0.0.1:" + std::to_string(port);
  const auto start = std::chrono::steady_clock::now();
  try {
    SendHttpRequest(Put(), options);
    ADD_FAILURE() << "no error";
  } catch (const ProxyError& error) {
    EXPECT_EQ(error.kind(), ProxyError::Kind::kUnreachable);
    EXPECT_THAT(error.what(), HasSubstr("Proxy not reachable: " + options.proxy.url));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            options.connect_timeout + std::chrono::seconds(2));
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace quorlan
