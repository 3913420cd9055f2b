// Tests of the version record read from stamped executables, on both systems.
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorlan::platform {
namespace {

using Parts = std::array<std::uint16_t, 4>;

const std::filesystem::path kTinyProgram = PathFromUtf8(QUORLAN_TINY_PROGRAM);

// How many version records the file holds, counted by the system's own tools; a restamped
// copy must hold exactly one.
#ifdef _WIN32
BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK CountName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR count) {
  EnumResourceLanguagesW(module, type, name, &CountLanguage, count);
  return TRUE;
}

// Version resources: names times languages.
int VersionRecordCount(const std::filesystem::path& file) {
  const HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  EXPECT_NE(module, nullptr);
  if (module == nullptr) return -1;
  int count = 0;
  EnumResourceNamesW(module, RT_VERSION, &CountName, reinterpret_cast<LONG_PTR>(&count));
  FreeLibrary(module);
  return count;
}
#else
// ".qversion" sections, as readelf (binutils) lists them.
int VersionRecordCount(const std::filesystem::path& file) {
  const std::optional<std::filesystem::path> readelf = FindProgram("readelf");
  EXPECT_TRUE(readelf.has_value()) << "readelf (binutils) is needed";
  if (!readelf) return -1;
  const ProcessOutput sections = RunAndCapture(*readelf, {"-S", "-W", file.string()});
  EXPECT_EQ(sections.exit_code, 0) << sections.std_out;
  int count = 0;
  for (std::size_t at = sections.std_out.find(" .qversion "); at != std::string::npos;
       at = sections.std_out.find(" .qversion ", at + 1)) {
    ++count;
  }
  return count;
}
#endif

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
  EXPECT_EQ(FileVersionString(kTinyProgram), QUORLAN_PROJECT_VERSION);
  const Parts parts = FixedFileVersion(kTinyProgram);
  EXPECT_EQ(std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                std::to_string(parts[2]) + "." + std::to_string(parts[3]),
            QUORLAN_PROJECT_VERSION);
  EXPECT_EQ(VersionRecordCount(kTinyProgram), 1);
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
    // Paths with characters outside any ANSI code page work too.
    const std::filesystem::path copy =
        dir.path() / PathFromUtf8("Kopie-\xc3\xa4\xe4\xb8\xad-" + std::to_string(index++) + ".exe");
    test::MakeVersionedCopy(kTinyProgram, copy, c.version, c.fixed);
    EXPECT_EQ(FileVersionString(copy), c.file_version) << c.version;
    EXPECT_EQ(FixedFileVersion(copy), c.parts) << c.version;
    EXPECT_EQ(VersionRecordCount(copy), 1) << c.version;
  }
}

TEST(FileVersionTest, StampedCopyStillRuns) {
  test::TempDir dir;
  const std::filesystem::path copy = dir.path() / "modules" / "M" / "M.exe";
  test::MakeVersionedCopy(kTinyProgram, copy, "9.9.9.9");
  const ProcessOutput output = RunAndCapture(copy, {"ok"});
  EXPECT_EQ(output.std_out, "tiny program ok\n");
  EXPECT_EQ(output.exit_code, 0);
  // And a restamped copy of a copy replaces the record instead of adding a second one.
  const std::filesystem::path again = dir.path() / "again.exe";
  test::MakeVersionedCopy(copy, again, "");
  EXPECT_EQ(FileVersionString(again), "");
  test::MakeVersionedCopy(again, copy, "1.2.3.4");
  EXPECT_EQ(FileVersionString(copy), "1.2.3.4");
  EXPECT_EQ(VersionRecordCount(copy), 1);
}

TEST(FileVersionTest, FilesWithoutAReadableRecordAreErrors) {
  test::TempDir dir;
  const std::filesystem::path unversioned = dir.path() / "unversioned.exe";
  test::MakeUnversionedCopy(kTinyProgram, unversioned);
  EXPECT_EQ(VersionRecordCount(unversioned), 0);
  // Scripts of either system.
  const std::filesystem::path shell_script = dir.path() / "script.exe";
  test::WriteFileBytes(shell_script, "#!/bin/sh\necho hello\n");
  const std::filesystem::path batch_script = dir.path() / "batch.exe";
  test::WriteFileBytes(batch_script, "@echo hello\r\n");
  const std::filesystem::path empty = dir.path() / "empty.exe";
  test::WriteFileBytes(empty, "");
  // Cut inside the headers, and with whole headers but the sections' content cut off.
  const std::string program = test::ReadFileBytes(kTinyProgram);
  const std::filesystem::path cut_in_headers = dir.path() / "cut-in-headers.exe";
  test::WriteFileBytes(cut_in_headers, program.substr(0, 200));
  const std::filesystem::path cut_in_sections = dir.path() / "cut-in-sections.exe";
  test::WriteFileBytes(cut_in_sections, program.substr(0, 4096));
  const std::filesystem::path folder = dir.path() / "folder.exe";
  std::filesystem::create_directories(folder);

  struct Case {
    std::filesystem::path file;
    std::string reason;
  };
  const Case cases[] = {
      {unversioned, "no version information"},
      {shell_script, "not a program file"},
      {batch_script, "not a program file"},
      {empty, "not a program file"},
      {cut_in_headers, "not a program file"},
      {cut_in_sections, "not a program file"},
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
