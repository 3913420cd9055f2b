// A TCP proxy on 127.0.0.1 that models a wide-area round trip in user space (Linux only).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace quorlan::bench {

// Forwards every connection to 127.0.0.1:<upstream_port>, holding the bytes of each direction
// for half the round-trip time, and connecting upstream one round trip after a client has
// connected: a client's first bytes arrive 1.5 round trips after its connect, as behind a
// real TCP handshake, so connection set-up, TLS handshake and request each cost what they
// would across the distance. End of stream is passed on after the bytes before it.
class DelayProxy {
 public:
  DelayProxy(int upstream_port, std::chrono::milliseconds round_trip);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }

 private:
  void Run();

  int upstream_port_;
  std::chrono::milliseconds round_trip_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorlan::bench
