// A TCP server on 127.0.0.1 that takes connections and never answers: the system completes
// the handshake for the listening socket's backlog, and nothing ever reads or writes. For
// tests of a client that must not wait for such a server without end.
#pragma once

#include <cstdint>

namespace quorlan::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

 private:
  std::intptr_t socket_ = -1;  // a descriptor (Linux) or a SOCKET (Windows)
  int port_ = 0;
};

}  // namespace quorlan::test
