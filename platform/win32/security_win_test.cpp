// Windows: what the owner and access-list checks decide. Wine keeps no descriptor of its own
// for a file (it reads back one derived from the Unix mode), so the decisions are tested on
// descriptors built here, and the descriptor a secret file gets on the text the code uses.
#include "platform/win32/security_win.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

namespace quorlan::platform::win32 {
namespace {

// The owner and access list of an SDDL text.
struct Parsed {
  LocalMemory descriptor;
  PACL list = nullptr;
  PSID owner = nullptr;
  bool protected_list = false;
  explicit Parsed(const std::wstring& text) {
    ParseDescriptor(text, descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor.pointer, &present, &list, &defaulted);
    GetSecurityDescriptorOwner(descriptor.pointer, &owner, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.pointer, &control, &revision);
    protected_list = (control & SE_DACL_PROTECTED) != 0;
  }
};

TEST(SecurityWinTest, AListLetsOthersReadWhenAnyoneButTheSystemAndAdministratorsMay) {
  const struct {
    const wchar_t* text;
    bool others;
  } cases[] = {
      {kAdministratorsOnlyFile, false},
      {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", true},  // Users may read
      {L"D:(A;;FA;;;WD)", true},                                 // Everyone
      {L"D:(A;;GR;;;AU)", true},                                 // generic read
      {L"D:P(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", false},             // only for what lies below
      {L"D:P(A;;FA;;;SY)(A;;0x100000;;;BU)", false},             // synchronize only: no read
      {L"D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)", false},
  };
  for (const auto& c : cases) {
    const Parsed parsed(c.text);
    EXPECT_EQ(ListLetsOthersRead(parsed.list), c.others) << static_cast<int>(&c - cases);
  }
}

TEST(SecurityWinTest, OnlyTheSystemAdministratorsTrustedInstallerOrTheCallerOwnTheSuitesFolders) {
  EXPECT_TRUE(IsTrustedOwner(L"S-1-5-18"));
  EXPECT_TRUE(IsTrustedOwner(L"S-1-5-32-544"));
  EXPECT_TRUE(IsTrustedOwner(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"));
  EXPECT_TRUE(IsTrustedOwner(OwnUserSid()));
  EXPECT_FALSE(IsTrustedOwner(L"S-1-5-32-545"));  // Users
  EXPECT_FALSE(IsTrustedOwner(L"S-1-1-0"));       // Everyone
  EXPECT_FALSE(IsTrustedOwner(L"S-1-5-21-1-2-3-1001"));
  EXPECT_FALSE(IsTrustedOwner(L""));
}

TEST(SecurityWinTest, ASecretFileBelongsToAdministratorsAndInheritsNothing) {
  const Parsed parsed(kAdministratorsOnlyFile);
  LPWSTR owner = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(parsed.owner, &owner));
  EXPECT_EQ(std::wstring(owner), L"S-1-5-32-544");
  LocalFree(owner);
  EXPECT_TRUE(parsed.protected_list);
  ASSERT_NE(parsed.list, nullptr);
  EXPECT_EQ(parsed.list->AceCount, 2u);
}

}  // namespace
}  // namespace quorlan::platform::win32
