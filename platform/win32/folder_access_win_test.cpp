// Windows: the security descriptors of the data root's folders, as built and as the system
// reads them back. Wine keeps no descriptor of its own for a file: it keeps the Unix mode it
// derives from the access list and reads that back, so the read-back checks hold there only
// as far as a mode can say (nobody else has access), the exact entries are checked on the
// descriptor the code builds.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/folder_access.h"
#include "platform/win32/wide_text.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kSystem[] = "S-1-5-18";
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kEveryone[] = "S-1-1-0";
constexpr DWORD kFullControl = FILE_ALL_ACCESS;
constexpr DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
constexpr DWORD kModify = kReadAndExecute | FILE_GENERIC_WRITE | DELETE;
constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct Entry {
  std::string sid;
  DWORD mask;
  BYTE flags;
  bool operator==(const Entry& other) const {
    return sid == other.sid && mask == other.mask && flags == other.flags;
  }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << entry.sid << " mask 0x" << std::hex << entry.mask << " flags 0x"
             << static_cast<int>(entry.flags) << std::dec;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "";
  std::string result = win32::WideToUtf8(text);
  LocalFree(text);
  return result;
}

// The allow entries of an access list.
std::vector<Entry> EntriesOf(PACL list) {
  std::vector<Entry> entries;
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(list, i, &raw)) continue;
    const auto* header = static_cast<ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    entries.push_back({SidText(&ace->SidStart), ace->Mask, header->AceFlags});
  }
  return entries;
}

struct Parsed {
  std::string owner;
  bool protected_list = false;
  std::vector<Entry> entries;
};

Parsed Parse(const std::wstring& text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  Parsed parsed;
  if (descriptor == nullptr) return parsed;
  PSID owner = nullptr;
  PACL list = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  parsed.owner = SidText(owner);
  parsed.protected_list = (control & SE_DACL_PROTECTED) != 0;
  parsed.entries = EntriesOf(list);
  LocalFree(descriptor);
  return parsed;
}

// The access list of a file or folder as the system reads it back.
std::vector<Entry> ReadBack(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &list, nullptr, &descriptor);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  std::vector<Entry> entries = EntriesOf(list);
  if (descriptor != nullptr) LocalFree(descriptor);
  return entries;
}

bool GrantsAnything(const std::vector<Entry>& entries, const char* sid) {
  for (const Entry& entry : entries) {
    if (entry.sid == sid && entry.mask != 0) return true;
  }
  return false;
}

TEST(FolderAccessWinTest, DescriptorsGiveTheSystemAndAdministratorsTheFoldersAndUsersConfig) {
  const struct {
    FolderAccess access;
    std::vector<Entry> expected;
  } cases[] = {
      {FolderAccess::kDataRoot,
       {{kSystem, kFullControl, kInherited},
        {kAdministrators, kFullControl, kInherited},
        {kUsers, kReadAndExecute, 0}}},  // this folder only: nothing below inherits it
      {FolderAccess::kShared,
       {{kSystem, kFullControl, kInherited},
        {kAdministrators, kFullControl, kInherited},
        {kUsers, kModify, kInherited}}},
      {FolderAccess::kPrivate,
       {{kSystem, kFullControl, kInherited}, {kAdministrators, kFullControl, kInherited}}},
  };
  for (const auto& c : cases) {
    const std::wstring text = FolderSecurityDescriptorText(c.access);
    const Parsed parsed = Parse(text);
    EXPECT_EQ(parsed.owner, kAdministrators) << win32::WideToUtf8(text);
    // Protected: nothing comes from C:\ProgramData, where Users may read.
    EXPECT_TRUE(parsed.protected_list) << win32::WideToUtf8(text);
    EXPECT_EQ(parsed.entries, c.expected) << win32::WideToUtf8(text);
  }
}

TEST(FolderAccessWinTest, APrivateFolderMadeHereGivesOtherUsersNothing) {
  test::TempDir temp;
  const fs::path data = temp.path() / "data";
  SecureOwnFolders(temp.path(), {{"data", FolderAccess::kPrivate}});
  const std::vector<Entry> entries = ReadBack(data);
  EXPECT_TRUE(GrantsAnything(entries, kSystem));
  EXPECT_FALSE(GrantsAnything(entries, kEveryone));
  EXPECT_FALSE(GrantsAnything(entries, kUsers));
}

// Under Wine the new list of an existing folder does not show in what it reads back (its
// mode keeps "others may read"): here only that the reset goes through the tree and leaves
// the files usable for the system is checked.
TEST(FolderAccessWinTest, ResetGoesThroughAFolderWithFilesAndSubfolders) {
  test::TempDir temp;
  const fs::path logs = temp.path() / "logs";
  fs::create_directories(logs / "old");
  std::ofstream(logs / "old" / "QuorlanHollwick.log") << "line";
  EXPECT_NO_THROW(SecureOwnFolders(temp.path(),
                                   {{"logs", FolderAccess::kPrivate, ExistingFolder::kResetTree}}));
  EXPECT_TRUE(GrantsAnything(ReadBack(logs), kSystem));
  std::ifstream in(logs / "old" / "QuorlanHollwick.log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "line");
}

// A chain may start at a drive's root, whose path already ends in the separator.
TEST(FolderAccessWinTest, AChainBelowADrivesRootIsMade) {
  const fs::path made = L"C:\\quorlan-root-chain";
  fs::remove_all(made);
  SecureOwnFolders(
      L"C:\\", {{"quorlan-root-chain", FolderAccess::kPrivate}, {"logs", FolderAccess::kPrivate}});
  EXPECT_TRUE(fs::is_directory(made / "logs"));
  fs::remove_all(made);
}

// Wine cannot make a junction, but a link of the Linux side inside the prefix stands in for
// one (Windows calls see it as a reparse point, yet a handle opened without following it
// follows it): the test's fixture makes C:\quorlan-links\level<N> with a link at level N of
// the chain. At every level it is refused, and nothing is made behind it.
TEST(FolderAccessWinTest, ALinkInThePlaceOfAFolderOfTheChainIsRefused) {
  const fs::path links = L"C:\\quorlan-links";
  if (!fs::exists(links / "level0")) GTEST_SKIP() << "no links made by the fixture";
  for (const ExistingFolder existing : {ExistingFolder::kKeep, ExistingFolder::kResetTree}) {
    for (int level = 0; level < 3; ++level) {
      const fs::path base = links / ("level" + std::to_string(level));
      std::string message;
      try {
        SecureOwnFolders(base, {{"Quorlan", FolderAccess::kDataRoot, existing},
                                {"Hollwick", FolderAccess::kDataRoot, existing},
                                {"logs", FolderAccess::kPrivate, existing}});
      } catch (const Error& error) {
        message = error.what();
      }
      EXPECT_NE(message.find("is a junction or a link"), std::string::npos)
          << level << ": " << message;
      std::vector<fs::path> behind;
      for (const auto& entry : fs::directory_iterator(base / "target")) behind.push_back(entry);
      ASSERT_EQ(behind.size(), 1u) << level;
      EXPECT_EQ(behind[0].filename(), "file") << level;
    }
  }
}

}  // namespace
}  // namespace quorlan::platform
