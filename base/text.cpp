// Small text helpers shared by the programs.
#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace quorlan {

// The result is a view into the caller's text, so it must not outlive that storage. The casts to
// unsigned char matter where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
// and be trimmed as blanks.
std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

std::string HideUrlUserInfo(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", scheme_end + 3)) {
    const size_t start = scheme_end + 3;
    if (start < done) continue;
    size_t end = start;
    while (end < text.size() &&
           std::string_view("/?#\"' \t\r\n").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    // The last "@" before the host counts, so a password that contains one is hidden whole:
    // "user:pa@ss@host" becomes "***@host". An "@" in a path or query lies beyond `end` and is
    // left alone.
    const size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(done, start - done));
    out += "***";
    done = start + at;
  }
  out.append(text.substr(done));
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Folds ASCII letters only, so "Ü" and "ü" differ. Comparing the sizes first avoids two copies for
// texts that cannot match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// The size test has to come first, or the subtraction would wrap around for a suffix longer than
// the text. An empty suffix matches every text.
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Reads sign, prefix and digits in that order and skips no blanks, so a caller has to trim first.
// A leading zero alone does not select a base: "010" is 10.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  unsigned base = 10;
  if (pos < text.size()) {
    const char c = text[pos];
    if (c == '$') {
      base = 16;
      ++pos;
    } else if (c == '&') {
      base = 8;
      ++pos;
    } else if (c == '%') {
      base = 2;
      ++pos;
    } else if (c == 'x' || c == 'X') {
      base = 16;
      ++pos;
    } else if (c == '0' && pos + 1 < text.size() &&
               (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
      base = 16;
      pos += 2;
    }
  }
  // A sign or prefix with no digit after it, such as "-" or "$", is not a number.
  if (pos >= text.size()) return std::nullopt;
  // Decimal must fit the signed range; the other bases may use all 32 bits, read as signed.
  const std::uint64_t limit =
      base == 10 ? (negative ? 2147483648ULL : 2147483647ULL) : 0xFFFFFFFFULL;
  std::uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Letters are first read as hexadecimal digits whatever the base; this refuses "a" in a
    // decimal number or "8" after "&".
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so `value` never exceeds 32 bits before the next multiplication
    // and a very long input cannot overflow the 64 bits.
    if (value > limit) return std::nullopt;
  }
  std::int64_t result;
  if (base == 10) {
    result = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  } else {
    // "$FFFFFFFF" becomes -1, and "-$FFFFFFFF" therefore 1. "-$80000000" would be 2147483648,
    // which the range check below refuses.
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    if (negative) result = -result;
    if (result < std::numeric_limits<std::int32_t>::min() ||
        result > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::int32_t>(result);
}

// Formats twice: once without a buffer to learn the length, then into the string. The first pass
// uses up its argument list, hence the copy. An empty result or a formatting error gives an empty
// string.
std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result;
  if (size > 0) {
    // vsnprintf also writes a terminating NUL; the extra byte makes room for it and is cut off
    // afterwards.
    result.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<size_t>(size));
  }
  va_end(args);
  return result;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned char casts a byte from 0x80 up could be sign-extended, and the index
    // into the alphabet would run past its end.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain. "f" (0x66) gives the indexes 25 and 32, so "Zg" and then two "=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group; in an earlier one "=" reaches `value`, which refuses
    // it.
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" style
    unsigned v = 0;
    for (int k = 0; k < 4 - padding; ++k) {
      const int d = value(text[i + k]);
      if (d < 0) return std::nullopt;
      v |= static_cast<unsigned>(d) << (18 - 6 * k);
    }
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
    // Bits the padding leaves unused must be zero, so each byte string has just one accepted text:
    // "Zg==" is "f", while "Zh==" leaves 0x1000 behind and is refused.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace quorlan
