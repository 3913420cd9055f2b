// Tests of the version record read from stamped executables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "base/error.h"
#include "platform/file_version.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;
using Parts = std::array<std::uint16_t, 4>;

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

TEST(FileVersionTest, BuildStampsTheProjectVersion) {
  EXPECT_EQ(FileVersionString(QUORLAN_TINY_PROGRAM), QUORLAN_PROJECT_VERSION);
  const Parts parts = FixedFileVersion(QUORLAN_TINY_PROGRAM);
  EXPECT_EQ(std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                std::to_string(parts[2]) + "." + std::to_string(parts[3]),
            QUORLAN_PROJECT_VERSION);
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
      // A longer record than the build's: nothing else in the file moves.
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
    const std::filesystem::path copy = dir.path() / ("copy" + std::to_string(index++) + ".exe");
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, copy, c.version, c.fixed);
    EXPECT_EQ(FileVersionString(copy), c.file_version) << c.version;
    EXPECT_EQ(FixedFileVersion(copy), c.parts) << c.version;
  }
}

TEST(FileVersionTest, StampedCopyStillRuns) {
  test::TempDir dir;
  const std::filesystem::path copy = dir.path() / "modules" / "M" / "M.exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, copy, "9.9.9.9");
  const ProcessOutput output = RunAndCapture(copy, {"ok"});
  EXPECT_EQ(output.std_out, "tiny program ok\n");
  EXPECT_EQ(output.exit_code, 0);
  // And a restamped copy of a copy replaces the record instead of adding a second one.
  const std::filesystem::path again = dir.path() / "again.exe";
  test::MakeVersionedCopy(copy, again, "");
  EXPECT_EQ(FileVersionString(again), "");
  test::MakeVersionedCopy(again, copy, "1.2.3.4");
  EXPECT_EQ(FileVersionString(copy), "1.2.3.4");
}

TEST(FileVersionTest, RecordNamesIgnoreCaseAndLineEnds) {
  test::TempDir dir;
  const std::filesystem::path record = dir.path() / "record";
  test::WriteFileBytes(record,
                       "productname=Other\r\nfileversion=5.4.3.2\r\nFIXEDFILEVERSION=5.4.3.2\r\n");
  const std::filesystem::path copy = dir.path() / "copy.exe";
  const ProcessOutput objcopy =
      RunAndCapture(*FindProgram("objcopy"),
                    {"--remove-section=.qversion", "--add-section=.qversion=" + record.string(),
                     QUORLAN_TINY_PROGRAM, copy.string()});
  ASSERT_EQ(objcopy.exit_code, 0);
  EXPECT_EQ(FileVersionString(copy), "5.4.3.2");
  EXPECT_EQ(FixedFileVersion(copy), (Parts{5, 4, 3, 2}));
}

TEST(FileVersionTest, FilesWithoutAReadableRecordAreErrors) {
  test::TempDir dir;
  const std::filesystem::path unversioned = dir.path() / "unversioned.exe";
  test::MakeUnversionedCopy(QUORLAN_TINY_PROGRAM, unversioned);
  const std::filesystem::path text = dir.path() / "script.exe";
  test::WriteFileBytes(text, "#!/bin/sh\necho hello\n");
  const std::filesystem::path empty = dir.path() / "empty.exe";
  test::WriteFileBytes(empty, "");
  const std::filesystem::path truncated = dir.path() / "truncated.exe";
  test::WriteFileBytes(truncated, test::ReadFileBytes(QUORLAN_TINY_PROGRAM).substr(0, 200));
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionError(c.file),
              "Cannot read the version of \"" + c.file.string() + "\": " + c.reason);
  }
}

TEST(FileVersionTest, InvalidFixedVersionIsAnError) {
  test::TempDir dir;
  for (const std::string fixed : {"1.2.3", "1.2.3.65536", "1.2.3.x", "1..2.3", "1.2.3.4.5"}) {
    const std::filesystem::path copy = dir.path() / "copy.exe";
    std::filesystem::remove(copy);
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, copy, "1.2.3.4", fixed);
    EXPECT_EQ(FileVersionString(copy), "1.2.3.4");
    try {
      FixedFileVersion(copy);
      ADD_FAILURE() << fixed << " was read";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), HasSubstr("invalid fixed file version")) << fixed;
    }
  }
}

}  // namespace
}  // namespace quorlan::platform
