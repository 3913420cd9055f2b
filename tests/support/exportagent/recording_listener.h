// A TCP server on 127.0.0.1 that records every connection made to it, for tests that show
// whether a program connected where a setting pointed it, and what it sent first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorlan::exportagent::test {

class RecordingListener {
 public:
  // Listens on a port the system chooses and accepts on a thread of its own: each connection
  // is read until the client closes it, stays quiet for half a second or has sent 64 KiB, and
  // is then closed, so a client waiting for an answer fails at once instead of timing out.
  RecordingListener();
  ~RecordingListener();
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string Address() const;

  // Stops listening and returns what each connection sent, in the order they came. Call it
  // after the client is done: connections the system completed but nobody had accepted yet
  // are taken first, so a connection that was made is never missed.
  std::vector<std::string> Finish();

 private:
  // The accepting thread: until stop_, and then once more for what is pending.
  void Run();
  // Accepts one pending connection (false when none is pending within `wait_ms`), reads it
  // and records what it sent.
  bool AcceptOne(int wait_ms);

  std::intptr_t socket_ = -1;  // a descriptor (Linux) or a SOCKET (Windows)
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace quorlan::exportagent::test
