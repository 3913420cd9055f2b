// Where and as whom the export connects: only the installation root's QuorlanHollwick.ini
// decides (Corvel.ini is writable by every user of the tray), and a password never goes out
// over plain LDAP. Listeners on 127.0.0.1 stand where a connection must or must not go; the
// real QuorlanCorvel.exe runs from an installation root of the test's own. No directory needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "exportagent/export_service.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/exportagent/recording_listener.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Keys = std::map<std::string, std::string>;

class DirectoryConnectionSettings : public ::testing::Test {
 protected:
  DirectoryConnectionSettings() {
    fs::create_directories(agent_.parent_path());
    fs::copy_file(AGENT_EXE, agent_);
  }

  fs::path RootIni() const { return root_.path() / "QuorlanHollwick.ini"; }
  void WriteRootIni(const Keys& directory) {
    test::WriteIni(RootIni(), {{"Network", {{"Proxy", "direct"}}}, {"Directory", directory}});
  }
  void WriteCorvel(const std::optional<Keys>& directory) {
    std::vector<std::pair<std::string, Keys>> sections = {
        {"Auth",
         {{"Username", "u"},
          {"Password", "p"},
          {"x-tenant-id", "1"},
          {"x-tenant-uuid", "T"},
          {"api-url", "https://127.0.0.1:1/v2"}}},
        {"Param",
         {{"ClientName", "Example"},
          {"TaskInterval", "5"},
          {"UsersTransferEnabled", "0"},
          {"ComputersTransferEnabled", "0"},
          {"UserTaskUuid", "USER-TASK"},
          {"ComputerTaskUuid", "COMPUTER-TASK"}}}};
    if (directory) sections.emplace_back("Directory", *directory);
    test::WriteIni(test::CorvelIniPath(data_.path()), sections);
  }
  // The installed agent's export mode, as users.ps1 runs it.
  platform::ProcessOutput Export() {
    return platform::RunAndCapture(agent_,
                                   {"--export", "users", "-SearchScope", "DC=example,DC=test"});
  }

  test::AgentProgramData data_;
  quorlan::test::TempDir root_;
  const fs::path agent_ = root_.path() / "modules" / "QuorlanCorvel" / "QuorlanCorvel.exe";
};

// A user who may write Corvel.ini points [Directory] at a host of theirs, with no account, so
// that the bind would be the computer account's own, which the clear-text rule does not stop
// on Windows. Nothing connects there: the export goes where the installation root's file says,
// and every cycle says where the section belongs.
TEST_F(DirectoryConnectionSettings, CorvelIniDirectorySectionSteersNothingAndIsNamedEveryCycle) {
  test::RecordingListener users_host;
  test::RecordingListener admins_host;
  WriteCorvel(Keys{{"Server", users_host.Address()}, {"Encryption", "none"}});
  WriteRootIni({{"Server", admins_host.Address()},
                {"Encryption", "starttls"},
                {"BindUser", "reader@example.test"},
                {"BindPassword", "Reader-Secret"}});

  const auto run = Export();
  EXPECT_EQ(run.exit_code, 1) << run.std_out;  // the admins' listener closes without answering
  EXPECT_THAT(run.std_out, StartsWith("Export of users failed: "));
  EXPECT_THAT(users_host.Finish(), IsEmpty()) << run.std_out;
  EXPECT_THAT(admins_host.Finish(), Not(IsEmpty())) << run.std_out;

  // The agent's cycle reads Corvel.ini and says, once a cycle, that the section is ignored
  // and which file holds the connection.
  quorlan::test::FakeClock clock;
  TQorVODurazadeService agent(clock, ProxySources{RootIni(), [] { return std::nullopt; }});
  ::testing::internal::CaptureStdout();
  agent.StartUp();
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(agent.RunCycle());
  ::testing::internal::GetCapturedStdout();
  const std::string line =
      "Error|Corvel.ini: section [Directory] (Encryption, Server) is ignored; the directory "
      "connection is read from section Directory of " +
      test::PathText(RootIni()) + ", which only administrators can change.";
  const auto log = test::LogEntries(test::CorvelLogPath(data_.path()));
  EXPECT_EQ(std::count(log.begin(), log.end(), line), 3) << ::testing::PrintToString(log);

  // Without the section the line is gone.
  WriteCorvel(std::nullopt);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(agent.RunCycle());
  ::testing::internal::GetCapturedStdout();
  const auto later = test::LogEntries(test::CorvelLogPath(data_.path()));
  EXPECT_EQ(std::count(later.begin(), later.end(), line), 3);
}

// A password crosses the network only under TLS or signing: with Encryption=none the export
// refuses before it connects, says why and what to set, and never shows the password. Without
// an account, Windows logs on as the computer over plain LDAP; Linux refuses the computer's
// Kerberos login without a protection layer, like any unprotected login, before it connects.
TEST_F(DirectoryConnectionSettings, PasswordOverPlainLdapIsRefusedBeforeAnyByteIsSent) {
  WriteCorvel(std::nullopt);
  struct Case {
    std::string what;
    Keys account;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"user and password",
       {{"BindUser", "CN=Reader,DC=example,DC=test"},
        {"BindPassword", platform::Protect("Reader-Secret")}},
       false},
      {"password typed in plain",
       {{"BindUser", "reader@example.test"}, {"BindPassword", "Reader-Secret"}},
       false},
      {"password without a user", {{"BindPassword", "Reader-Secret"}}, false},
#ifdef _WIN32
      {"no account", {}, true},
#else
      {"no account", {}, false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingListener server;
    Keys directory = c.account;
    directory["Server"] = server.Address();
    directory["Encryption"] = "None";  // read without regard to case
    WriteRootIni(directory);

    const auto run = Export();
    const std::vector<std::string> connections = server.Finish();
    EXPECT_EQ(run.exit_code, 1) << run.std_out;
    EXPECT_THAT(run.std_out, Not(HasSubstr("Reader-Secret")));
    if (!c.connects && c.account.empty()) {
      EXPECT_THAT(connections, IsEmpty()) << run.std_out;
      EXPECT_EQ(run.std_out,
                "Export of users failed: Refused to log on to directory server " +
                    server.Address() +
                    " as this computer's account without protection: Encryption=none gives "
                    "the Kerberos login neither signing nor sealing. Set [Directory] "
                    "Encryption=signing, starttls or ldaps (empty: signing) in " +
                    test::PathText(RootIni()) + "\n");
    } else if (!c.connects) {
      EXPECT_THAT(connections, IsEmpty()) << run.std_out;
      const std::string user = c.account.count("BindUser") ? c.account.at("BindUser") : "";
      EXPECT_THAT(run.std_out,
                  StartsWith("Export of users failed: Refused to bind to directory server " +
                             server.Address() + " as '" + user +
                             "' without encryption: Encryption=none would send the password "
                             "in clear text. Set [Directory] Encryption="));
      EXPECT_THAT(run.std_out, HasSubstr("starttls"));
      EXPECT_THAT(run.std_out, HasSubstr(" in " + test::PathText(RootIni())));
    } else {
      EXPECT_THAT(connections, Not(IsEmpty())) << run.std_out;
    }
  }
}

}  // namespace
}  // namespace quorlan::exportagent
