// Small text helpers shared by the programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan {

// Removes leading and trailing blanks and control characters (bytes <= 0x20).
std::string_view Trim(std::string_view text);
// ASCII letters lowered; other bytes unchanged.
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

// Converts a signed 32-bit integer: optional sign, decimal digits, or a prefix "$", "0x",
// "x" (base 16), "&" (base 8), "%" (base 2). nullopt when the text is not such a number
// or does not fit.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// `text` with the user name and password of every URL in it ("scheme://user:pw@host")
// written as "***", for log lines: the logs are readable by every user of the machine.
std::string HideUrlUserInfo(std::string_view text);

// Standard Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// The bytes of such a text; nullopt when it is not one (another character, a length that is
// not a multiple of four, padding anywhere but at the end, unused bits that are not zero).
std::optional<std::string> Base64Decode(std::string_view text);

// printf-style formatting into a std::string (g++ 12 has no std::format).
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorlan
