/*
 * Checks the state files against a real temporary folder: the text form of times, a write read
 * back, the reason given for each kind of unusable file, a reader running beside a writer, and the
 * removal of old temporary files. Most tests go through WriteStateFile and ReadStateFile together;
 * the one for unusable files puts the bytes there itself, since the writer would not produce them.
 */
#include "common/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

TEST(StateTimeTest, WritesUtcWithWholeSecondsAndReadsItBack) {
  using namespace std::chrono;
  // The 700 milliseconds show that the fraction is cut off: rounding would give 05:07:10.
  const auto time =
      sys_days(year(2026) / 12 / 18) + hours(5) + minutes(7) + seconds(9) + milliseconds(700);
  EXPECT_EQ(StateTime(time), "2026-12-18T05:07:09Z");
  EXPECT_EQ(ParseStateTime("2026-12-18T05:07:09Z"), floor<seconds>(time));
  // The cases fail at different checks: the empty text, the one without "Z" and the one with an
  // offset by their length, month 13 and 30 February as dates, hour 24 by its range.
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
#ifndef _WIN32
  // (Wine keeps no access lists; the list a secret file gets is checked by the platform tests.)
  EXPECT_FALSE(platform::ReadableByOthers(path));
#endif
  const StateFileRead read = ReadStateFile(path);
  ASSERT_TRUE(read.state.has_value()) << read.error;
  EXPECT_EQ(*read.state, state);

  // The second write finds the file in place and must replace it.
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
    // The cases share one path, so the file of the case before has to go, or the case without
    // content would find it.
    std::filesystem::remove(path);
    // The stream is a temporary, closed at the end of this statement, so the content is on hand
    // for the read below.
    if (c.content) std::ofstream(path, std::ios::binary) << c.content;
    const StateFileRead read = ReadStateFile(path);
    EXPECT_FALSE(read.state.has_value()) << c.reason;
    EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
    EXPECT_EQ(read.missing, c.content == nullptr);
  }
}

TEST(StateFileTest, AReaderNeverMakesAWriteFailAndReadsWholeDocuments) {
  // On Windows a reader that opened the file without delete sharing made the replacement fail.
  test::TempDir temp;
  const auto path = temp.path() / "state" / "QuorlanCorvel.json";
  // The 64 KiB of padding make a document large enough for a half-written one to show as broken
  // JSON.
  nlohmann::json state = {
      {"schema", kStateSchema}, {"rows", 0}, {"pad", std::string(64 * 1024, 'x')}};
  // Written before the reader starts, so that a missing file is never a valid outcome for it.
  WriteStateFile(path, state);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // Set by the reader thread alone and looked at only after join, so it needs no lock.
  std::string read_error;
  std::thread reader([&] {
    while (!done) {
      const StateFileRead read = ReadStateFile(path);
      if (!read.state) {
        read_error = read.error;
        return;
      }
      ++reads;
    }
  });
  std::string write_error;
  for (int i = 1; i <= 200 && write_error.empty(); ++i) {
    state["rows"] = i;
    try {
      WriteStateFile(path, state);
    } catch (const Error& e) {
      write_error = e.what();
    }
  }
  // Has to come before join: a reader that met no error runs until it sees this.
  done = true;
  reader.join();
  EXPECT_EQ(write_error, "");
  EXPECT_EQ(read_error, "");
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(ReadStateFile(path).state->at("rows"), 200);
}

TEST(StateFileTest, AWriteRemovesTheTemporaryFilesOfWritersEndedLongAgo) {
  test::TempDir temp;
  const auto folder = temp.path() / "state";
  const auto path = folder / "QuorlanCorvel.json";
  const auto old_leftover = folder / ".QuorlanCorvel.json.tmp-4711-0-12345";
  const auto fresh = folder / ".QuorlanCorvel.json.tmp-4712-0-54321";  // a writer at work
  const auto other = folder / ".QuorlanHollwick.json.tmp-4711-0-12345";
  for (const auto& file : {old_leftover, fresh, other}) test::WriteFileBytes(file, "{");
  // Two hours is past the one-hour limit. `other` is made as old as `old_leftover`, so only its
  // name can save it, while `fresh` has a matching name and only its age can.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(old_leftover, long_ago);
  std::filesystem::last_write_time(other, long_ago);

  WriteStateFile(path, {{"schema", kStateSchema}});
  EXPECT_FALSE(std::filesystem::exists(old_leftover));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(other));  // another file's, removed by its own writer
}

}  // namespace
}  // namespace quorlan
