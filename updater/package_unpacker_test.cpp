// Unpacking real ZIP archives into a modules folder: names, folders, times, modes, escapes.
#include "updater/package_unpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updater/updater_test_support.h"
#include "tests/support/versioned_copy.h"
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
  // Nothing of the package appears anywhere in the root, the entry before the refused one
  // included; only the destination folder is there.
  std::set<std::string> expected = with_archive;
  expected.insert("modules");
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
  EXPECT_EQ(Listing(Modules()), std::set<std::string>{});
}
#endif

// An entry encrypted the traditional way: the encryption flag set in its local and central
// headers, as the archivers write it. The entry before it is not unpacked either.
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
  EXPECT_EQ(Listing(Modules()), std::set<std::string>{});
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

// The old module: a program, a companion file and a folder of data.
void WriteOldModule(const fs::path& modules) {
  WriteFileBytes(modules / "M" / "M.exe", "old program");
  WriteFileBytes(modules / "M" / "lib.dll", "old library");
  WriteFileBytes(modules / "M" / "data" / "a.txt", "old data");
}
const std::set<std::string> kOldListing = {"M", "M/M.exe", "M/lib.dll", "M/data", "M/data/a.txt"};

void ExpectOldModule(const fs::path& modules) {
  EXPECT_EQ(Listing(modules), kOldListing);
  EXPECT_EQ(ReadFileBytes(modules / "M" / "M.exe"), "old program");
  EXPECT_EQ(ReadFileBytes(modules / "M" / "lib.dll"), "old library");
  EXPECT_EQ(ReadFileBytes(modules / "M" / "data" / "a.txt"), "old data");
}

// The last entry fails its checksum after every other entry was written: nothing of the
// new version may be left beside the old one, new files and folders included.
TEST_F(UnpackTest, CorruptLastEntryLeavesTheOldModuleExactlyAsItWas) {
  WriteOldModule(Modules());
  const std::string content = "new data content that is long enough";
  Write({test::ZipFile("M/M.exe", "new program"), test::ZipFile("M/lib.dll", "new library"),
         test::ZipFile("M/new/b.txt", "new file in a new folder"),
         test::ZipFile("M/data/a.txt", content).Stored()});
  std::string bytes = ReadFileBytes(Archive());
  const size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = 'X';
  WriteFileBytes(Archive(), bytes);
  EXPECT_THROW(Unpack(), Error);
  ExpectOldModule(Modules());
}

// Every entry was written, but one cannot be put in its place (a folder stands there): the
// entries already renamed over their targets get their old content back.
TEST_F(UnpackTest, EntryThatCannotBePutInPlacePutsTheEarlierOnesBack) {
  WriteOldModule(Modules());
  Write({test::ZipFile("M/M.exe", "new program"), test::ZipFile("M/added.txt", "added"),
         test::ZipFile("M/lib.dll", "new library"), test::ZipFile("M/data", "file over folder")});
  try {
    Unpack();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Cannot replace \""));
  }
  ExpectOldModule(Modules());
}

// A run killed while unpacking leaves its temporary files; the next run removes them before
// it unpacks, and leaves every other file alone.
TEST_F(UnpackTest, LeftoversOfAKilledRunAreRemovedByTheNextRun) {
  WriteOldModule(Modules());
  WriteFileBytes(Modules() / "M" / ".M.exe.4242-0.part", "half new program");
  WriteFileBytes(Modules() / "M" / "data" / ".a.txt.77-13.old", "old data kept aside");
  WriteFileBytes(Modules() / "M" / ".hidden", "an admin's file");
  WriteFileBytes(Modules() / "M" / ".x.1-2.part.txt", "not ours");
  Write({test::ZipFile("M/M.exe", "new program")});
  Unpack();
  std::set<std::string> expected = kOldListing;
  expected.insert({"M/.hidden", "M/.x.1-2.part.txt"});
  EXPECT_EQ(Listing(Modules()), expected);
  EXPECT_EQ(ReadFileBytes(Modules() / "M" / "M.exe"), "new program");
}

// Sets the uncompressed size that the first entry claims, in its local and its central
// header, without changing its data.
void ClaimSize(const fs::path& archive, std::uint32_t size) {
  std::string bytes = ReadFileBytes(archive);
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  const std::size_t local = bytes.find("PK\x03\x04");
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  put(local + 22);
  put(central + 24);
  WriteFileBytes(archive, bytes);
}

TEST_F(UnpackTest, LikelyArchiveBombsAreRefusedBeforeAnythingIsWritten) {
  WriteOldModule(Modules());
  // An entry that claims 1 GB from a few stored bytes.
  Write({test::ZipFile("M/M.exe", "tiny").Stored()});
  ClaimSize(Archive(), 1000000000);
  try {
    Unpack();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("claims 1000000000 bytes from 4 compressed bytes"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("likely archive bomb"));
  }
  ExpectOldModule(Modules());

  // Real, well compressible entries that together unpack to more than the limit.
  Write({test::ZipFile("M/M.exe", std::string(600 * 1024, 'x')),
         test::ZipFile("M/lib.dll", std::string(600 * 1024, 'y'))});
  try {
    UnpackArchive(*ZipReader::Open(Archive()), Modules(), UnpackLimits{1024 * 1024});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("unpacks to more than 1048576 bytes"));
  }
  ExpectOldModule(Modules());
}

#ifndef _WIN32
// A small file system of its own for the destination; needs the right to mount.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    const std::string command =
        "mount -t tmpfs -o size=256k tmpfs '" + where_.string() + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) [[maybe_unused]]
      int ignored = std::system(("umount '" + where_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(UnpackTest, PackageThatDoesNotFitIsRefusedAndTheOldModuleStays) {
  SmallFileSystem small(Modules());
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  WriteOldModule(Modules());
  Write({test::ZipFile("M/M.exe", std::string(400 * 1024, 'x'))});
  try {
    Unpack();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Not enough free space to unpack the package"));
  }
  ExpectOldModule(Modules());
}
#endif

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

// Unpacking in place over a running program fails ("text file busy" on Linux; Windows refuses
// to replace or delete it): the updater writes beside the target and renames, moving the running
// file aside where it cannot be replaced, so the module can be updated while the service runs it.
TEST_F(RunningModuleTest, RunningModuleExecutableIsReplaced) {
  test::Sleepers sleepers;
  ASSERT_TRUE(test::WaitUntil(sleepers.Start(executable_), name_ + ".exe", true));
  Write({test::ZipFile(name_ + "/notes.txt", "n"),
         test::ZipFileFrom(name_ + "/" + name_ + ".exe", new_copy_)});
  Unpack();
  EXPECT_EQ(ReadFileBytes(executable_), ReadFileBytes(new_copy_));
  EXPECT_EQ(ReadFileBytes(Modules() / name_ / "notes.txt"), "n");
  for (const std::string& name : Listing(Modules() / name_)) {
    EXPECT_FALSE(EndsWithIgnoreCase(name, ".part")) << name;  // nothing half written is left
  }
#ifndef _WIN32
  EXPECT_EQ(Mode(executable_), static_cast<fs::perms>(0755));
#endif
}

}  // namespace
}  // namespace quorlan
