// The clock that every waiting or time-reading step takes, so tests run in virtual time.
#pragma once

#include <chrono>

namespace quorlan {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock of the machine.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
};

// One shared instance for production code.
Clock& RealClock();

}  // namespace quorlan
