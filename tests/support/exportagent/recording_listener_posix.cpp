// Linux: the recording listener over a listening descriptor and poll.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/exportagent/recording_listener.h"

namespace quorlan::exportagent::test {

namespace {

// Takes one waiting connection, reads it until one of the limits or the client ends it, and adds
// its bytes to the record under the mutex that Finish also locks.
constexpr int kQuietMs = 500;
constexpr std::size_t kMostBytes = 64 * 1024;

}  // namespace

bool RecordingListener::AcceptOne(int wait_ms) {
  pollfd listening{static_cast<int>(socket_), POLLIN, 0};
  if (poll(&listening, 1, wait_ms) != 1) return false;
  const int connection = accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return false;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd readable{connection, POLLIN, 0};
    if (poll(&readable, 1, kQuietMs) != 1) break;
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    // 0 means the client closed its side, less than 0 an error; what came before is still
    // recorded.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after the append, so a record can exceed 65536 bytes by up to 4095.
    if (bytes.size() >= kMostBytes) break;
  }
  close(connection);
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(std::move(bytes));
  return true;
}

}  // namespace quorlan::exportagent::test
