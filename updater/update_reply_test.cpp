// The update server's JSON reply: what is read as text and what is an error.
#include "updater/update_reply.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace quorlan {
namespace {

TEST(UpdateReplyTest, ReadsBothMembersAndIgnoresOthers) {
  const UpdateReply reply = ReadUpdateReply(
      R"({"MODULE":"X","DOWNLOAD_URL":"https://h/p/X.zip","VERSION":"1.0.1.10","N":[1]})");
  EXPECT_EQ(reply.DOWNLOAD_URL, "https://h/p/X.zip");
  EXPECT_EQ(reply.VERSION, "1.0.1.10");
}

TEST(UpdateReplyTest, NumbersAndBooleansAreTakenAsText) {
  const UpdateReply reply = ReadUpdateReply(R"({"DOWNLOAD_URL":true,"VERSION":2})");
  EXPECT_EQ(reply.DOWNLOAD_URL, "true");
  EXPECT_EQ(reply.VERSION, "2");
  EXPECT_EQ(ReadUpdateReply(R"({"DOWNLOAD_URL":"","VERSION":1.5})").VERSION, "1.5");
}

TEST(UpdateReplyTest, UnicodeTextIsReadAsUtf8) {
  EXPECT_EQ(
      ReadUpdateReply(R"({"DOWNLOAD_URL":"https://h/\u00fc.zip","VERSION":"1"})").DOWNLOAD_URL,
      "https://h/\xC3\xBC.zip");
}

class UpdateReplyErrorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdateReplyErrorTest, IsAnError) { EXPECT_THROW(ReadUpdateReply(GetParam()), Error); }

INSTANTIATE_TEST_SUITE_P(Bodies, UpdateReplyErrorTest,
                         ::testing::Values("", "{}", "not json", "{\"DOWNLOAD_URL\":\"u\"", "[1,2]",
                                           "\"text\"", R"({"DOWNLOAD_URL":"u"})",
                                           R"({"VERSION":"1"})",
                                           R"({"download_url":"u","version":"1"})",
                                           R"({"DOWNLOAD_URL":null,"VERSION":"1"})",
                                           R"({"DOWNLOAD_URL":"u","VERSION":{"a":1}})",
                                           R"({"DOWNLOAD_URL":"u","VERSION":["1"]})",
                                           "{\"DOWNLOAD_URL\":\"\xFF\",\"VERSION\":\"1\"}"));

}  // namespace
}  // namespace quorlan
