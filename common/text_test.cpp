// Integer conversion with the number prefixes of the configuration files.
#include "common/text.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(ParseInt32Test, AcceptsDecimalAndPrefixedNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},           {"-12", -12},         {"+7", 7},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
      {"$FF", 255},       {"0x10", 16},         {"X1f", 31},
      {"&17", 15},        {"%1010", 10},        {"$FFFFFFFF", -1},
      {"", std::nullopt}, {"-", std::nullopt},  {"$", std::nullopt},
      {"12a", std::nullopt}, {" 1", std::nullopt}, {"&8", std::nullopt},
      {"%2", std::nullopt}, {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << "'" << c.text << "'";
}

TEST(TextTest, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\nab c\x01 \r\n"), "ab c");
  EXPECT_EQ(Trim("   "), "");
}

TEST(TextTest, Base64EncodeFollowsTheStandardAlphabetAndPadding) {
  const struct {
    std::string_view bytes;
    const char* encoded;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},   {"\xff\xfe\xfd", "//79"},
      {std::string_view("\0\0", 2), "AAA="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.bytes), c.encoded) << c.encoded;
}

}  // namespace
}  // namespace quorlan
