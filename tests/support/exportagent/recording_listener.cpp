// The recording listener's part that both systems share.
#include "tests/support/exportagent/recording_listener.h"

#include "tests/support/silent_server.h"

namespace quorlan::exportagent::test {

// Accepts connections on a background thread that starts once the socket is listening. Finish
// stops and joins that thread before it takes the pending connections itself, so the two never
// accept at the same time.
RecordingListener::RecordingListener() {
  socket_ = quorlan::test::ListenOnLoopback(port_, "recording listener");
  thread_ = std::thread([this] { Run(); });
}

RecordingListener::~RecordingListener() {
  Finish();
  quorlan::test::CloseLoopbackListener(socket_);
}

std::string RecordingListener::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void RecordingListener::Run() {
  while (!stop_) AcceptOne(100);
}

std::vector<std::string> RecordingListener::Finish() {
  // False after the first join, so a later call, such as the destructor's, just returns the
  // record.
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
    while (AcceptOne(0)) {
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace quorlan::exportagent::test
