// Integer conversion with the number prefixes of the configuration files.
#include "base/text.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

// Takes both ends of the signed range and the first value beyond it. The minimum is written as
// -2147483647 - 1 because 2147483648 does not fit an int literal.
TEST(ParseInt32Test, AcceptsDecimalAndPrefixedNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"$FF", 255},
      {"0x10", 16},
      {"X1f", 31},
      {"&17", 15},
      {"%1010", 10},
      {"$FFFFFFFF", -1},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"&8", std::nullopt},
      {"%2", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << "'" << c.text << "'";
}

// The blank inside the text has to stay; only the ends are trimmed.
TEST(TextTest, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\nab c\x01 \r\n"), "ab c");
  EXPECT_EQ(Trim("   "), "");
}

// The cases cover an "@" inside the password, one in the query or fragment, two URLs in one line,
// and text without "://", which stays as it is.
TEST(TextTest, HideUrlUserInfoHidesUserAndPasswordOfEveryUrl) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"https://user:pa@ss@host:8443/check.php?module=M",
       "https://***@host:8443/check.php?module=M"},
      {"Check-URL: https://u@h?x=a@b", "Check-URL: https://***@h?x=a@b"},
      {"https://host/p?mail=a@b.c#x@y", "https://host/p?mail=a@b.c#x@y"},
      {"a http://x:y@h and \"https://z@g/\" end", "a http://***@h and \"https://***@g/\" end"},
      {"user:pw@host/path", "user:pw@host/path"},
      {"https://", "https://"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HideUrlUserInfo(c.text), c.shown) << c.text;
}

// The two NUL bytes need an explicit length, since a view made from a plain literal would end at
// the first one. "\xfb\xff" splits into 62, 63 and 60, which covers both "+" and "/".
TEST(TextTest, Base64EncodeFollowsTheStandardAlphabetAndPadding) {
  const struct {
    std::string_view bytes;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xff\xfe\xfd", "//79"},
      {std::string_view("\0\0", 2), "AAA="},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.encoded) << c.encoded;
    // Decoding the expected text must give the same bytes back.
    EXPECT_EQ(Base64Decode(c.encoded), std::string(c.bytes)) << c.encoded;
  }
}

// Covers wrong lengths, misplaced padding, nonzero unused bits, and characters outside the
// alphabet, including blanks and line breaks.
TEST(TextTest, Base64DecodeRefusesWhatNoEncoderWrites) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "Zg=a", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                           "Zm-v", "Zg==Zg==", "===="}) {
    EXPECT_EQ(Base64Decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quorlan
