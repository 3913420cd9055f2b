// The real clock.
#include "common/clock.h"

#include <thread>

namespace quorlan {

// Forwards time reads and sleeps to the standard library, and shares one clock, built on the first
// RealClock call.
std::chrono::system_clock::time_point SystemClock::Now() {
  return std::chrono::system_clock::now();
}

void SystemClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace quorlan
