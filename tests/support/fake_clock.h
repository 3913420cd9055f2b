// A virtual clock: Sleep advances time at once, so tests run hours of schedule in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace quorlan::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start =
                         std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50)));

  std::chrono::system_clock::time_point Now() override;
  // Records the duration, advances the time and runs the sleep hook (if any).
  void Sleep(std::chrono::milliseconds duration) override;

  void Advance(std::chrono::milliseconds duration);
  std::vector<std::chrono::milliseconds> Sleeps() const;

  // Called after every Sleep, on the sleeping thread; tests use it to act "during" a wait.
  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace quorlan::test
