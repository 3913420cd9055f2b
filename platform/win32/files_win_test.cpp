// Windows: what atomic replacement keeps of a file (attributes, access list), and the sharing
// rules around the open log (the contract of the file operations: files_test.cpp).
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// Included after <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/error.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/win32/wide_text.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using win32::SystemErrorText;

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(PathToUtf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

DWORD AttributesOf(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) &
         (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

// The file's own access list, in the system's text form.
std::string DaclOf(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  std::string result;
  if (descriptor != nullptr &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = win32::WideToUtf8(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

// Gives a file an explicit, protected access list: full control for the system and the
// administrators, read for everyone.
void SetExplicitDacl(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  std::wstring name = path.native();
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(descriptor);
}

std::string WriteError(const std::filesystem::path& target, std::string_view bytes) {
  try {
    WriteFileAtomically(target, bytes);
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST(WriteFileAtomicallyTest, RewrittenFileKeepsItsAttributesAndAccessList) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "Corvel.ini";
  WriteFileBytes(target, "old");
  SetExplicitDacl(target);
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string dacl = DaclOf(target);
  ASSERT_FALSE(dacl.empty());

  WriteFileAtomically(target, "new");
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(AttributesOf(target), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  // (Wine keeps no access lists of its own, so there this holds trivially.)
  EXPECT_EQ(DaclOf(target), dacl);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Corvel.ini"));
}

TEST(WriteFileAtomicallyTest, ReadOnlyFileStaysAsItWas) {
  // A read-only file cannot be replaced, as it cannot be written.
  test::TempDir dir;
  const std::filesystem::path read_only = dir.path() / "read_only.ini";
  WriteFileBytes(read_only, "read-only content");
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(WriteError(read_only, "new content"), SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFileBytes(read_only), "read-only content");
  EXPECT_EQ(AttributesOf(read_only), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("read_only.ini"));
}

TEST(WriteFileAtomicallyTest, FileOpenForWritingElsewhereStaysAsItWas) {
  // The log writer's way of opening: others may read, nobody else may write or delete.
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "QuorlanHollwick.log";
  WriteFileBytes(target, "line\r\n");
  ExclusiveWriteFile holder;
  ASSERT_EQ(holder.Open(target, /*append=*/true), "");
  const std::string error = WriteError(target, "replaced");
  EXPECT_NE(error, "");
  holder.Close();
  EXPECT_EQ(ReadFileBytes(target), "line\r\n");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("QuorlanHollwick.log"));
}

TEST(ExclusiveWriteFileTest, OpenLogCannotBeDeletedUntilClosed) {
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  ExclusiveWriteFile writer;
  ASSERT_EQ(writer.Open(log, /*append=*/true), "");
  ASSERT_TRUE(writer.Write("x"));
  EXPECT_FALSE(DeleteFileW(log.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  std::error_code error;
  EXPECT_FALSE(std::filesystem::remove(log, error));
  EXPECT_TRUE(std::filesystem::exists(log));
  writer.Close();
  EXPECT_TRUE(std::filesystem::remove(log, error)) << error.message();
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace quorlan::platform
