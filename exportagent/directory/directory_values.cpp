// Directory attribute values as text, in the forms the export's CSV columns have always had.
#include "exportagent/directory/directory_values.h"

#include <charconv>

#include "base/text.h"

namespace quorlan::exportagent {

namespace {

// 100-ns steps from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;
// Instants this far from 1970 fit the system clock (nanoseconds in 64 bits) on every build.
constexpr std::int64_t kClockRangeSeconds = 9000000000LL;

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
  if (from + count > text.size()) return false;
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2, code = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, code = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, code = lead & 0x07;
  else
    return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string GuidText(std::string_view bytes) {
  if (bytes.size() != 16) return "";
  // Data1 (4 bytes), Data2, Data3 (2 each) little-endian; the last 8 bytes as they stand.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text +=
        StringPrintf("%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[kOrder[i]])));
  }
  return text;
}

std::string SidText(std::string_view bytes) {
  if (bytes.size() < 8) return "";
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned revision = byte(0);
  const std::size_t count = byte(1);
  if (revision != 1 || bytes.size() != 8 + 4 * count) return "";
  std::uint64_t authority = 0;
  for (std::size_t k = 2; k < 8; ++k) authority = (authority << 8) | byte(k);  // big-endian
  std::string text = "S-1-" + std::to_string(authority);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = 8 + 4 * n;
    const std::uint32_t sub = static_cast<std::uint32_t>(byte(at)) |
                              static_cast<std::uint32_t>(byte(at + 1)) << 8 |
                              static_cast<std::uint32_t>(byte(at + 2)) << 16 |
                              static_cast<std::uint32_t>(byte(at + 3)) << 24;
    text += "-" + std::to_string(sub);
  }
  return text;
}

std::optional<std::chrono::system_clock::time_point> FileTimeInstant(std::string_view text) {
  std::int64_t ticks = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // 0: never set (never logged on, must change the password); the largest value: never.
  if (ticks <= 0 || ticks == INT64_MAX) return std::nullopt;
  const std::int64_t unix_ticks = ticks - kFileTimeEpochOffset;
  // Whole seconds, rounded down also before 1970, as the time is shown to the second.
  const std::int64_t seconds =
      unix_ticks >= 0 ? unix_ticks / 10000000 : -((-unix_ticks + 9999999) / 10000000);
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  if (seconds < -kClockRangeSeconds || seconds > kClockRangeSeconds) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<std::chrono::system_clock::time_point> GeneralizedTimeInstant(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 4, 2, month) || !Digits(text, 6, 2, day) ||
      !Digits(text, 8, 2, hour) || !Digits(text, 10, 2, minute) || !Digits(text, 12, 2, second)) {
    return std::nullopt;
  }
  // Active Directory writes UTC with a fraction: "YYYYMMDDHHMMSS.0Z"; nothing else is read.
  std::size_t at = 14;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (days * 86400 < -kClockRangeSeconds || days * 86400 > kClockRangeSeconds) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second));
}

std::string DateTimeText(const platform::LocalDateTime& time) {
  return StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                      time.minute, time.second);
}

std::string FlagText(const std::vector<std::string>* values, std::uint32_t mask, bool invert) {
  // No value (an account that may not read the attribute) or no number: nothing is known.
  if (values == nullptr || values->empty()) return "";
  const std::string& text = values->front();
  std::int64_t number = 0;  // userAccountControl is a signed 32-bit integer in the schema
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return "";
  const bool set = (static_cast<std::uint32_t>(number) & mask) != 0;
  return set != invert ? "True" : "False";
}

std::string TextValue(const std::vector<std::string>* values) {
  std::string cell;
  if (values == nullptr) return cell;
  for (std::size_t v = 0; v < values->size(); ++v) {
    if (v > 0) cell += "; ";
    const std::string_view value = (*values)[v];
    for (std::size_t i = 0; i < value.size();) {
      const std::size_t length = Utf8SequenceLength(value, i);
      if (length == 0) {
        cell += "\xEF\xBF\xBD";
        ++i;
      } else {
        cell.append(value.substr(i, length));
        i += length;
      }
    }
  }
  return cell;
}

}  // namespace quorlan::exportagent
