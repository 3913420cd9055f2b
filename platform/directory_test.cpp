// The directory reader's contract where no directory is needed, on both systems. What a real
// directory answers is tested against a Samba domain controller in the export agent's tests.
#include "platform/directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/directory_deadline.h"
#include "tests/support/silent_server.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

// A server that takes the connection and never answers: every way of protecting the
// connection ends in a clear failure within the time-outs, not in a hang.
TEST(DirectoryReader, ServerThatNeverAnswersFailsWithinTheTimeOuts) {
  std::vector<DirectoryEncryption> encryptions = {DirectoryEncryption::kStartTls,
                                                  DirectoryEncryption::kLdaps};
#ifdef _WIN32
  // Linux sends no login over plain LDAP but the computer's Kerberos one, which needs a keytab.
  encryptions.push_back(DirectoryEncryption::kNone);
  encryptions.push_back(DirectoryEncryption::kSigning);  // Negotiate, without a time-out of its own
#endif
  for (const DirectoryEncryption encryption : encryptions) {
    SCOPED_TRACE("encryption " + std::to_string(static_cast<int>(encryption)));
    test::SilentServer server;
    DirectoryConnection connection;
    connection.server = "127.0.0.1:" + std::to_string(server.port());
    connection.encryption = encryption;
    // Over plain LDAP only a bind without a password goes out (Windows: the own account).
    if (encryption != DirectoryEncryption::kNone) {
      connection.bind_user = "CN=Reader,DC=example,DC=test";
      connection.bind_password = "secret";
    }
    connection.connect_timeout = std::chrono::seconds(1);
    connection.request_timeout = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    try {
      OpenDirectory(connection);
      ADD_FAILURE() << "connected to a server that never answers";
    } catch (const DirectoryError& error) {
      EXPECT_EQ(error.failure(), DirectoryFailure::kUnreachable) << error.what();
      EXPECT_THAT(error.what(),
                  HasSubstr("Directory server " + connection.server + " did not answer"));
    }
    // Not a speed goal: the configured time-outs hold, not a library's own of minutes. The
    // slack covers the grace for an interrupted call and a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              OpenDeadline(connection) + std::chrono::seconds(20));
  }
}

// Which settings may carry a password: every one but Encryption=none, the default included
// (neither system's default is ever clear). Without a password plain LDAP stays possible.
TEST(DirectoryReader, OnlyAPasswordOverPlainLdapIsRefused) {
  struct Case {
    DirectoryEncryption encryption;
    const char* user;
    const char* password;
    bool refused;
  };
  const Case cases[] = {
      {DirectoryEncryption::kNone, "CN=Reader,DC=example,DC=test", "secret", true},
      {DirectoryEncryption::kNone, "", "secret", true},
      {DirectoryEncryption::kNone, "", "", false},
      {DirectoryEncryption::kNone, "CN=Reader,DC=example,DC=test", "", false},
      {DirectoryEncryption::kSystemDefault, "CN=Reader,DC=example,DC=test", "secret", false},
      {DirectoryEncryption::kStartTls, "CN=Reader,DC=example,DC=test", "secret", false},
      {DirectoryEncryption::kLdaps, "CN=Reader,DC=example,DC=test", "secret", false},
      {DirectoryEncryption::kSigning, "EXAMPLE\\reader", "secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("encryption " + std::to_string(static_cast<int>(c.encryption)) + ", user '" +
                 c.user + "', password '" + c.password + "'");
    DirectoryConnection connection;
    connection.server = "dc.example.test";
    connection.encryption = c.encryption;
    connection.bind_user = c.user;
    connection.bind_password = c.password;
    connection.settings_file = "/opt/root/QuorlanHollwick.ini";
    try {
      RefuseClearTextPassword(connection, "starttls or ldaps");
      EXPECT_FALSE(c.refused);
    } catch (const DirectoryError& error) {
      EXPECT_TRUE(c.refused) << error.what();
      EXPECT_EQ(error.failure(), DirectoryFailure::kRefused);
      EXPECT_EQ(std::string(error.what()),
                "Refused to bind to directory server dc.example.test as '" + std::string(c.user) +
                    "' without encryption: Encryption=none would send the password in clear "
                    "text. Set [Directory] Encryption=starttls or ldaps in "
                    "/opt/root/QuorlanHollwick.ini");
    }
  }
}

}  // namespace
}  // namespace quorlan::platform
