// Linux: the text form of the version record (the contract of the readers:
// file_version_test.cpp).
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

// Gives a copy of a small program a version section and reads it back through both readers. The
// first test writes the record by hand, with odd letter case and CRLF line ends, and has objcopy
// put it in place of the old section; the second feeds malformed fixed versions to the strict
// parser.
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

TEST(FileVersionTest, InvalidFixedVersionIsAnError) {
  test::TempDir dir;
  // In turn: too few parts, a part one above 65535, a character that is no digit, an empty part,
  // and a fourth dot.
  for (const std::string fixed : {"1.2.3", "1.2.3.65536", "1.2.3.x", "1..2.3", "1.2.3.4.5"}) {
    const std::filesystem::path copy = dir.path() / "copy.exe";
    std::filesystem::remove(copy);
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, copy, "1.2.3.4", fixed);
    // The malformed fixed version must not disturb the text version in the same record.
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
