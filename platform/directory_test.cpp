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
  std::vector<DirectoryEncryption> encryptions = {
      DirectoryEncryption::kNone, DirectoryEncryption::kStartTls, DirectoryEncryption::kLdaps};
#ifdef _WIN32
  encryptions.push_back(DirectoryEncryption::kSigning);  // Negotiate, without a time-out of its own
#endif
  for (const DirectoryEncryption encryption : encryptions) {
    SCOPED_TRACE("encryption " + std::to_string(static_cast<int>(encryption)));
    test::SilentServer server;
    DirectoryConnection connection;
    connection.server = "127.0.0.1:" + std::to_string(server.port());
    connection.encryption = encryption;
    connection.bind_user = "CN=Reader,DC=example,DC=test";
    connection.bind_password = "secret";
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

}  // namespace
}  // namespace quorlan::platform
