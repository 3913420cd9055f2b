// Tests of local wall-clock time under fixed time-zone rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/local_time.h"

namespace quorlan::platform {
namespace {

// Puts the process under the given zone rules (TZ) and back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point At(std::int64_t milliseconds_since_1970) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds_since_1970));
}

TEST(LocalTimeTest, DateTimeAndSecondsFollowTheZone) {
  // Central European rules written out, so no zone database is needed.
  constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
  struct Case {
    const char* zone;
    std::int64_t utc_ms;
    LocalDateTime local;
    std::int64_t local_seconds;
  };
  const Case cases[] = {
      // 2024-01-15 12:00:00.250 UTC
      {"UTC0", 1705320000250, {2024, 1, 15, 12, 0, 0, 250}, 1705320000},
      {kCentralEurope, 1705320000250, {2024, 1, 15, 13, 0, 0, 250}, 1705320000 + 3600},
      // 2024-07-15 23:30:59.999 UTC: summer time, and the local date is the next day.
      {kCentralEurope, 1721086259999, {2024, 7, 16, 1, 30, 59, 999}, 1721086259 + 7200},
      // One millisecond before 1970 rounds down to the second before, not up.
      {"UTC0", -1, {1969, 12, 31, 23, 59, 59, 999}, -1},
      // West of Greenwich the offset is negative.
      {"EST5", 0, {1969, 12, 31, 19, 0, 0, 0}, -5 * 3600},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    const LocalDateTime local = ToLocalDateTime(At(c.utc_ms));
    const std::string label = std::string(c.zone) + " " + std::to_string(c.utc_ms);
    EXPECT_EQ(local.year, c.local.year) << label;
    EXPECT_EQ(local.month, c.local.month) << label;
    EXPECT_EQ(local.day, c.local.day) << label;
    EXPECT_EQ(local.hour, c.local.hour) << label;
    EXPECT_EQ(local.minute, c.local.minute) << label;
    EXPECT_EQ(local.second, c.local.second) << label;
    EXPECT_EQ(local.millisecond, c.local.millisecond) << label;
    EXPECT_EQ(LocalSecondsSinceEpoch(At(c.utc_ms)), c.local_seconds) << label;
  }
}

TEST(LocalTimeTest, FallingBackRepeatsLocalSeconds) {
  // When summer time ends the local clock goes back an hour: two instants an hour apart
  // read as the same local time. Schedules in local seconds see the clock set back.
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::int64_t before = 1729987200;  // 2024-10-27 00:00:00 UTC = 02:00 CEST
  EXPECT_EQ(LocalSecondsSinceEpoch(At(before * 1000)),
            LocalSecondsSinceEpoch(At((before + 3600) * 1000)));
}

}  // namespace
}  // namespace quorlan::platform
