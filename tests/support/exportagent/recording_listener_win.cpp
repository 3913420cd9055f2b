// Windows: the recording listener over a listening Winsock socket and select.
#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "tests/support/exportagent/recording_listener.h"

namespace quorlan::exportagent::test {

namespace {

constexpr int kQuietMs = 500;
constexpr std::size_t kMostBytes = 64 * 1024;

// Whether `s` has something to read (for a listening socket: a connection) within `wait_ms`.
bool Readable(SOCKET s, int wait_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

}  // namespace

bool RecordingListener::AcceptOne(int wait_ms) {
  const SOCKET listening = static_cast<SOCKET>(socket_);
  if (!Readable(listening, wait_ms)) return false;
  const SOCKET connection = accept(listening, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return false;
  std::string bytes;
  char buffer[4096];
  while (Readable(connection, kQuietMs)) {
    const int got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() >= kMostBytes) break;
  }
  closesocket(connection);
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(std::move(bytes));
  return true;
}

}  // namespace quorlan::exportagent::test
