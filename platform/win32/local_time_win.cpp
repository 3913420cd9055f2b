// Windows: local wall-clock time under the machine's time zone, with the daylight-saving
// rules of the instant's year.
#include <windows.h>

#include "platform/local_time.h"

namespace quorlan::platform {

namespace {

// 100-nanosecond intervals from 1601-01-01 (the system's epoch) to 1970-01-01.
constexpr std::int64_t kEpochOffsetTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The rules in force in `year`: the zone's rules for that year where the system keeps
// them per year, the current rules otherwise; none when daylight saving is switched off.
bool ZoneRulesFor(WORD year, TIME_ZONE_INFORMATION* rules) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
  if (!GetTimeZoneInformationForYear(year, &zone, rules) &&
      GetTimeZoneInformation(rules) == TIME_ZONE_ID_INVALID) {
    return false;
  }
  if (zone.DynamicDaylightTimeDisabled) {
    rules->DaylightDate = SYSTEMTIME{};
    rules->DaylightBias = 0;
  }
  return true;
}

// The local wall-clock time of an instant as 100-nanosecond ticks since 1601, read as if
// it were UTC. Instants the system cannot represent keep their UTC time.
std::int64_t LocalTicks(std::chrono::system_clock::time_point instant) {
  const std::int64_t milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  const std::int64_t utc_ticks = milliseconds * kTicksPerMillisecond + kEpochOffsetTicks;
  if (utc_ticks < 0) return utc_ticks;
  const FILETIME utc_file_time{static_cast<DWORD>(utc_ticks & 0xffffffff),
                               static_cast<DWORD>(static_cast<std::uint64_t>(utc_ticks) >> 32)};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utc_file_time, &utc)) return utc_ticks;
  TIME_ZONE_INFORMATION rules{};
  SYSTEMTIME local{};
  FILETIME local_file_time{};
  if (!ZoneRulesFor(utc.wYear, &rules) || !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_file_time)) {
    return utc_ticks;
  }
  return TicksOf(local_file_time);
}

}  // namespace

LocalDateTime ToLocalDateTime(std::chrono::system_clock::time_point instant) {
  // Civil date from the day count (days since 1970, proleptic Gregorian calendar), so
  // that instants before 1601 split the same way.
  const std::int64_t milliseconds =
      FloorDivide(LocalTicks(instant) - kEpochOffsetTicks, kTicksPerMillisecond);
  const std::int64_t days = FloorDivide(milliseconds, 86400000);
  const std::int64_t in_day = milliseconds - days * 86400000;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  LocalDateTime result;
  result.year = static_cast<int>(date.year());
  result.month = static_cast<int>(static_cast<unsigned>(date.month()));
  result.day = static_cast<int>(static_cast<unsigned>(date.day()));
  result.hour = static_cast<int>(in_day / 3600000);
  result.minute = static_cast<int>(in_day / 60000 % 60);
  result.second = static_cast<int>(in_day / 1000 % 60);
  result.millisecond = static_cast<int>(in_day % 1000);
  return result;
}

std::int64_t LocalSecondsSinceEpoch(std::chrono::system_clock::time_point instant) {
  return FloorDivide(LocalTicks(instant) - kEpochOffsetTicks, kTicksPerSecond);
}

}  // namespace quorlan::platform
