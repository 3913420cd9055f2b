// Unpacking real ZIP archives into a modules folder: names, folders, times, modes, escapes.
#include "updater/package_unpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "common/error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"
#include "updater/updater_test_support.h"
#include "updater/zip_reader.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using test::ZipSpec;

// Every path below `folder`, relative with "/" between its parts, folders included.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::u8string name = fs::relative(entry.path(), folder).generic_u8string();
    names.insert(std::string(name.begin(), name.end()));
  }
  return names;
}

#ifndef _WIN32
fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }
#endif

class UnpackTest : public ::testing::Test {
 protected:
  // The installation root holds modules/ (the destination) and tmp/ (the archive).
  fs::path Modules() const { return root_.path() / "modules"; }
  fs::path Archive() const { return root_.path() / "tmp" / "M.zip"; }

  void Write(const std::vector<ZipSpec>& entries) {
    fs::create_directories(Archive().parent_path());
    test::WriteZip(Archive(), entries);
  }
  void Unpack() { UnpackArchive(*ZipReader::Open(Archive()), Modules()); }

  test::TempDir root_;
};

TEST(EntrySegmentsTest, SeparatorsAndDotsInside) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CheckedEntrySegments("M/M.exe"), (V{"M", "M.exe"}));
  EXPECT_EQ(CheckedEntrySegments("M\\M.exe"), (V{"M", "M.exe"}));
  EXPECT_EQ(CheckedEntrySegments("M\\sub/x.txt"), (V{"M", "sub", "x.txt"}));
  EXPECT_EQ(CheckedEntrySegments("./M//x/"), (V{"M", "x"}));
  EXPECT_EQ(CheckedEntrySegments("a/../b"), (V{"b"}));
  EXPECT_EQ(CheckedEntrySegments("a\\..\\b"), (V{"b"}));
  EXPECT_EQ(CheckedEntrySegments("..a/b.."), (V{"..a", "b.."}));
  EXPECT_EQ(CheckedEntrySegments("M/x. y/ .a"), (V{"M", "x. y", " .a"}));
  EXPECT_TRUE(IsFolderEntryName("M/"));
  EXPECT_TRUE(IsFolderEntryName("M\\"));
  EXPECT_FALSE(IsFolderEntryName("M/M.exe"));
}

class RefusedNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedNameTest, IsAnUnpackingError) {
  EXPECT_THROW(CheckedEntrySegments(GetParam()), Error);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values("", "/etc/x", "\\x", "//server/share/x", "C:/x", "c:x",
                                           "C:\\x", "M/a:b", "..", "../x", "..\\x", "M/../../x",
                                           "M\\..\\..\\x", "a/b/../../../x", "./../x", "a/../..",
                                           // dots and blanks only, which Windows may read as ".."
                                           "M/.. /x", "M/... /x", "M/...", " ..", "M/. .\\x"));

TEST_F(UnpackTest, StoredAndDeflatedFilesAndFolders) {
  const std::string big(200000, 'z');
  Write({test::ZipFolder("M/"), test::ZipFile("M/M.exe", "program").Stored(),
         test::ZipFile("M/scripts/users.ps1", big), test::ZipFile("M\\conf\\a.ini", "[A]\r\n"),
         test::ZipFolder("M/empty/")});
  Unpack();
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "M.exe"), "program");
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "scripts" / "users.ps1"), big);
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "conf" / "a.ini"), "[A]\r\n");
  EXPECT_TRUE(fs::is_directory(Modules() / "M" / "empty"));
  EXPECT_EQ(Listing(Modules()),
            (std::set<std::string>{"M", "M/M.exe", "M/scripts", "M/scripts/users.ps1", "M/conf",
                                   "M/conf/a.ini", "M/empty"}));
}

TEST_F(UnpackTest, ReplacesExistingFilesAndKeepsOthers) {
  WriteFileBytes(Modules() / "M" / "M.exe", "old program");
  WriteFileBytes(Modules() / "M" / "keep.txt", "kept");
  Write({test::ZipFile("M/M.exe", "new")});
  Unpack();
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "M.exe"), "new");
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "keep.txt"), "kept");
}

TEST_F(UnpackTest, EntriesWithoutModuleFolderLandInModules) {
  Write({test::ZipFile("M.exe", "top")});
  Unpack();
  EXPECT_EQ(ReadFileBytes(Modules() / "M.exe"), "top");
}

class EscapeTest : public UnpackTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EscapeTest, RefusedAndNothingWrittenOutside) {
  Write({test::ZipFile("M/M.exe", "inside"), test::ZipFile(GetParam(), "escaped")});
  const std::set<std::string> with_archive = Listing(root_.path());
  EXPECT_THROW(Unpack(), Error);
  // Entries before the refused one stay; nothing else appears anywhere in the root.
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "M.exe"), "inside");
  std::set<std::string> expected = with_archive;
  expected.insert({"modules", "modules/M", "modules/M/M.exe"});
  EXPECT_EQ(Listing(root_.path()), expected);
  EXPECT_FALSE(fs::exists("/tmp/evil-absolute.txt"));
}

INSTANTIATE_TEST_SUITE_P(Names, EscapeTest,
                         ::testing::Values("../evil.txt", "..\\evil.txt", "M/../../evil.txt",
                                           "M\\..\\..\\tmp\\evil.txt", "../modules2/evil.txt",
                                           "/tmp/evil-absolute.txt", "C:/evil.txt", "C:evil.txt",
                                           // Windows would read these as "..":
                                           "M/.. /.. /evil.txt", "M/..  ./... /evil.txt"));

#ifndef _WIN32
// Linux only: the C++ library cannot create links on Windows, where links need privileges.
TEST_F(UnpackTest, LinkInsideLeadingOutsideIsRefused) {
  test::TempDir outside;
  fs::create_directories(Modules());
  fs::create_directory_symlink(outside.path(), Modules() / "M");
  Write({test::ZipFile("M/M.exe", "through the link")});
  EXPECT_THROW(Unpack(), Error);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}
#endif

#ifndef _WIN32
// Linux only: the Windows build's ZIP library has no encryption, so no AES entry can be
// written there; the test below sets the traditional encryption flag instead.
TEST_F(UnpackTest, EncryptedEntryRefusedAndNotWritten) {
  Write({test::ZipFile("M/a.txt", "plain"), test::ZipFile("M/M.exe", "secret").Encrypted("pw")});
  EXPECT_THROW(Unpack(), Error);
  EXPECT_EQ(Listing(Modules()), (std::set<std::string>{"M", "M/a.txt"}));
}
#endif

// An entry encrypted the traditional way: the encryption flag set in its local and central
// headers, as the archivers write it. The entry before it stays unpacked.
TEST_F(UnpackTest, TraditionallyEncryptedEntryRefused) {
  const std::string name = "M/M.exe";
  Write({test::ZipFile("M/a.txt", "plain").Stored(), test::ZipFile(name, "secret").Stored()});
  std::string bytes = ReadFileBytes(Archive());
  // The name stands 30 bytes after a local header's start, 46 after a central header's; the
  // general-purpose flags at 6 and 8.
  const struct {
    std::string signature;
    size_t name_at, flags_at;
  } headers[] = {{std::string("PK\x03\x04", 4), 30, 6}, {std::string("PK\x01\x02", 4), 46, 8}};
  int flagged = 0;
  for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    for (const auto& header : headers) {
      if (at >= header.name_at && bytes.compare(at - header.name_at, 4, header.signature) == 0) {
        char& flags = bytes[at - header.name_at + header.flags_at];
        flags = static_cast<char>(flags | 0x01);
        ++flagged;
      }
    }
  }
  ASSERT_EQ(flagged, 2);
  WriteFileBytes(Archive(), bytes);
  ASSERT_TRUE(ZipReader::Open(Archive())->Entry(1).encrypted);
  EXPECT_THROW(Unpack(), Error);
  EXPECT_EQ(Listing(Modules()), (std::set<std::string>{"M", "M/a.txt"}));
}

#ifndef _WIN32
// Linux only: archives of the system's zip tool, which Windows does not have.
TEST_F(UnpackTest, TraditionallyEncryptedArchiveOfTheZipToolRefused) {
  WriteFileBytes(root_.path() / "src" / "M" / "M.exe", "secret");
  fs::create_directories(Archive().parent_path());
  const std::string command = "cd '" + (root_.path() / "src").string() + "' && zip -q -P pw '" +
                              Archive().string() + "' M/M.exe";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_THROW(Unpack(), Error);
  EXPECT_FALSE(fs::exists(Modules() / "M" / "M.exe"));
}
#endif

TEST_F(UnpackTest, ModificationTimesKept) {
  const auto stamp = test::LocalTime(2021, 3, 4, 5, 6, 8);
  const auto folder_stamp = test::LocalTime(2020, 1, 2, 3, 4, 6);
  Write({test::ZipFolder("M/").Time(folder_stamp), test::ZipFile("M/M.exe", "x").Time(stamp),
         test::ZipFile("M/b.txt", "y").Stored().Time(stamp + std::chrono::hours(24))});
  Unpack();
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(Modules() / "M" / "M.exe")), stamp);
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(Modules() / "M" / "b.txt")),
            stamp + std::chrono::hours(24));
}

// A package made on Unix may mark a file read-only; on Windows that would be the read-only
// attribute, and the next update of the file would be refused.
TEST_F(UnpackTest, FileMarkedReadOnlyInThePackageStaysReplaceable) {
  Write({test::ZipFile("M/ro.txt", "old").Mode(0100444)});
  Unpack();
  EXPECT_NE(fs::status(Modules() / "M" / "ro.txt").permissions() & fs::perms::owner_write,
            fs::perms::none);
  Write({test::ZipFile("M/ro.txt", "new").Mode(0100444)});
  Unpack();
  EXPECT_EQ(test::ReadFileBytes(Modules() / "M" / "ro.txt"), "new");
}

#ifndef _WIN32
// Linux only: Unix permission bits, which Windows files do not have.
TEST_F(UnpackTest, UnixModesKeptWithoutGroupOrOtherWrite) {
  Write({test::ZipFile("M/run.sh", "a").Mode(0100750), test::ZipFile("M/M.exe", "b").Mode(0100644),
         test::ZipFile("M/open.txt", "c").Mode(0100777),
         test::ZipFile("M/ro.txt", "d").Mode(0100400)});
  Unpack();
  EXPECT_EQ(Mode(Modules() / "M" / "run.sh"), static_cast<fs::perms>(0750));
  // The archive says so: a .exe without execute bits stays that way.
  EXPECT_EQ(Mode(Modules() / "M" / "M.exe"), static_cast<fs::perms>(0644));
  EXPECT_EQ(Mode(Modules() / "M" / "open.txt"), static_cast<fs::perms>(0755));
  // The owner keeps write, so the next package can replace the file.
  EXPECT_EQ(Mode(Modules() / "M" / "ro.txt"), static_cast<fs::perms>(0600));
}

TEST_F(UnpackTest, WithoutUnixModesExeFilesBecomeExecutable) {
  Write({test::ZipFile("M/M.exe", "b"), test::ZipFile("M/Other.EXE", "c"),
         test::ZipFile("M/readme.txt", "d")});
  Unpack();
  EXPECT_EQ(Mode(Modules() / "M" / "M.exe"), static_cast<fs::perms>(0755));
  EXPECT_EQ(Mode(Modules() / "M" / "Other.EXE"), static_cast<fs::perms>(0755));
  EXPECT_EQ(Mode(Modules() / "M" / "readme.txt"), static_cast<fs::perms>(0644));
}

TEST_F(UnpackTest, ArchiveOfTheZipToolWithFoldersAndModes) {
  const fs::path source = root_.path() / "src";
  WriteFileBytes(source / "M" / "M.exe", "program");
  WriteFileBytes(source / "M" / "scripts" / "users.ps1", "script");
  fs::permissions(source / "M" / "M.exe", static_cast<fs::perms>(0700));
  fs::create_directories(Archive().parent_path());
  const std::string command =
      "cd '" + source.string() + "' && zip -q -r '" + Archive().string() + "' M";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Unpack();
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "M.exe"), "program");
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "scripts" / "users.ps1"), "script");
  EXPECT_EQ(Mode(Modules() / "M" / "M.exe"), static_cast<fs::perms>(0700));
}
#endif

TEST_F(UnpackTest, SymbolicLinkEntryRefused) {
  Write({test::ZipFile("M/link", "/etc/passwd").Mode(0120777)});
  EXPECT_THROW(Unpack(), Error);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Modules() / "M" / "link")));
}

TEST_F(UnpackTest, FileEntryOverAFolderFailsAndLeavesNoTemporaryFile) {
  fs::create_directories(Modules() / "M" / "M.exe");
  Write({test::ZipFile("M/M.exe", "x")});
  EXPECT_THROW(Unpack(), Error);
  EXPECT_EQ(Listing(Modules()), (std::set<std::string>{"M", "M/M.exe"}));
}

TEST_F(UnpackTest, ChecksumMismatchKeepsTheOldFileWhole) {
  WriteFileBytes(Modules() / "M" / "M.exe", "old program");
  const std::string content = "new program content that is long enough";
  Write({test::ZipFile("M/M.exe", content).Stored()});
  // Damage one byte of the stored data; the checksum tells only at the end of the entry.
  std::string bytes = ReadFileBytes(Archive());
  const size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = 'X';
  WriteFileBytes(Archive(), bytes);
  EXPECT_THROW(Unpack(), Error);
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "M.exe"), "old program");
  EXPECT_EQ(Listing(Modules()), (std::set<std::string>{"M", "M/M.exe"}));
}

// Whether this process still holds the file open (on Windows an open file cannot be removed).
bool HeldOpen(const fs::path& file) {
#ifdef _WIN32
  std::error_code error;
  return !fs::remove(file, error);
#else
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(fd.path(), error) == file) return true;
  }
  return false;
#endif
}

TEST_F(UnpackTest, EntryIsReleasedWhenTheSinkFails) {
  Write({test::ZipFile("M/M.exe", std::string(200 * 1024, 'x'))});
  {
    const auto reader = ZipReader::Open(Archive());
    int pieces = 0;
    EXPECT_THROW(reader->Extract(0,
                                 [&](std::string_view) {
                                   if (++pieces == 2) throw Error("disk full");
                                 }),
                 Error);
    EXPECT_EQ(pieces, 2);
  }
  EXPECT_FALSE(HeldOpen(fs::canonical(Archive())));
}

TEST_F(UnpackTest, NotAnArchive) {
  WriteFileBytes(Archive(), "this is no zip file");
  EXPECT_THROW(ZipReader::Open(Archive()), Error);
  EXPECT_THROW(ZipReader::Open(root_.path() / "missing.zip"), Error);
}

class RunningModuleTest : public UnpackTest {
 protected:
  void SetUp() override {
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, executable_, "1.0.0.1");
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, new_copy_, "1.0.0.2");
  }
  const std::string name_ = "UpdRun" + std::to_string(platform::CurrentProcessId());
  const fs::path executable_ = Modules() / name_ / (name_ + ".exe");
  const fs::path new_copy_ = root_.path() / "new" / (name_ + ".exe");
};

#ifndef _WIN32
// Unpacking in place over a running program fails ("text file busy"); the updater writes
// beside the target and renames, so the module can be updated while the service runs it.
TEST_F(RunningModuleTest, RunningModuleExecutableIsReplaced) {
  test::Sleepers sleepers;
  ASSERT_TRUE(test::WaitUntil(sleepers.Start(executable_), name_ + ".exe", true));
  Write({test::ZipFileFrom(name_ + "/" + name_ + ".exe", new_copy_)});
  Unpack();
  EXPECT_EQ(ReadFileBytes(executable_), ReadFileBytes(new_copy_));
  EXPECT_EQ(Mode(executable_), static_cast<fs::perms>(0755));
}
#else
// Windows keeps a running program's file from being replaced or deleted: unpacking fails at
// that entry with an error naming the file; the running file stays whole, entries before it
// stay unpacked and no temporary file is left beside it.
TEST_F(RunningModuleTest, RunningModuleExecutableCannotBeReplaced) {
  test::Sleepers sleepers;
  ASSERT_TRUE(test::WaitUntil(sleepers.Start(executable_), name_ + ".exe", true));
  const std::string before = ReadFileBytes(executable_);
  Write({test::ZipFile(name_ + "/notes.txt", "n"),
         test::ZipFileFrom(name_ + "/" + name_ + ".exe", new_copy_)});
  try {
    Unpack();
    FAIL() << "the running program's file was replaced";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(platform::PathToUtf8(executable_)));
  }
  EXPECT_EQ(ReadFileBytes(executable_), before);
  EXPECT_EQ(Listing(Modules() / name_), (std::set<std::string>{"notes.txt", name_ + ".exe"}));
}
#endif

}  // namespace
}  // namespace quorlan
