// The INI conventions that every configuration file of the suite relies on.
#include "common/ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class IniFileTest : public ::testing::Test {
 protected:
  IniFile Open(std::string_view content) {
    WriteFileBytes(path_, content);
    return IniFile(path_);
  }
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "config" / "test.ini";
};

TEST_F(IniFileTest, ReadsValuesByTheConventions) {
  const IniFile ini = Open(
      "  ; leading comment\r\n"
      "stray line before any section\r\n"
      "[modules]\r\n"
      "quorlancorvel = 1\r\n"
      "#hash=2\r\n"
      "QuorlanCorvel=99\r\n"
      "\r\n"
      "[Updater]\r\n"
      "Url=https://host/check.php?a=b&c=d\r\n"
      "Quoted=\"some value\"\r\n"
      "Single='x'\r\n"
      "Lone='\r\n"
      "Mixed=\"x'\r\n"
      "[MODULES]\r\n"
      "Other=5\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Modules", "QuorlanCorvel", "1"},  // names without case, first occurrence wins
      {"Modules", "#hash", "2"},          // "#" starts no comment
      {"Modules", "Other", "default"},    // the second [MODULES] is never read
      {"updater", "URL", "https://host/check.php?a=b&c=d"},  // split at the first "="
      {"Updater", "Quoted", "some value"},
      {"Updater", "Single", "x"},
      {"Updater", "Lone", "'"},
      {"Updater", "Mixed", "\"x'"},
      {"Missing", "Key", "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini.ReadSection("Modules"),
            (std::vector<std::string>{"quorlancorvel", "#hash", "QuorlanCorvel"}));
  EXPECT_TRUE(ini.SectionHasEntries("MODULES"));
  EXPECT_FALSE(ini.SectionHasEntries("Nothing"));
}

TEST_F(IniFileTest, ReadsIntegersAndBooleans) {
  const IniFile ini = Open(
      "[S]\r\nDec=42\r\nNeg=-7\r\nHex1=$1F\r\nHex2=0x1f\r\nHex3=x10\r\nOct=&17\r\nBin=%101\r\n"
      "Big=2147483648\r\nWord=abc\r\nEmpty=\r\nQuoted=\"12\"\r\n"
      "B1=1\r\nB10=10\r\nBTrue=true\r\nB0=0\r\nBYes=yes\r\n");
  struct IntCase {
    const char* key;
    std::int32_t expected;
  } ints[] = {{"Dec", 42},  {"Neg", -7},   {"Hex1", 31},   {"Hex2", 31},
              {"Hex3", 16}, {"Oct", 15},   {"Bin", 5},     {"Big", -1},
              {"Word", -1}, {"Empty", -1}, {"Quoted", 12}, {"Missing", -1}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("S", c.key, -1), c.expected) << c.key;
  struct BoolCase {
    const char* key;
    bool default_value;
    bool expected;
  } bools[] = {{"B1", false, true},     {"B10", false, true},   {"BTrue", true, false},
               {"B0", true, false},     {"BYes", true, false},  {"Empty", true, true},
               {"Empty", false, false}, {"Missing", true, true}};
  for (const auto& c : bools)
    EXPECT_EQ(ini.ReadBool("S", c.key, c.default_value), c.expected) << c.key;
}

TEST_F(IniFileTest, RewritesTheWholeFileKeepingCommentsAndDuplicates) {
  IniFile ini = Open(
      "; head\n"
      "[Main]\n"
      "  A = 1 \n"
      "; inside\n"
      "line without equals\n"
      "A=second\n"
      "[main]\n"
      "B=2\n");
  ini.WriteString("MAIN", "a", "changed");
  ini.WriteString("Main", "New", "x=y");
  ini.WriteInteger("Other", "Count", -3);
  ini.WriteBool("Other", "Flag", true);
  EXPECT_EQ(ReadFileBytes(path_),
            "; head\r\n"
            "[Main]\r\n"
            "A=changed\r\n"
            "; inside\r\n"
            "=line without equals\r\n"
            "A=second\r\n"
            "New=x=y\r\n"
            "\r\n"
            "[main]\r\n"
            "B=2\r\n"
            "\r\n"
            "[Other]\r\n"
            "Count=-3\r\n"
            "Flag=1\r\n");
}

TEST_F(IniFileTest, ARewriteNeverMakesAFileWithoutByteOrderMarkStartWithOne) {
  // An 8-bit file whose second line starts with the bytes of a byte order mark: the blank
  // first line must stay, or the rewritten file reads in another encoding.
  for (const std::string mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    const std::string file = "\r\n" + mark + "[Hidden]\r\nKey=1\r\n[S]\r\nA=1\r\n";
    IniFile ini = Open(file);
    ini.WriteString("S", "B", "2");
    EXPECT_EQ(ReadFileBytes(path_), file + "B=2\r\n");
    const IniFile reread(path_);
    EXPECT_EQ(reread.ReadString("Hidden", "Key", "none"), "none");
    EXPECT_EQ(reread.ReadString("S", "A", "none"), "1");
    EXPECT_EQ(reread.ReadString("S", "B", "none"), "2");
  }
}

TEST_F(IniFileTest, LinesBeforeTheFirstSectionAreNotReadButKeptOnEveryRewrite) {
  // A first section header missing its bracket leaves its keys before the first section.
  const std::string head =
      "; head\r\n"
      "[Auth\n"
      "  Username = bob \r\n"
      "Password=se=cret\r"
      "; between\r\n"
      "api-url=https://h/v2\r\n";
  struct Case {
    const char* name;
    std::string file;
    std::string rewritten;  // after the change below
  } cases[] = {
      {"before a section", head + "[Param]\r\nClientName=c\r\n",
       head + "[Param]\r\nClientName=c\r\nUserTaskUuid=u\r\n"},
      {"no section at all, no final line end", "[Auth\r\nUsername=bob",
       "[Auth\r\nUsername=bob\r\n[Param]\r\nUserTaskUuid=u\r\n"},
  };
  for (const auto& c : cases) {
    IniFile ini = Open(c.file);
    EXPECT_EQ(ini.ReadString("Auth", "Username", "none"), "none") << c.name;
    EXPECT_FALSE(ini.ValueExists("Param", "Username")) << c.name;
    ini.WriteString("Param", "UserTaskUuid", "u");
    EXPECT_EQ(ReadFileBytes(path_), c.rewritten) << c.name;
    ini.EraseSection("Param");
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(path_), c.rewritten.substr(0, c.rewritten.find("[Param]"))) << c.name;
  }
}

TEST_F(IniFileTest, RemovedSectionWrittenAgainLandsAtTheEnd) {
  IniFile ini = Open("[Modules]\r\nA=1\r\n; note\r\n\r\n[Updater]\r\nUrl=u\r\n");
  ini.EraseSection("modules");
  EXPECT_EQ(ReadFileBytes(path_), "[Updater]\r\nUrl=u\r\n");
  ini.WriteInteger("Modules", "QuorlanCorvel", 1);
  EXPECT_EQ(ReadFileBytes(path_), "[Updater]\r\nUrl=u\r\n\r\n[Modules]\r\nQuorlanCorvel=1\r\n");
  EXPECT_TRUE(ini.ValueExists("modules", "quorlancorvel"));
}

TEST_F(IniFileTest, KeyWithEmptyValueExists) {
  const IniFile ini = Open("[S]\r\nEmpty=\r\n");
  EXPECT_TRUE(ini.ValueExists("S", "empty"));
  EXPECT_FALSE(ini.ValueExists("S", "Other"));
  EXPECT_EQ(ini.ReadString("S", "Empty", "d"), "");
}

TEST_F(IniFileTest, ByteOrderMarksRoundTripByteForByte) {
  // "[Main]\r\nName=Grüße\r\n" in each encoding.
  const std::string utf8 =
      "[Main]\r\nName=Gr\xC3\xBC\xC3\x9F"
      "e\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (char16_t u : std::u16string(u"[Main]\r\nName=Grüße\r\n")) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  const std::string ansi =
      "[Main]\r\nName=Gr\xFC\xDF"
      "e\r\n";  // 8-bit text passes through
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_value;
  } cases[] = {{"utf8", "\xEF\xBB\xBF" + utf8,
                "Gr\xC3\xBC\xC3\x9F"
                "e"},
               {"utf16le", le,
                "Gr\xC3\xBC\xC3\x9F"
                "e"},
               {"utf16be", be,
                "Gr\xC3\xBC\xC3\x9F"
                "e"},
               {"ansi", ansi,
                "Gr\xFC\xDF"
                "e"}};
  for (const auto& c : cases) {
    IniFile ini = Open(c.bytes);
    EXPECT_EQ(ini.ReadString("Main", "Name", ""), c.expected_value) << c.name;
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(path_), c.bytes) << c.name;
  }
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndFirstWriteCreatesFolderAndFile) {
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Main", "Key", "d"), "d");
  EXPECT_FALSE(std::filesystem::exists(path_));
  ini.WriteString("Main", "Key", "v");
  EXPECT_EQ(ReadFileBytes(path_), "[Main]\r\nKey=v\r\n");
}

// Whether the file exists cannot be told (here: a folder on the way is a symbolic link to
// itself; an unsearchable folder does the same for a user): reading defaults would show and
// later save them over the real file, so it is an error like an unreadable file.
TEST_F(IniFileTest, FileThatCannotBeToldToExistIsAnError) {
  const std::filesystem::path loop = dir_.path() / "loop";
  std::error_code error;
  std::filesystem::create_directory_symlink(loop, loop, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  try {
    IniFile ini(loop / "x.ini");
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Unable to open file \"" +
                                                platform::PathToUtf8(loop / "x.ini") + "\": "));
  }
}

TEST_F(IniFileTest, FolderThatCannotBeCreatedRaisesTheError) {
  // The second name is UTF-8 text that Windows must not read in its ANSI code page.
  for (const char* blocker : {"blocker",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e"}) {
    const std::filesystem::path file = dir_.path() / platform::PathFromUtf8(blocker);
    WriteFileBytes(file, "a file where a folder should be");
    IniFile ini(file / "sub" / "x.ini");
    try {
      ini.WriteString("Main", "Key", "v");
      FAIL() << "no error raised";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not create directory \"" + platform::PathToUtf8(file / "sub") + "\"");
    }
  }
}

// Every file in the INI file's folder, by name.
std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

#ifndef _WIN32
// Linux only: Windows has no file-size limit per process; the test below makes its write fail.
// A write that fails half way (here: the file-size limit of the process, as a full disk
// would) must leave the old file as it was and no temporary file behind.
TEST_F(IniFileTest, WriteFailingHalfWayLeavesTheOldFileIntact) {
  const std::string original = "[Main]\r\nKey=old\r\n";
  IniFile ini = Open(original);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool raised = false;
  try {
    ini.WriteString("Main", "Key", std::string(64 * 1024, 'x'));
  } catch (const Error&) {
    raised = true;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous_handler);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ReadFileBytes(path_), original);
  EXPECT_EQ(FolderListing(path_.parent_path()), std::vector<std::string>{"test.ini"});
}
#else
// Windows: a file that another program holds open (an editor, a viewer without delete
// sharing) cannot be replaced. The write raises the error naming the file, and the old file
// stays as it was with no temporary file beside it.
TEST_F(IniFileTest, FileHeldOpenByAnotherProgramIsLeftIntact) {
  const std::string original = "[Main]\r\nKey=old\r\n";
  IniFile ini = Open(original);
  std::ifstream reader(path_, std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  try {
    ini.WriteString("Main", "Key", "new");
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Unable to write file \"" + platform::PathToUtf8(path_) + "\": ", 0),
              0u)
        << e.what();
  }
  reader.close();
  EXPECT_EQ(ReadFileBytes(path_), original);
  EXPECT_EQ(FolderListing(path_.parent_path()), std::vector<std::string>{"test.ini"});
  // Once the other program lets go, the next write goes through.
  ini.WriteString("Main", "Key", "new");
  EXPECT_EQ(ReadFileBytes(path_), "[Main]\r\nKey=new\r\n");
}
#endif

}  // namespace
}  // namespace quorlan
