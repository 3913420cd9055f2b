// The CSV rules of the export files.
#include "exportagent/csv_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

using ::testing::ElementsAre;

// Checks the CSV reader from three sides. A table of texts and expected rows is parsed twice, once
// through ParseCsv and once through a source that gives a single byte per call, so a case added to
// the table tests both paths. Hand-written sources then show what Next does when a read throws or
// the text ends inside quotes. The last tests go through real files in a temporary directory and
// check the path and wording that CsvFile puts into its errors.
struct CsvCase {
  // Shown in failure messages; the test names use the index, because GoogleTest allows no blanks
  // in them.
  const char* name;
  std::string text;
  CsvTable rows;
};

class CsvRules : public ::testing::TestWithParam<CsvCase> {};

// Reads the text through a source that hands out `piece` bytes at a time.
CsvTable ReadInPieces(const std::string& text, std::size_t piece) {
  // Captured by reference, so it is declared before the reader that calls the lambda.
  std::size_t offset = 0;
  CsvReader reader([&](char* buffer, std::size_t size) {
    // Once offset reaches the text's size this is 0, which the reader takes as the end; a `piece`
    // of 0 would end the text at once.
    const std::size_t n = std::min({size, piece, text.size() - offset});
    text.copy(buffer, n, offset);
    offset += n;
    return n;
  });
  CsvTable rows;
  CsvRow row;
  while (reader.Next(row)) rows.push_back(row);
  return rows;
}

TEST_P(CsvRules, ParsesAsDescribed) {
  EXPECT_EQ(ParseCsv(GetParam().text), GetParam().rows) << GetParam().name;
}

// A CR LF or a doubled quote split between two reads is still one line end or one quote.
TEST_P(CsvRules, SameRowsWhenTheBytesComeOneByOne) {
  EXPECT_EQ(ReadInPieces(GetParam().text, 1), GetParam().rows) << GetParam().name;
}

// Padding follows the header alone: in "a,b\n1,2,3\n4\n" the last row gets two fields, not three.
// The same padding turns the empty line under "a,b" into two empty fields. The literal with \x9F
// is split because a following "e" would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvRules,
    ::testing::Values(
        CsvCase{"plain", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        CsvCase{"no final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
        CsvCase{"lone LF and lone CR rows", "a\nb\rc\r\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        CsvCase{"empty text has no row", "", {}},
        CsvCase{"empty line is a row with one empty field",
                "a,b\r\n\r\n1,2\r\n",
                {{"a", "b"}, {"", ""}, {"1", "2"}}},
        CsvCase{"only a line end", "\n", {{""}}},
        CsvCase{"quoted separator", "\"a,b\",c\n", {{"a,b", "c"}}},
        CsvCase{"doubled quote", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
        CsvCase{"LF inside quotes stored as CR LF", "\"x\ny\"\n", {{"x\r\ny"}}},
        CsvCase{"CR inside quotes stored as CR LF", "\"x\ry\"\n", {{"x\r\ny"}}},
        CsvCase{"CR LF inside quotes kept", "\"x\r\ny\"\r\n", {{"x\r\ny"}}},
        CsvCase{"quote inside an unquoted field starts a quoted part",
                "ab\"c,d\"e,f\n",
                {{"abc,de", "f"}}},
        CsvCase{"text after a closing quote continues the field", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        CsvCase{"blanks kept", " a , b \n", {{" a ", " b "}}},
        CsvCase{"trailing separator gives an empty field", "a,\n", {{"a", ""}}},
        CsvCase{"empty quoted field", "\"\",x\n", {{"", "x"}}},
        CsvCase{"short rows padded", "a,b,c\n1\n", {{"a", "b", "c"}, {"1", "", ""}}},
        CsvCase{"the header is not widened by a longer row",
                "a,b\n1,2,3\n4\n",
                {{"a", "b"}, {"1", "2", "3"}, {"4", ""}}},
        CsvCase{"byte order mark stays for the caller",
                "\xEF\xBB\xBFName,Mail\n",
                {{"\xEF\xBB\xBFName", "Mail"}}},
        CsvCase{"UTF-8 unchanged",
                "Gr\xC3\xBC\xC3\x9F"
                "e\n",
                {{"Gr\xC3\xBC\xC3\x9F"
                  "e"}}}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

TEST(CsvReader, RowsComeOneAtATimeAndAReadErrorStopsAfterTheRowsBefore) {
  // Each row is five bytes with its CR LF, so reads of five bytes end exactly at a row's end. The
  // second row must come back without a further read, since that read throws.
  const std::string text = "a,b\r\n1,2\r\n3,4\r\n";
  std::size_t offset = 0;
  CsvReader reader([&](char* buffer, std::size_t size) -> std::size_t {
    if (offset >= 10) throw Error("disk gone");  // within the third row
    // The type is spelled out because the literal 5 is an int and the list needs one type.
    const std::size_t n = std::min<std::size_t>({size, 5, text.size() - offset});
    text.copy(buffer, n, offset);
    offset += n;
    return n;
  });
  CsvRow row;
  ASSERT_TRUE(reader.Next(row));
  EXPECT_THAT(row, ElementsAre("a", "b"));
  ASSERT_TRUE(reader.Next(row));
  EXPECT_THAT(row, ElementsAre("1", "2"));
  EXPECT_EQ(reader.rows_read(), 2u);
  EXPECT_THROW(reader.Next(row), Error);
  // The failed call adds nothing to the count.
  EXPECT_EQ(reader.rows_read(), 2u);
}

TEST(CsvReader, DamageShowsOnlyAtTheEndAfterTheWholeRowsBefore) {
  const auto rows = [] {
    CsvReader reader(
        [text = std::string_view("a\n1\n\"open\n2\n")](char* buffer, std::size_t size) mutable {
          const std::size_t n = std::min(size, text.size());
          text.copy(buffer, n);
          text.remove_prefix(n);
          return n;
        });
    CsvTable read;
    CsvRow row;
    try {
      while (reader.Next(row)) read.push_back(row);
    } catch (const CsvDamagedError&) {
      // The marker records where the error came: after both whole rows, with "2" swallowed by the
      // open quote.
      read.push_back({"<damaged>"});
    }
    return read;
  }();
  EXPECT_EQ(rows, (CsvTable{{"a"}, {"1"}, {"<damaged>"}}));
}

TEST(CsvFile, ReadsTheFileBytes) {
  test::TempDir dir;
  const auto path = dir.path() / "users.csv";
  // The byte order mark precedes the first quote, so that quote opens a quoted part inside a field
  // already begun, and is still removed.
  test::WriteFileBytes(path, "\xEF\xBB\xBF\"SamAccountName\",\"Mail\"\r\n\"jdoe\",\"j@x\"\r\n");
  const auto rows = ReadCsvFile(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[0], ElementsAre("\xEF\xBB\xBFSamAccountName", "Mail"));
  EXPECT_THAT(rows[1], ElementsAre("jdoe", "j@x"));
}

TEST(CsvDamaged, TextEndingInsideAQuotedFieldIsRefused) {
  // In the third text the last two quotes are a doubled quote, not a closing one.
  for (const char* text : {"\"abc\n", "a,b\r\n\"x,y\r\n1,2\r\n3,4\r\n", "a\n\"say \"\"hi\"\"\n"}) {
    EXPECT_THROW(ParseCsv(text), CsvDamagedError) << text;
  }
}

TEST(CsvFile, FileEndingInsideAQuotedFieldIsAnErrorNamingIt) {
  test::TempDir dir;
  const auto path = dir.path() / "users.csv";
  std::string text = "\"SamAccountName\",\"Mail\"\r\n\"jdoe\",\"j@x\r\n";
  // Four quotes a line keep the count odd (4 + 3 + 400 = 407), so the text still ends inside
  // quotes.
  for (int i = 0; i < 100; ++i) text += "\"user" + std::to_string(i) + "\",\"u@x\"\r\n";
  test::WriteFileBytes(path, text);
  try {
    ReadCsvFile(path);
    FAIL() << "no error";
  } catch (const CsvDamagedError& error) {
    EXPECT_EQ(std::string(error.what()), "The CSV file \"" + platform::PathToUtf8(path) +
                                             "\" is damaged and is not sent: it ends inside a "
                                             "quoted field");
  }
}

TEST(CsvFile, MissingFileIsAnErrorNamingIt) {
  test::TempDir dir;
  const auto path = dir.path() / "gone.csv";
  try {
    ReadCsvFile(path);
    FAIL() << "no error";
  } catch (const Error& error) {
    // The reason after the path is left unchecked.
    EXPECT_THAT(error.what(),
                ::testing::HasSubstr("Unable to open file \"" + path.string() + "\""));
  }
}

}  // namespace
}  // namespace quorlan::exportagent
