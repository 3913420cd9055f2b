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

RecordingListener::RecordingListener() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    throw std::runtime_error("recording listener cannot listen: error " + std::to_string(error));
  }
  socket_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

RecordingListener::~RecordingListener() {
  Finish();
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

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
