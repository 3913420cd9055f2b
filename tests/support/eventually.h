// Waiting in a test for something that an outside event makes true (a process ending, the
// service manager reporting a state).
#pragma once

#include <chrono>
#include <thread>

namespace quorlan::test {

// Polls `condition` every 10 ms; gives up after `limit`, a generous bound, so that a fault
// fails the test instead of hanging it.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace quorlan::test
