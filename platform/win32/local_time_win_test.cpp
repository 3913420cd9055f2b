// Tests of local wall-clock time against the machine's time-zone rules, on Windows.
//
// The machine's zone is whatever it is (under Wine: the zone of the Linux environment that
// started it). The expected local times are worked out here from the zone's rules as the
// system states them for each year, independently of the code under test.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/local_time.h"

namespace quorlan::platform {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

std::chrono::system_clock::time_point At(std::int64_t milliseconds_since_1970) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds_since_1970));
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  return sys_days{std::chrono::year{year} / month / day}.time_since_epoch().count();
}

TIME_ZONE_INFORMATION RulesFor(int year) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  EXPECT_NE(GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  TIME_ZONE_INFORMATION rules{};
  EXPECT_TRUE(GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules));
  if (zone.DynamicDaylightTimeDisabled) rules.DaylightDate.wMonth = 0;
  return rules;
}

// The local wall-clock time (seconds since 1970 read as UTC) at which a rule of the form
// "the n-th (5: last) weekday of a month at a time of day" switches in `year`.
std::int64_t SwitchLocalSeconds(const SYSTEMTIME& rule, int year) {
  const int month = rule.wMonth;
  std::int64_t day;
  if (rule.wYear != 0) {
    day = DaysFromCivil(year, month, rule.wDay);  // an absolute date
  } else {
    const std::int64_t first = DaysFromCivil(year, month, 1);
    const int first_weekday = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01: Thursday
    day = first + (rule.wDayOfWeek - first_weekday + 7) % 7 + 7 * (rule.wDay - 1);
    const std::int64_t next_month =
        month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, month + 1, 1);
    while (day >= next_month) day -= 7;
  }
  return day * 86400 + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond;
}

// The offset of local time from UTC, in seconds, at a UTC instant, from the year's rules.
std::int64_t ExpectedOffset(std::int64_t utc_seconds) {
  const year_month_day date{sys_days{days{utc_seconds / 86400 - (utc_seconds % 86400 < 0)}}};
  const int year = static_cast<int>(date.year());
  const TIME_ZONE_INFORMATION rules = RulesFor(year);
  const std::int64_t standard = -60LL * (rules.Bias + rules.StandardBias);
  const std::int64_t daylight = -60LL * (rules.Bias + rules.DaylightBias);
  if (rules.DaylightDate.wMonth == 0 || rules.StandardDate.wMonth == 0) return standard;
  // Daylight time starts at its switch given in standard time and ends at its switch given
  // in daylight time.
  const std::int64_t starts = SwitchLocalSeconds(rules.DaylightDate, year) - standard;
  const std::int64_t ends = SwitchLocalSeconds(rules.StandardDate, year) - daylight;
  const bool in_daylight = starts < ends ? (utc_seconds >= starts && utc_seconds < ends)
                                         : (utc_seconds >= starts || utc_seconds < ends);
  return in_daylight ? daylight : standard;
}

bool ZoneHasDaylightTime(int year) {
  const TIME_ZONE_INFORMATION rules = RulesFor(year);
  return rules.DaylightDate.wMonth != 0 && rules.StandardDate.wMonth != 0 &&
         rules.DaylightBias != rules.StandardBias;
}

// The instants (UTC seconds) at which daylight time starts and ends in `year`.
std::pair<std::int64_t, std::int64_t> Switches(int year) {
  const TIME_ZONE_INFORMATION rules = RulesFor(year);
  const std::int64_t standard = -60LL * (rules.Bias + rules.StandardBias);
  const std::int64_t daylight = -60LL * (rules.Bias + rules.DaylightBias);
  return {SwitchLocalSeconds(rules.DaylightDate, year) - standard,
          SwitchLocalSeconds(rules.StandardDate, year) - daylight};
}

void ExpectLocal(std::int64_t utc_ms) {
  const std::int64_t utc_seconds = utc_ms / 1000 - (utc_ms % 1000 < 0);
  const int milliseconds = static_cast<int>(utc_ms - utc_seconds * 1000);
  const std::int64_t local_seconds = utc_seconds + ExpectedOffset(utc_seconds);
  const std::int64_t day = local_seconds / 86400 - (local_seconds % 86400 < 0);
  const std::int64_t in_day = local_seconds - day * 86400;
  const year_month_day date{sys_days{days{day}}};
  const std::string label = "UTC ms " + std::to_string(utc_ms);

  const LocalDateTime local = ToLocalDateTime(At(utc_ms));
  EXPECT_EQ(local.year, static_cast<int>(date.year())) << label;
  EXPECT_EQ(local.month, static_cast<int>(static_cast<unsigned>(date.month()))) << label;
  EXPECT_EQ(local.day, static_cast<int>(static_cast<unsigned>(date.day()))) << label;
  EXPECT_EQ(local.hour, in_day / 3600) << label;
  EXPECT_EQ(local.minute, in_day / 60 % 60) << label;
  EXPECT_EQ(local.second, in_day % 60) << label;
  EXPECT_EQ(local.millisecond, milliseconds) << label;
  EXPECT_EQ(LocalSecondsSinceEpoch(At(utc_ms)), local_seconds) << label;
}

TEST(LocalTimeTest, FollowsTheMachinesZoneWithTheRulesOfEachDate) {
  const std::int64_t instants[] = {
      1705320000250,  // 2024-01-15 12:00:00.250 UTC, winter in the north
      1721086259999,  // 2024-07-15 23:30:59.999 UTC, summer; east of UTC the next day
      1704067199999,  // 2023-12-31 23:59:59.999 UTC, the last millisecond of a year
      946684800000,   // 2000-01-01 00:00:00.000 UTC
      1183000000123,  // 2007-06-28: rules of an earlier year
      1421000000000,  // 2015-01-11: southern summer time in a year that had it
      -1,             // one millisecond before 1970 rounds down to the second before
      0,
  };
  for (const std::int64_t instant : instants) ExpectLocal(instant);
}

TEST(LocalTimeTest, SwitchesOfDaylightTimeTakeEffectAtTheirInstant) {
  if (!ZoneHasDaylightTime(2024)) {
    GTEST_SKIP() << "the machine's time zone has no daylight time";
  }
  const auto [starts, ends] = Switches(2024);
  for (const std::int64_t at : {starts, ends}) {
    for (const std::int64_t delta_ms : {-1001LL, -1LL, 0LL, 1LL, 3600000LL}) {
      ExpectLocal(at * 1000 + delta_ms);
    }
  }
  // Local time jumps forward at the start of daylight time...
  EXPECT_NE(
      LocalSecondsSinceEpoch(At(starts * 1000)) - LocalSecondsSinceEpoch(At(starts * 1000 - 1000)),
      1);
  // ...and when it ends, the hour before repeats: two instants an hour apart read as the
  // same local time, as schedules in local seconds see the clock set back.
  const std::int64_t shift = -60LL * (RulesFor(2024).DaylightBias - RulesFor(2024).StandardBias);
  EXPECT_EQ(LocalSecondsSinceEpoch(At((ends - shift) * 1000)),
            LocalSecondsSinceEpoch(At(ends * 1000)));
}

}  // namespace
}  // namespace quorlan::platform
