// A TCP server on 127.0.0.1 that takes connections and never answers: the system completes
// the handshake for the listening socket's backlog, and nothing ever reads or writes. For
// tests of a client that must not wait for such a server without end.
#pragma once

#include <cstdint>
#include <string>

namespace quorlan::test {

// A TCP socket listening on 127.0.0.1 at a port the system picks, which it stores in `port`
// (Windows: Winsock is started for it). Throws std::runtime_error "<what> cannot listen: …".
std::intptr_t ListenOnLoopback(int& port, const std::string& what);
// Closes a socket of ListenOnLoopback (Windows: and ends Winsock for it).
void CloseLoopbackListener(std::intptr_t socket);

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
