// Windows: how the version resource's string table is chosen (the contract of the readers:
// file_version_test.cpp).
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "base/error.h"
#include "platform/file_version.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::platform {
namespace {

using Parts = std::array<std::uint16_t, 4>;
using test::VersionStringTable;

// Each case writes its string tables and translation list into a copy of a tiny program, then
// reads the copy with both version functions.
TEST(FileVersionTest, TableOfTheFirstTranslationElseTheFirstTable) {
  test::TempDir dir;
  using Translations = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  // 1200 is 0x04B0, so this pair asks for the table "040704B0".
  const Translations german{{0x0407, 1200}};
  struct Case {
    const char* label;
    std::vector<VersionStringTable> tables;
    Translations translations;
    std::string expected;
  };
  // The tables carry different versions, so the result tells which one was read. In the second
  // case 1252 is 0x04E4: the wanted "040904E4" is not there, although a table of the same language
  // is, and the first table is used.
  const Case cases[] = {
      {"table name matched without regard to case, not the first table",
       {{"040904B0", {{"FileVersion", "1.0.0.1"}}}, {"040704b0", {{"FileVersion", "2.0.0.2"}}}},
       german,
       "2.0.0.2"},
      {"no table for the translation: the first table",
       {{"040704B0", {{"FileVersion", "1.0.0.1"}}}, {"040904B0", {{"FileVersion", "2.0.0.2"}}}},
       {{0x0409, 1252}},
       "1.0.0.1"},
      {"no translation list: the first table",
       {{"040904E4", {{"FileVersion", "1.0.0.1"}}}, {"040704B0", {{"FileVersion", "2.0.0.2"}}}},
       {},
       "1.0.0.1"},
      {"only the first translation counts",
       {{"040704B0", {{"FileVersion", "1.0.0.1"}}}, {"040904B0", {{"FileVersion", "2.0.0.2"}}}},
       {{0x0409, 1200}, {0x0407, 1200}},
       "2.0.0.2"},
      {"the chosen table without the entry: empty, even when another table has it",
       {{"040904B0", {{"FileVersion", "1.0.0.1"}}}, {"040704B0", {{"ProductName", "M"}}}},
       german,
       ""},
      {"entry name matched without regard to case",
       {{"040704B0", {{"ProductName", "M"}, {"fileVERSION", "3.0.0.3"}}}},
       german,
       "3.0.0.3"},
      {"no string table at all", {}, german, ""},
      {"text beyond ASCII",
       {{"040704B0", {{"FileVersion", "1.0 \xc3\x9f\xe4\xb8\xad"}}}},
       german,
       "1.0 \xc3\x9f\xe4\xb8\xad"},
  };
  // Gives each case a file of its own: copy0.exe, copy1.exe and so on.
  int index = 0;
  for (const Case& c : cases) {
    const std::filesystem::path copy = dir.path() / ("copy" + std::to_string(index++) + ".exe");
    // The fixed version is the same in each case and differs from the texts, so a mix-up of the
    // two would show.
    test::MakeCopyWithVersionResource(QUORLAN_TINY_PROGRAM, copy, {4, 3, 2, 1}, c.tables,
                                      c.translations);
    EXPECT_EQ(FileVersionString(copy), c.expected) << c.label;
    // The fixed version does not come from the string tables, so it must be found even where the
    // text is empty. The parentheses around Parts keep its commas from splitting the macro's
    // arguments.
    EXPECT_EQ(FixedFileVersion(copy), (Parts{4, 3, 2, 1})) << c.label;
  }
}

}  // namespace
}  // namespace quorlan::platform
