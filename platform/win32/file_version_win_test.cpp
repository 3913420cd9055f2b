// Tests of the version resource read from stamped executables, on Windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>

#include "base/error.h"
#include "platform/file_version.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::platform {
namespace {

using Parts = std::array<std::uint16_t, 4>;
using test::VersionStringTable;

// The error text of reading a file's version, or "" when it was read.
std::string VersionError(const std::filesystem::path& file) {
  try {
    FileVersionString(file);
  } catch (const Error& error) {
    // Both readers refuse the same files the same way.
    try {
      FixedFileVersion(file);
      return "FixedFileVersion read what FileVersionString refused";
    } catch (const Error& fixed_error) {
      EXPECT_EQ(std::string(error.what()), std::string(fixed_error.what()));
    }
    return error.what();
  }
  return "";
}

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK CountName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR count) {
  EnumResourceLanguagesW(module, type, name, &CountLanguage, count);
  return TRUE;
}

// How many version resources (names times languages) the file holds.
int VersionResourceCount(const std::filesystem::path& file) {
  const HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  EXPECT_NE(module, nullptr);
  if (module == nullptr) return -1;
  int count = 0;
  EnumResourceNamesW(module, RT_VERSION, &CountName, reinterpret_cast<LONG_PTR>(&count));
  FreeLibrary(module);
  return count;
}

TEST(FileVersionTest, BuildStampsTheProjectVersion) {
  EXPECT_EQ(FileVersionString(QUORLAN_TINY_PROGRAM), QUORLAN_PROJECT_VERSION);
  const Parts parts = FixedFileVersion(QUORLAN_TINY_PROGRAM);
  EXPECT_EQ(std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                std::to_string(parts[2]) + "." + std::to_string(parts[3]),
            QUORLAN_PROJECT_VERSION);
  EXPECT_EQ(VersionResourceCount(QUORLAN_TINY_PROGRAM), 1);
}

TEST(FileVersionTest, StampedCopiesCarryTheirVersion) {
  test::TempDir dir;
  struct Case {
    std::string version;
    std::string fixed;  // empty: derived from version
    std::string file_version;
    Parts parts;
  };
  const Case cases[] = {
      {"1.0.1.22", "", "1.0.1.22", {1, 0, 1, 22}},
      {"65535.0.9.65535", "", "65535.0.9.65535", {65535, 0, 9, 65535}},
      {"2.10.300.4000", "", "2.10.300.4000", {2, 10, 300, 4000}},
      // The text is what the update logic compares; the fixed version may differ from it.
      {"1.0.1.22.5", "", "1.0.1.22.5", {1, 0, 1, 22}},
      {"3.1", "7.6.5.4", "3.1", {7, 6, 5, 4}},
      // No "FileVersion" entry: empty text, the fixed version still readable.
      {"", "", "", {0, 0, 0, 0}},
      {"", "1.2.3.4", "", {1, 2, 3, 4}},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Paths with characters outside any ANSI code page work too.
    const std::filesystem::path copy =
        dir.path() / (L"Kopie-\u00e4\u4e2d-" + std::to_wstring(index++) + L".exe");
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, copy, c.version, c.fixed);
    EXPECT_EQ(FileVersionString(copy), c.file_version) << c.version;
    EXPECT_EQ(FixedFileVersion(copy), c.parts) << c.version;
    EXPECT_EQ(VersionResourceCount(copy), 1) << c.version;
  }
}

TEST(FileVersionTest, StampedCopyStillRuns) {
  test::TempDir dir;
  const std::filesystem::path copy = dir.path() / "modules" / "M" / "M.exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, copy, "9.9.9.9");
  const ProcessOutput output = RunAndCapture(copy, {"ok"});
  EXPECT_EQ(output.std_out, "tiny program ok\n");
  EXPECT_EQ(output.exit_code, 0);
  // And a restamped copy of a copy replaces the resource instead of adding a second one.
  const std::filesystem::path again = dir.path() / "again.exe";
  test::MakeVersionedCopy(copy, again, "");
  EXPECT_EQ(FileVersionString(again), "");
  test::MakeVersionedCopy(again, copy, "1.2.3.4");
  EXPECT_EQ(FileVersionString(copy), "1.2.3.4");
  EXPECT_EQ(VersionResourceCount(copy), 1);
}

TEST(FileVersionTest, TableOfTheFirstTranslationElseTheFirstTable) {
  test::TempDir dir;
  using Translations = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  const Translations german{{0x0407, 1200}};
  struct Case {
    const char* label;
    std::vector<VersionStringTable> tables;
    Translations translations;
    std::string expected;
  };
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
  int index = 0;
  for (const Case& c : cases) {
    const std::filesystem::path copy = dir.path() / ("copy" + std::to_string(index++) + ".exe");
    test::MakeCopyWithVersionResource(QUORLAN_TINY_PROGRAM, copy, {4, 3, 2, 1}, c.tables,
                                      c.translations);
    EXPECT_EQ(FileVersionString(copy), c.expected) << c.label;
    EXPECT_EQ(FixedFileVersion(copy), (Parts{4, 3, 2, 1})) << c.label;
  }
}

TEST(FileVersionTest, FilesWithoutAReadableResourceAreErrors) {
  test::TempDir dir;
  const std::filesystem::path unversioned = dir.path() / "unversioned.exe";
  test::MakeUnversionedCopy(QUORLAN_TINY_PROGRAM, unversioned);
  EXPECT_EQ(VersionResourceCount(unversioned), 0);
  const std::filesystem::path text = dir.path() / "script.exe";
  test::WriteFileBytes(text, "@echo hello\r\n");
  const std::filesystem::path empty = dir.path() / "empty.exe";
  test::WriteFileBytes(empty, "");
  const std::filesystem::path truncated = dir.path() / "truncated.exe";
  // Whole headers, but the sections' content cut off.
  test::WriteFileBytes(truncated, test::ReadFileBytes(QUORLAN_TINY_PROGRAM).substr(0, 4096));
  const std::filesystem::path folder = dir.path() / "folder.exe";
  std::filesystem::create_directories(folder);

  struct Case {
    std::filesystem::path file;
    std::string reason;
  };
  const Case cases[] = {
      {unversioned, "no version information"},
      {text, "not a program file"},
      {empty, "not a program file"},
      {truncated, "not a program file"},
      {folder, "not a program file"},
      {dir.path() / "missing.exe", "the file does not exist"},
      {dir.path() / "missing" / "M.exe", "the file does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionError(c.file),
              "Cannot read the version of \"" + PathToUtf8(c.file) + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace quorlan::platform
