// The update server's JSON reply: what is read as text and what is an error.
#include "updater/update_reply.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace quorlan {
namespace {

// Pins down how ReadUpdateReply turns JSON members into text and what ReplyForLog shows of a body.
// The first tests cover accepted replies, the table test covers the cut and the escaping, and the
// parameterised suite at the end feeds in bodies that must throw Error. None of them needs a
// server or a file.
TEST(UpdateReplyTest, ReadsBothMembersAndIgnoresOthers) {
  const UpdateReply reply = ReadUpdateReply(
      R"({"MODULE":"X","DOWNLOAD_URL":"https://h/p/X.zip","VERSION":"1.0.1.10","N":[1]})");
  EXPECT_EQ(reply.DOWNLOAD_URL, "https://h/p/X.zip");
  EXPECT_EQ(reply.VERSION, "1.0.1.10");
  EXPECT_FALSE(reply.SHA256.has_value());
  EXPECT_FALSE(reply.SIGNATURE.has_value());
}

TEST(UpdateReplyTest, ReadsHashAndSignatureWhenTheServerPublishesThem) {
  const UpdateReply reply =
      ReadUpdateReply(R"({"DOWNLOAD_URL":"u","VERSION":"1","SHA256":"ab12","SIGNATURE":"MEQ="})");
  // Comparing the optional itself makes a missing member a plain test failure, with no access to
  // an empty optional.
  EXPECT_EQ(reply.SHA256, "ab12");
  EXPECT_EQ(reply.SIGNATURE, "MEQ=");
  // The lower-case name counts as an unknown member, so the reply is accepted and the hash stays
  // empty.
  EXPECT_FALSE(ReadUpdateReply(R"({"DOWNLOAD_URL":"u","VERSION":"1","sha256":"ab"})").SHA256);
}

TEST(UpdateReplyTest, NumbersAndBooleansAreTakenAsText) {
  const UpdateReply reply = ReadUpdateReply(R"({"DOWNLOAD_URL":true,"VERSION":2})");
  EXPECT_EQ(reply.DOWNLOAD_URL, "true");
  EXPECT_EQ(reply.VERSION, "2");
  // An empty DOWNLOAD_URL passes here, because reading checks only that a member is present and of
  // a usable type.
  EXPECT_EQ(ReadUpdateReply(R"({"DOWNLOAD_URL":"","VERSION":1.5})").VERSION, "1.5");
}

TEST(UpdateReplyTest, UnicodeTextIsReadAsUtf8) {
  EXPECT_EQ(
      ReadUpdateReply(R"({"DOWNLOAD_URL":"https://h/\u00fc.zip","VERSION":"1"})").DOWNLOAD_URL,
      "https://h/\xC3\xBC.zip");
}

TEST(UpdateReplyTest, ReplyForLogShowsAtMostFourKibEscaped) {
  const std::string normal =
      "{\r\n  \"DOWNLOAD_URL\": \"https://h/\xC3\xBC.zip\",\t\"VERSION\": \"1\"\r\n}";
  // The two-byte character takes offsets 4095 and 4096, so the limit of 4096 falls between its
  // bytes. The cut steps back to 4095, and the note gives the full size, 4095 + 2 + 4 = 4101.
  const std::string utf8_at_the_cut = std::string(4095, 'a') + "\xC3\xBC" + "tail";
  // The control-byte case passes its length, 6, because a string built from the bare literal would
  // end at the embedded NUL.
  const struct {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"normal reply", normal, normal},
      {"exactly 4 KiB", std::string(4096, 'a'), std::string(4096, 'a')},
      {"control bytes", std::string("a\x01\x1F\x7F\0b", 6), "a\\x01\\x1F\\x7F\\x00b"},
      {"one byte over", std::string(4097, 'a'),
       std::string(4096, 'a') + " ... (gekürzt, Antwort insgesamt 4097 Bytes)"},
      {"UTF-8 character at the cut", utf8_at_the_cut,
       std::string(4095, 'a') + " ... (gekürzt, Antwort insgesamt 4101 Bytes)"},
      {"binary and large", std::string(16 * 1024 * 1024, '\x02'),
       [] {
         std::string shown;
         // The limit counts bytes of the body, not of the output: 4096 control bytes become 16384
         // characters.
         for (int i = 0; i < 4096; ++i) shown += "\\x02";
         return shown + " ... (gekürzt, Antwort insgesamt 16777216 Bytes)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyForLog(c.body), c.shown) << c.name;
}

class UpdateReplyErrorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateReplyErrorTest, IsAnError) { EXPECT_THROW(ReadUpdateReply(GetParam()), Error); }

// The bodies fail at different stages. The empty text, the unclosed object and the raw 0xFF byte
// are refused by the parser, the array and the bare string by the object check, and "{}" and the
// lower-case names as missing members. The optional members are no exception when they are present
// with a null or an array.
INSTANTIATE_TEST_SUITE_P(Bodies, UpdateReplyErrorTest,
                         ::testing::Values("", "{}", "not json", "{\"DOWNLOAD_URL\":\"u\"", "[1,2]",
                                           "\"text\"", R"({"DOWNLOAD_URL":"u"})",
                                           R"({"VERSION":"1"})",
                                           R"({"download_url":"u","version":"1"})",
                                           R"({"DOWNLOAD_URL":null,"VERSION":"1"})",
                                           R"({"DOWNLOAD_URL":"u","VERSION":{"a":1}})",
                                           R"({"DOWNLOAD_URL":"u","VERSION":["1"]})",
                                           R"({"DOWNLOAD_URL":"u","VERSION":"1","SHA256":null})",
                                           R"({"DOWNLOAD_URL":"u","VERSION":"1","SIGNATURE":[]})",
                                           "{\"DOWNLOAD_URL\":\"\xFF\",\"VERSION\":\"1\"}"));

}  // namespace
}  // namespace quorlan
