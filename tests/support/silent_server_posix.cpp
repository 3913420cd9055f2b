// Linux: the silent server as a listening descriptor that nobody accepts from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/silent_server.h"

namespace quorlan::test {

std::intptr_t ListenOnLoopback(int& port, const std::string& what) {
  // Close-on-exec keeps programs started by a test from inheriting the listener and holding the
  // port open after it is closed here.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port stays 0 from the initialisation, which makes bind pick a free one; getsockname then
  // writes the chosen port into the same structure.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The reason is taken before close, which may change errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error(what + " cannot listen: " + reason);
  }
  port = ntohs(address.sin_port);
  return fd;
}

void CloseLoopbackListener(std::intptr_t socket) { close(static_cast<int>(socket)); }

// In the body: port_'s own initializer runs after socket_'s.
SilentServer::SilentServer() { socket_ = ListenOnLoopback(port_, "silent server"); }

SilentServer::~SilentServer() { CloseLoopbackListener(socket_); }

}  // namespace quorlan::test
