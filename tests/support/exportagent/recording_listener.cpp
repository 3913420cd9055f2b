// The recording listener's part that both systems share.
#include "tests/support/exportagent/recording_listener.h"

namespace quorlan::exportagent::test {

std::string RecordingListener::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void RecordingListener::Run() {
  while (!stop_) AcceptOne(100);
}

std::vector<std::string> RecordingListener::Finish() {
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
