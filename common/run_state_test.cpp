#include "common/run_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

TEST(StateTimeTest, WritesUtcWithWholeSecondsAndReadsItBack) {
  using namespace std::chrono;
  const auto time =
      sys_days(year(2026) / 12 / 18) + hours(5) + minutes(7) + seconds(9) + milliseconds(700);
  EXPECT_EQ(StateTime(time), "2026-12-18T05:07:09Z");
  EXPECT_EQ(ParseStateTime("2026-12-18T05:07:09Z"), floor<seconds>(time));
  for (const char* text :
       {"", "2026-12-18 05:07:09", "2026-13-18T05:07:09Z", "2026-02-30T05:07:09Z",
        "2026-12-18T24:00:00Z", "2026-12-18T05:07:09+01"})
    EXPECT_FALSE(ParseStateTime(text).has_value()) << text;
}

TEST(StateFileTest, WritesTheWholeDocumentForAdministratorsAndReadsItBack) {
  test::TempDir temp;
  const auto path = temp.path() / "data" / "state" / "QuorlanCorvel.json";
  nlohmann::json state = {{"schema", kStateSchema}, {"program", "QuorlanCorvel"}, {"pid", 42}};
  WriteStateFile(path, state);
  EXPECT_FALSE(platform::ReadableByOthers(path));
  const StateFileRead read = ReadStateFile(path);
  ASSERT_TRUE(read.state.has_value()) << read.error;
  EXPECT_EQ(*read.state, state);

  state["pid"] = 43;
  WriteStateFile(path, state);
  EXPECT_EQ(ReadStateFile(path).state->at("pid"), 43);
}

TEST(StateFileTest, SaysWhyAFileGivesNoState) {
  test::TempDir temp;
  struct Case {
    const char* content;  // nullptr: no file
    const char* reason;
  } cases[] = {
      {nullptr, "does not exist"},        {"{\"schema\": 1, \"pid\": 4", "holds no JSON object"},
      {"[1, 2]", "holds no JSON object"}, {"{\"pid\": 4}", "schema 1"},
      {"{\"schema\": 2}", "schema 1"},
  };
  for (const Case& c : cases) {
    const auto path = temp.path() / "state.json";
    std::filesystem::remove(path);
    if (c.content) std::ofstream(path, std::ios::binary) << c.content;
    const StateFileRead read = ReadStateFile(path);
    EXPECT_FALSE(read.state.has_value()) << c.reason;
    EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
    EXPECT_EQ(read.missing, c.content == nullptr);
  }
}

}  // namespace
}  // namespace quorlan
