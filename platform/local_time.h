// Conversion of instants to the local wall-clock time of this machine.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorlan::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local date and time of an instant, in the machine's time zone.
LocalDateTime ToLocalDateTime(std::chrono::system_clock::time_point instant);

// Seconds since 1970 of the local wall-clock time of an instant, as if that local time were UTC.
std::int64_t LocalSecondsSinceEpoch(std::chrono::system_clock::time_point instant);

}  // namespace quorlan::platform
