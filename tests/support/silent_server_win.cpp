// Windows: the silent server as a listening Winsock socket that nobody accepts from.
#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "tests/support/silent_server.h"

namespace quorlan::test {

std::intptr_t ListenOnLoopback(int& port, const std::string& what) {
  WSADATA data;
  // Each successful WSAStartup needs its own WSACleanup: the failure branch below does it, or else
  // CloseLoopbackListener.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  // With sin_port left at 0, bind picks a free port and getsockname reads it back into this
  // structure.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The error code is fetched first, since closesocket and WSACleanup may overwrite it.
    const int error = WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    throw std::runtime_error(what + " cannot listen: error " + std::to_string(error));
  }
  port = ntohs(address.sin_port);
  return static_cast<std::intptr_t>(s);
}

void CloseLoopbackListener(std::intptr_t socket) {
  // The socket is closed while Winsock is still up; after the last WSACleanup, closesocket would
  // fail.
  closesocket(static_cast<SOCKET>(socket));
  WSACleanup();
}

// In the body: port_'s own initializer runs after socket_'s.
SilentServer::SilentServer() { socket_ = ListenOnLoopback(port_, "silent server"); }

SilentServer::~SilentServer() { CloseLoopbackListener(socket_); }

}  // namespace quorlan::test
