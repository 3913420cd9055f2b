// Linux: local wall-clock time through the C library's time-zone rules.
#include <ctime>

#include "platform/local_time.h"

namespace quorlan::platform {

namespace {

// Splits an instant into whole seconds (rounded down, also before 1970) and milliseconds.
void SplitInstant(std::chrono::system_clock::time_point instant, std::time_t* seconds,
                  int* milliseconds) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
  const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  *seconds = static_cast<std::time_t>(whole.count());
  *milliseconds = static_cast<int>((since_epoch - whole).count());
}

std::tm LocalTm(std::time_t seconds) {
  std::tm local{};
  // localtime_r reads the zone rules (TZ) without sharing a static buffer between threads.
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

LocalDateTime ToLocalDateTime(std::chrono::system_clock::time_point instant) {
  std::time_t seconds = 0;
  int milliseconds = 0;
  SplitInstant(instant, &seconds, &milliseconds);
  const std::tm local = LocalTm(seconds);
  LocalDateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  result.millisecond = milliseconds;
  return result;
}

std::int64_t LocalSecondsSinceEpoch(std::chrono::system_clock::time_point instant) {
  std::time_t seconds = 0;
  int milliseconds = 0;
  SplitInstant(instant, &seconds, &milliseconds);
  const std::tm local = LocalTm(seconds);
  return static_cast<std::int64_t>(seconds) + static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace quorlan::platform
