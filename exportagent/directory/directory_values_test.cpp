// The attribute conversions of the directory export, case by case.
#include "exportagent/directory/directory_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "exportagent/csv_reader.h"
#include "exportagent/csv_writer.h"
#include "exportagent/directory/directory_columns.h"

namespace quorlan::exportagent {
namespace {

using std::string_literals::operator""s;

std::optional<std::int64_t> Seconds(std::optional<std::chrono::system_clock::time_point> t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

TEST(DirectoryValues, GuidText) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      // The first three groups are stored little-endian, the rest as it stands.
      {"\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"s,
       "33221100-5544-7766-8899-aabbccddeeff"},
      {std::string(16, '\0'), "00000000-0000-0000-0000-000000000000"},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s,
       "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {std::string(15, 'a'), ""},
      {std::string(17, 'a'), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GuidText(c.bytes), c.text) << c.text;
}

TEST(DirectoryValues, SidText) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00"
       "\x03\x00\x00\x00\xf4\x01\x00\x00"s,
       "S-1-5-21-1-2-3-500"},
      // Sub-authorities are unsigned 32-bit numbers.
      {"\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\xff\xff\xff\xff"s, "S-1-5-32-4294967295"},
      {"\x01\x00\x00\x00\x00\x00\x00\x01"s, "S-1-1"},
      // A count that does not match the length, a wrong revision, too short.
      {"\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00"s, ""},
      {"\x02\x00\x00\x00\x00\x00\x00\x01"s, ""},
      {"\x01\x00"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SidText(c.bytes), c.text) << c.text;
}

TEST(DirectoryValues, FileTimeInstant) {
  const struct {
    std::string text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"133700000000000000", 1725526400},  // 2024-09-05 08:53:20 UTC
      {"133700000009999999", 1725526400},  // fractions of a second are cut off
      {"116444736000000000", 0},
      {"116444735990000000", -1},             // a second before 1970
      {"10000000", std::nullopt},             // 1601: beyond the system clock's range
      {"2650467743990000000", std::nullopt},  // 9999-12-31
      {"0", std::nullopt},                    // never logged on / password must change
      {"9223372036854775807", std::nullopt},  // never expires
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"12x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Seconds(FileTimeInstant(c.text)), c.seconds) << c.text;
}

TEST(DirectoryValues, GeneralizedTimeInstant) {
  const struct {
    std::string text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"20240229235959.0Z", 1709251199},
      {"19991231000000.0Z", 946598400},
      {"19700101000000Z", 0},
      {"20240229235959.123Z", 1709251199},
      {"20240229235959.0", std::nullopt},  // no zone: not what a DC writes
      {"20240229235959.0+0100", std::nullopt},
      {"20241301000000.0Z", std::nullopt},
      {"16010101000000.0Z", std::nullopt},  // beyond the system clock's range
      {"2024022923595", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Seconds(GeneralizedTimeInstant(c.text)), c.seconds) << c.text;
  }
}

TEST(DirectoryValues, DateTimeText) {
  EXPECT_EQ(DateTimeText({2024, 2, 9, 7, 5, 3, 999}), "2024-02-09 07:05:03");
  EXPECT_EQ(DateTimeText({1999, 12, 31, 23, 59, 59, 0}), "1999-12-31 23:59:59");
}

TEST(DirectoryValues, FlagText) {
  const std::vector<std::string> disabled{"514"}, normal{"512"}, never{"66048"},
      negative{"-2147483646"}, junk{"x"}, none{};
  const struct {
    const std::vector<std::string>* values;
    std::uint32_t mask;
    bool invert;
    std::string text;
  } cases[] = {
      {&disabled, 0x2, true, "False"},  // Enabled of a disabled account
      {&normal, 0x2, true, "True"},
      {&never, 0x10000, false, "True"},
      {&normal, 0x10000, false, "False"},
      {&negative, 0x2, false, "True"},  // signed 32-bit in the schema
      // Nothing readable: empty, whichever way round, never a default "True" or "False".
      {&junk, 0x2, false, ""},
      {&junk, 0x2, true, ""},
      {&none, 0x10, false, ""},
      {&none, 0x2, true, ""},
      {nullptr, 0x10, false, ""},
      {nullptr, 0x2, true, ""},
      {nullptr, 0x10000, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FlagText(c.values, c.mask, c.invert), c.text) << c.mask << " " << c.invert;
  }
}

// An entry whose flags the bind account may not read: every column derived from them is empty,
// while a readable one beside them still gives its value.
TEST(DirectoryRows, FlagColumnsOfAnUnreadableAttributeAreEmpty) {
  const auto cell = [](const ExportKind& kind, const std::vector<std::string>& row,
                       std::string_view name) {
    const std::vector<std::string> header = HeaderRow(kind);
    const auto at = std::find(header.begin(), header.end(), name);
    return at == header.end() ? std::string("no column ") + std::string(name)
                              : row.at(static_cast<std::size_t>(at - header.begin()));
  };
  const ExportKind& users = *FindExportKind("users");
  const ExportKind& computers = *FindExportKind("computers");
  const platform::DirectoryEntry hidden{"CN=h,DC=example,DC=test", {{"sAMAccountName", {"h"}}}};
  for (const char* column : {"Enabled", "PasswordNeverExpires", "LockedOut"}) {
    EXPECT_EQ(cell(users, RowValues(users, hidden), column), "") << column;
  }
  EXPECT_EQ(cell(computers, RowValues(computers, hidden), "Enabled"), "");

  // userAccountControl readable, the computed lock-out not: only LockedOut is unknown.
  const platform::DirectoryEntry partly{"CN=p,DC=example,DC=test",
                                        {{"userAccountControl", {"66050"}}}};
  const std::vector<std::string> row = RowValues(users, partly);
  EXPECT_EQ(cell(users, row, "Enabled"), "False");
  EXPECT_EQ(cell(users, row, "PasswordNeverExpires"), "True");
  EXPECT_EQ(cell(users, row, "LockedOut"), "");
}

TEST(DirectoryValues, TextValue) {
  const std::vector<std::string> one{"Jürgen Größe"}, two{"a", "b"},
      bad{"a\xff"
          "b\xc3"},
      overlong{"\xc0\xaf"}, surrogate{"\xed\xa0\x80"}, cjk{"王芳 😀"}, empty{};
  EXPECT_EQ(TextValue(&one), "Jürgen Größe");
  EXPECT_EQ(TextValue(&two), "a; b");
  EXPECT_EQ(TextValue(&bad),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(TextValue(&overlong), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(TextValue(&surrogate), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(TextValue(&cjk), "王芳 😀");
  EXPECT_EQ(TextValue(&empty), "");
  EXPECT_EQ(TextValue(nullptr), "");
}

// What the writer writes, the agent's reader reads back unchanged, whatever the value holds.
TEST(CsvWriter, RoundTripsThroughTheAgentsReader) {
  const std::vector<std::vector<std::string>> rows = {
      {"SamAccountName", "Description", "Empty"},
      {"pat", "Says \"hi\", then leaves", ""},
      {"multi", "line one\r\nline two", "\"\""},
      {"ümlaut", "a,b;c\td", "  blanks  "},
  };
  std::ostringstream out;
  out << kUtf8Bom;
  CsvWriter writer(out);
  for (const auto& row : rows) writer.WriteRow(row);
  EXPECT_EQ(out.str().substr(3, 40), "\"SamAccountName\",\"Description\",\"Empty\"\r\n");
  CsvTable table = ParseCsv(out.str());
  ASSERT_EQ(table.size(), rows.size());
  table[0][0].erase(0, 3);  // the byte-order mark, which the agent removes itself
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(table[i], rows[i]) << i;
}

}  // namespace
}  // namespace quorlan::exportagent
