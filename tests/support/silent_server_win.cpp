// Windows: the silent server as a listening Winsock socket that nobody accepts from.
#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "tests/support/silent_server.h"

namespace quorlan::test {

SilentServer::SilentServer() {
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
    throw std::runtime_error("silent server cannot listen: error " + std::to_string(error));
  }
  socket_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

}  // namespace quorlan::test
