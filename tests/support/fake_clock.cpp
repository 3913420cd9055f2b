// The virtual clock of the tests.
#include "tests/support/fake_clock.h"

namespace quorlan::test {

// Keeps a time that moves only when Sleep or Advance is called, so no real waiting takes place.
// Sleep also records its duration, Advance does not.
FakeClock::FakeClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point FakeClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::Sleep(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    sleeps_.push_back(duration);
  }
  // Called after the lock is released, so the callback may itself use Now or Advance.
  if (on_sleep) on_sleep(duration);
}

void FakeClock::Advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

std::vector<std::chrono::milliseconds> FakeClock::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace quorlan::test
