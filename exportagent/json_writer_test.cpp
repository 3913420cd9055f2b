// The JSON layout and escaping of the agent's request bodies.
#include "exportagent/json_writer.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace quorlan::exportagent {
namespace {

// Checks the exact text that JsonEscape and JsonObject produce, spacing and member order included,
// by comparing whole strings. A table of texts feeds one parameterised test, which runs them
// through the function alone and through an object. The other tests cover refused duplicates and
// the 255-byte limit on names, with multi-byte characters lying across it.
TEST(JsonObject, EmptyObject) { EXPECT_EQ(JsonObject().ToString(), "{}"); }

TEST(JsonObject, LayoutOrderAndTypes) {
  JsonObject json;
  json.Add("TASK_NAME", "Example Ger\xC3\xA4te");
  json.Add("STATUS_ID", 1);
  json.Add("NEG", -42);
  // The text "1" must come out quoted, unlike the integer 1 above.
  json.Add("ONE", "1");
  EXPECT_EQ(json.ToString(),
            "{ \"TASK_NAME\" : \"Example Ger\xC3\xA4te\", \"STATUS_ID\" : 1, \"NEG\" : -42, "
            "\"ONE\" : \"1\" }");
}

struct EscapeCase {
  std::string text;
  std::string escaped;
};

class JsonEscaping : public ::testing::TestWithParam<EscapeCase> {};

// One text serves as name and value, because values are escaped in Add but names in ToString.
TEST_P(JsonEscaping, InValuesAndNames) {
  EXPECT_EQ(JsonEscape(GetParam().text), GetParam().escaped);
  JsonObject json;
  json.Add(GetParam().text, GetParam().text);
  EXPECT_EQ(json.ToString(), "{ \"" + GetParam().escaped + "\" : \"" + GetParam().escaped + "\" }");
}

// The control-byte text passes its length, 3, because a string built from the bare literal would
// end at the leading zero byte and be empty.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscaping,
    ::testing::Values(EscapeCase{"a\"b", "a\\\"b"}, EscapeCase{"a\\b", "a\\\\b"},
                      EscapeCase{"a/b", "a/b"}, EscapeCase{"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
                      EscapeCase{std::string("\x00\x01\x1F", 3), "\\u0000\\u0001\\u001F"},
                      EscapeCase{"\x1B[0m", "\\u001B[0m"}, EscapeCase{"\x7F", "\x7F"},
                      EscapeCase{"\xC3\xBC\xE2\x82\xAC", "\xC3\xBC\xE2\x82\xAC"},
                      EscapeCase{"line\r\nbreak", "line\\r\\nbreak"}));

TEST(JsonObject, DuplicateMemberRefused) {
  JsonObject json;
  json.Add("MAIL", "a");
  json.Add("mail", "b");  // exact comparison: another name
  try {
    json.Add("MAIL", "c");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Duplicate object member: \"MAIL\"");
  }
  // The refused Add threw before storing anything, so both earlier members remain.
  EXPECT_EQ(json.ToString(), "{ \"MAIL\" : \"a\", \"mail\" : \"b\" }");
}

TEST(JsonObject, EmptyNameTwiceIsADuplicate) {
  JsonObject json;
  json.Add("", "x");
  EXPECT_THROW(json.Add("", "y"), Error);
}

TEST(JsonObject, NamesCutTo255Bytes) {
  const std::string long_name(300, 'N');
  JsonObject json;
  json.Add(long_name, "v");
  EXPECT_EQ(json.ToString(), "{ \"" + std::string(255, 'N') + "\" : \"v\" }");
  // Two names that differ only after byte 255 are the same member.
  EXPECT_THROW(json.Add(std::string(255, 'N') + "OTHER", "w"), Error);
}

TEST(JsonObject, ALongNameIsNotCutInsideAUtf8Character) {
  // Bytes 255 and 256 hold one two-byte character ("\xC3\xA4"): cutting after byte 255 would
  // leave half of it, which is no UTF-8 and makes the whole object unreadable as JSON.
  struct Case {
    // The first name keeps its "b" in a separate literal, since \xA4b would be read as a single
    // hex escape.
    std::string name;
    // In the first three cases the character starts at index 254, 253 or 252 and ends past the
    // limit, so it is dropped whole. In the last it fills indexes 253 and 254, so it stays and
    // only the z goes.
    std::string held;
  } cases[] = {
      {std::string(254, 'a') + "\xC3\xA4"
                               "b",
       std::string(254, 'a')},
      {std::string(253, 'a') + "\xE2\x82\xAC", std::string(253, 'a')},
      {std::string(252, 'a') + "\xF0\x9F\x98\x80", std::string(252, 'a')},
      {std::string(253, 'a') + "\xC3\xA4z", std::string(253, 'a') + "\xC3\xA4"},
  };
  for (const auto& c : cases) {
    JsonObject json;
    json.Add(c.name, "v");
    EXPECT_EQ(json.ToString(), "{ \"" + c.held + "\" : \"v\" }");
  }
}

}  // namespace
}  // namespace quorlan::exportagent
