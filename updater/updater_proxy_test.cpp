// The real QuorlanHollwickUpdater.exe through a real proxy (squid on 127.0.0.1): the proxy of
// QuorlanHollwick.ini [Network], the machine's setting, bypass, "direct", refused logins and a
// proxy that is down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/data_protection.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/standins/standin_proxy.h"
#include "tests/support/environment.h"
#include "tests/support/machine_proxy.h"
#include "tests/support/updater/updater_server_fixture.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kUser[] = "hollwick";
constexpr char kPassword[] = "Sq-Pa55word!";

// Each test writes the ini file, runs the updater as a separate process and judges it from
// outside: standard output, log messages, the installed file, and what the proxy and the server
// saw.
class UpdaterProxyTest : public test::UpdaterServerFixture {
 protected:
  void SetUp() override {
    UpdaterServerFixture::SetUp();
    fs::copy_file(QUORLAN_UPDATER_EXE, Root() / "QuorlanHollwickUpdater.exe");
    module_ = test::UniqueModuleName("UpdProxy");
    InstallModule(module_, "1.0.0.1");
    program_ = MakePackage(module_, "1.0.0.2");
    Serve({{module_, "1.0.0.2"}});
  }

  // [Updater] with the stand-in's check address, then [Network] with these lines.
  void WriteNetwork(const std::string& network_lines) {
    // Every line passed in needs its own CRLF. An empty string leaves [Network] without a Proxy
    // entry, which the tests of the machine's settings rely on.
    WriteIni("Url=" + CheckUrl() + "\r\n[Network]\r\n" + network_lines);
  }

  // The ini file takes the password in the form platform::Protect returns, not as plain text. The
  // trailing CRLF lets the result end a block of [Network] lines.
  std::string IniLogin(const std::string& password) const {
    return std::string("ProxyUser=") + kUser + "\r\nProxyPassword=" + platform::Protect(password) +
           "\r\n";
  }

  platform::ProcessOutput Run() {
    platform::ProcessOutput result = platform::RunAndCapture(
        Root() / "QuorlanHollwickUpdater.exe", {"-u", module_}, std::chrono::minutes(2));
    // Carriage returns are dropped so that the same expectations hold on Windows and Linux.
    result.std_out = test::WithoutCr(result.std_out);
    return result;
  }

  // Compares whole file contents, so a module still at the old version counts as not installed.
  bool Installed() const { return ReadFileBytes(ModuleExe(module_)) == program_; }

  // The port of a proxy that has ended: nothing listens there.
  static int DownProxyPort() {
    test::StandinProxy gone;
    // The port number is copied out before the destructor of gone runs, so it outlives the proxy.
    return gone.port();
  }

  std::string module_;
  std::string program_;
};

TEST_F(UpdaterProxyTest, ModuleIsInstalledThroughTheProxyOfTheIniFile) {
  test::StandinProxy proxy(kUser, kPassword);
  WriteNetwork("Proxy=" + proxy.Url() + "\r\n" + IniLogin(kPassword));

  const platform::ProcessOutput result = Run();
  // A failed run prints a report starting with "Exception at ", so empty output means that none
  // was raised.
  EXPECT_EQ(result.std_out, "");
  EXPECT_TRUE(Installed());
  const std::string connect = "CONNECT " + server_->host() + ":" + std::to_string(server_->port());
  proxy.AccessLogWith("TCP_TUNNEL/200");
  const std::string access = proxy.SettledAccessLog();
  // The version request and the download, each through its own tunnel.
  const std::size_t first = access.find(connect);
  // Must stop the test here: npos + 1 wraps to 0, and the second search would start over from the
  // beginning.
  ASSERT_NE(first, std::string::npos) << access;
  EXPECT_NE(access.find(connect, first + 1), std::string::npos) << access;
  EXPECT_THAT(access, HasSubstr("TCP_TUNNEL/200"));
  // The whole login is masked as ***, the user name included.
  EXPECT_THAT(Messages(), Contains("Proxy: http://***@127.0.0.1:" + std::to_string(proxy.port()) +
                                   ", Quelle: QuorlanHollwick.ini, Abschnitt Network"));
  EXPECT_THAT(ReadFileBytes(Log()), Not(HasSubstr(kPassword)));
}

TEST_F(UpdaterProxyTest, RefusedLoginHasItsLineAndThePasswordShowsNowhere) {
  test::StandinProxy proxy(kUser, kPassword);
  const std::string wrong = "Wr0ng-Secret";
  WriteNetwork("Proxy=" + proxy.Url() + "\r\n" + IniLogin(wrong));

  const platform::ProcessOutput result = Run();
  // A refused login still ends with exit code 0; the failure shows only in the output and the log.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.std_out, StartsWith("Exception at "));
  const auto messages = Messages();
  const std::string refused =
      "Proxy-Anmeldung abgelehnt (407) von http://***@127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_TRUE(test::InOrder(messages, {"Prüfe URL: " + CheckUrl() + "?module=" + module_}));
  // Guards the index below: with fewer than two messages, size() - 2 would wrap to a huge number.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_THAT(messages[messages.size() - 2], StartsWith(refused));
  EXPECT_EQ(messages.back(), "Raise");
  EXPECT_THAT(proxy.AccessLogWith("TCP_DENIED/407"), HasSubstr("TCP_DENIED/407"));
  // The updater must not fall back to a direct connection after the refusal, so the server sees
  // nothing.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(Installed());
  // Checks both the password that was sent and the one the proxy would have accepted.
  for (const std::string& secret : {wrong, std::string(kPassword)}) {
    EXPECT_THAT(ReadFileBytes(Log()), Not(HasSubstr(secret))) << "password in the log";
    EXPECT_THAT(result.std_out, Not(HasSubstr(secret))) << "password on standard output";
  }
}

TEST_F(UpdaterProxyTest, BypassedHostGoesDirect) {
  test::StandinProxy proxy(kUser, kPassword);
  // The server's host is the second entry, after a semicolon and a space, so the list must be
  // split and trimmed for it to match.
  WriteNetwork("Proxy=" + proxy.Url() + "\r\nProxyBypass=*.nowhere.test; " + server_->host() +
               "\r\n" + IniLogin(kPassword));

  EXPECT_EQ(Run().std_out, "");
  EXPECT_TRUE(Installed());
  EXPECT_EQ(server_->Requests().size(), 2u);
  // The server gets its two requests with or without a tunnel; only the missing CONNECT proves the
  // direct route.
  EXPECT_THAT(proxy.SettledAccessLog(), Not(HasSubstr("CONNECT")));
}

TEST_F(UpdaterProxyTest, ProxyThatIsDownFailsWithinTheTimeOutWithItsLine) {
  const int port = DownProxyPort();
  WriteNetwork("Proxy=http://127.0.0.1:" + std::to_string(port) + "\r\n");

  const auto start = std::chrono::steady_clock::now();
  const platform::ProcessOutput result = Run();
  // The limit covers the whole process run and lies well below the two minutes that Run() allows.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_THAT(result.std_out, StartsWith("Exception at "));
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_THAT(messages[messages.size() - 2],
              StartsWith("Proxy nicht erreichbar: http://127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(messages.back(), "Raise");
  EXPECT_FALSE(Installed());
}

#ifndef _WIN32
TEST_F(UpdaterProxyTest, EnvironmentProxyIsUsedWhenTheIniFileNamesNone) {
  test::StandinProxy proxy(kUser, kPassword);
  WriteNetwork("");
  std::string with_login = proxy.Url();
  with_login.insert(7, std::string(kUser) + ":" + kPassword + "@");
  test::ScopedEnvironment environment;
  environment.Set("https_proxy", with_login);
  // This exception does not match the server, so the proxy still applies, but it must appear in
  // the log line.
  environment.Set("no_proxy", "example.invalid");

  EXPECT_EQ(Run().std_out, "");
  EXPECT_TRUE(Installed());
  EXPECT_THAT(proxy.AccessLogWith("CONNECT " + server_->host()),
              HasSubstr("CONNECT " + server_->host()));
  EXPECT_THAT(Messages(), Contains("Proxy: http://***@127.0.0.1:" + std::to_string(proxy.port()) +
                                   ", Quelle: Umgebungsvariable https_proxy, Ausnahmen: "
                                   "example.invalid"));
  EXPECT_THAT(ReadFileBytes(Log()), Not(HasSubstr(kPassword)));
}

TEST_F(UpdaterProxyTest, DirectIgnoresTheEnvironment) {
  test::ScopedEnvironment environment;
  // The environment names a dead proxy, so the run can only succeed if "direct" overrides it.
  environment.Set("https_proxy", "http://127.0.0.1:" + std::to_string(DownProxyPort()));
  WriteNetwork("Proxy=direct\r\n");

  EXPECT_EQ(Run().std_out, "");
  EXPECT_TRUE(Installed());
  EXPECT_THAT(Messages(), Contains("Kein Proxy (direkt), Quelle: QuorlanHollwick.ini, Abschnitt "
                                   "Network"));
}
#else
TEST_F(UpdaterProxyTest, MachineWinHttpProxyIsUsedWhenTheIniFileNamesNone) {
  test::StandinProxy proxy;  // no login: Basic needs a user, which WinHTTP does not hold
  WriteNetwork("");
  // The bypass pattern does not match the server's host, so the requests still go through the
  // proxy.
  test::ScopedWinHttpProxy machine("127.0.0.1:" + std::to_string(proxy.port()), "*.nowhere.test");

  EXPECT_EQ(Run().std_out, "");
  EXPECT_TRUE(Installed());
  EXPECT_THAT(proxy.AccessLogWith("CONNECT " + server_->host()),
              HasSubstr("CONNECT " + server_->host()));
  // Without a login the address is logged without the *** part.
  EXPECT_THAT(Messages(),
              Contains("Proxy: http://127.0.0.1:" + std::to_string(proxy.port()) +
                       ", Quelle: WinHTTP-Einstellung des Rechners, Ausnahmen: *.nowhere.test"));
}

TEST_F(UpdaterProxyTest, DirectIgnoresTheWinHttpSetting) {
  // As the machine's proxy is down, an installed module shows that the setting was not used.
  test::ScopedWinHttpProxy machine("127.0.0.1:" + std::to_string(DownProxyPort()), "");
  WriteNetwork("Proxy=direct\r\n");

  EXPECT_EQ(Run().std_out, "");
  EXPECT_TRUE(Installed());
}
#endif

}  // namespace
}  // namespace quorlan
