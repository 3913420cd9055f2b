// Tests of atomic file replacement and of the log file that others may read but not write,
// on real files under the system's sharing rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// Included after <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/error.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/win32/wide_text.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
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

TEST(WriteFileAtomicallyTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "QuorlanHollwick.ini";
  WriteFileAtomically(target, "first\r\n");
  EXPECT_EQ(ReadFileBytes(target), "first\r\n");
  WriteFileAtomically(target, std::string("second\0with zero", 16));
  EXPECT_EQ(ReadFileBytes(target), std::string("second\0with zero", 16));
  WriteFileAtomically(target, "");
  EXPECT_EQ(ReadFileBytes(target), "");
  // Any character of a file name works.
  const std::filesystem::path named = dir.path() / L"Einstellungen \u00e4\u4e2d.ini";
  WriteFileAtomically(named, "x");
  WriteFileAtomically(named, "y");
  EXPECT_EQ(ReadFileBytes(named), "y");
  EXPECT_THAT(FileNames(dir.path()),
              ElementsAre("Einstellungen \xc3\xa4\xe4\xb8\xad.ini", "QuorlanHollwick.ini"));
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

TEST(WriteFileAtomicallyTest, FailureLeavesTheOldStateAndNoTemporaryFile) {
  test::TempDir dir;
  const std::filesystem::path folder_in_the_way = dir.path() / "in_the_way";
  std::filesystem::create_directories(folder_in_the_way / "content");
  const std::filesystem::path file_as_folder = dir.path() / "plain";
  WriteFileBytes(file_as_folder, "plain");
  // A read-only file cannot be replaced, as it cannot be written.
  const std::filesystem::path read_only = dir.path() / "read_only.ini";
  WriteFileBytes(read_only, "read-only content");
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    std::filesystem::path target;
    DWORD error;
  };
  const Case cases[] = {
      {folder_in_the_way, ERROR_ACCESS_DENIED},
      {dir.path() / "missing" / "x.ini", ERROR_PATH_NOT_FOUND},
      {file_as_folder / "x.ini", ERROR_PATH_NOT_FOUND},
      {read_only, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteError(c.target, "new content"), SystemErrorText(c.error))
        << PathToUtf8(c.target);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_in_the_way / "content"));
  EXPECT_EQ(ReadFileBytes(file_as_folder), "plain");
  EXPECT_EQ(ReadFileBytes(read_only), "read-only content");
  EXPECT_EQ(AttributesOf(read_only), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("in_the_way", "plain", "read_only.ini"));
  EXPECT_THAT(FileNames(folder_in_the_way), ElementsAre("content"));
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

TEST(CopyFileAtomicallyTest, KeepsContentAttributesAndModificationTime) {
  test::TempDir dir;
  const std::filesystem::path source = dir.path() / "source.exe";
  const std::filesystem::path target = dir.path() / "target.exe";
  const std::string content(300 * 1024 + 7, 'q');  // several read chunks
  WriteFileBytes(source, content);
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
  std::filesystem::last_write_time(source, old_time);
  WriteFileBytes(target, "old target");
  // The copy takes the source's attributes, not the ones of the file it replaces.
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_SYSTEM));

  // The file system keeps the time in its own steps; the copy has the source's as it is kept.
  const auto source_time = std::filesystem::last_write_time(source);
  ASSERT_LT(source_time - old_time, std::chrono::seconds(3));

  CopyFileAtomically(source, target);
  EXPECT_EQ(ReadFileBytes(target), content);
  EXPECT_EQ(AttributesOf(target), static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(std::filesystem::last_write_time(target), source_time);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("source.exe", "target.exe"));

  // A read-only source gives a read-only copy; a new target is created.
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::filesystem::path fresh = dir.path() / "fresh.exe";
  CopyFileAtomically(source, fresh);
  EXPECT_EQ(ReadFileBytes(fresh), content);
  EXPECT_EQ(AttributesOf(fresh), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(std::filesystem::last_write_time(fresh), source_time);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("fresh.exe", "source.exe", "target.exe"));
}

TEST(CopyFileAtomicallyTest, ReplacesTheFileOfARunningProgram) {
  test::TempDir dir;
  const std::filesystem::path running = dir.path() / "running.exe";
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, running);
  ProcessId id{};
  {
    test::ScopedEnvironment environment;
    environment.Set(test::TinySettingFor(test::kTinySleepEnv, "running.exe"),
                    test::kTinySleepForever);
    id = StartDetached(running, {});
  }
  const std::filesystem::path replacement = dir.path() / "replacement.exe";
  WriteFileBytes(replacement, "new program");
  // Waiting until it runs is needed: the replacement must meet a file that is being executed.
  for (int i = 0; i < 1000 && FindProcessesByImageName("running.exe").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  try {
    CopyFileAtomically(replacement, running);
  } catch (const Error& error) {
    ADD_FAILURE() << error.what();
  }
  TerminateProcess(id);
  EXPECT_EQ(ReadFileBytes(running), "new program");
  // The old file of the running program cannot be deleted while it runs; it stays under a
  // name that is never taken for a program (removed at the next start of the system).
  for (const std::string& name : FileNames(dir.path())) {
    if (name == "running.exe" || name == "replacement.exe") continue;
    EXPECT_EQ(name.rfind(".running.exe.tmp-", 0), 0u) << name;
    EXPECT_FALSE(name.ends_with(".exe")) << name;
  }
}

TEST(CopyFileAtomicallyTest, MissingSourceIsAnErrorAndTargetStays) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "target.exe";
  WriteFileBytes(target, "old target");
  try {
    CopyFileAtomically(dir.path() / "missing.exe", target);
    ADD_FAILURE() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), SystemErrorText(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_EQ(ReadFileBytes(target), "old target");
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("target.exe"));
}

TEST(ExclusiveWriteFileTest, AppendKeepsContentAndOtherwiseEmpties) {
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "Corvel.log";
  WriteFileBytes(log, "old line\r\n");
  {
    ExclusiveWriteFile file;
    ASSERT_EQ(file.Open(log, /*append=*/true), "");
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("appended\r\n"));
    // Written without buffering: a reader sees the line at once.
    EXPECT_EQ(ReadFileBytes(log), "old line\r\nappended\r\n");
  }
  {
    ExclusiveWriteFile file;
    ASSERT_EQ(file.Open(log, /*append=*/false), "");
    EXPECT_EQ(ReadFileBytes(log), "");
    EXPECT_TRUE(file.Write("fresh\r\n"));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("after close"));
  }
  EXPECT_EQ(ReadFileBytes(log), "fresh\r\n");
  {
    ExclusiveWriteFile file;
    ASSERT_EQ(file.Open(dir.path() / "new.log", /*append=*/true), "");
    EXPECT_TRUE(file.Write("x"));
    EXPECT_EQ(ReadFileBytes(dir.path() / "new.log"), "x");
  }
  ExclusiveWriteFile file;
  EXPECT_EQ(file.Open(dir.path() / "missing" / "x.log", true),
            SystemErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(file.IsOpen());
}

TEST(ExclusiveWriteFileTest, SecondWriterIsRefusedAndEmptiesNothing) {
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  ExclusiveWriteFile first;
  ASSERT_EQ(first.Open(log, /*append=*/true), "");
  ASSERT_TRUE(first.Write("line of the first writer\r\n"));

  for (const bool append : {true, false}) {
    ExclusiveWriteFile second;
    EXPECT_EQ(second.Open(log, append), SystemErrorText(ERROR_SHARING_VIOLATION))
        << "append " << append;
    EXPECT_FALSE(second.IsOpen());
  }
  // Another process cannot write it either (the same command writes a file nobody holds).
  const std::filesystem::path cmd = *FindProgram("cmd.exe");
  const std::filesystem::path free_file = dir.path() / "free.log";
  for (const std::filesystem::path& file : {free_file, log}) {
    RunAndCapture(cmd, {"/c", "echo other>>" + PathToUtf8(file)});
  }
  EXPECT_EQ(ReadFileBytes(free_file), "other\r\n");
  // The refused writers, the one that would have emptied the file included, left it alone,
  // and readers read it while it is open.
  EXPECT_EQ(ReadFileBytes(log), "line of the first writer\r\n");

  first.Close();
  ExclusiveWriteFile third;
  EXPECT_EQ(third.Open(log, /*append=*/true), "");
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

TEST(ExclusiveWriteFileTest, ChildProcessesDoNotInheritTheFile) {
  // A program started while the log is open must not keep it open after the writer closed
  // it: the service starts modules that outlive its log's reopening. Started here with
  // inheritance of every inheritable handle switched on.
  test::TempDir dir;
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  const std::filesystem::path program = dir.path() / "lock-holder.exe";
  std::filesystem::copy_file(QUORLAN_TINY_PROGRAM, program);

  ExclusiveWriteFile writer;
  ASSERT_EQ(writer.Open(log, true), "");
  PROCESS_INFORMATION child{};
  {
    test::ScopedEnvironment environment;
    environment.Set(test::TinySettingFor(test::kTinySleepEnv, "lock-holder.exe"),
                    test::kTinySleepForever);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command_line = L"\"" + program.native() + L"\"";
    ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child));
  }
  writer.Close();

  ExclusiveWriteFile reopened;
  EXPECT_EQ(reopened.Open(log, true), "");
  EXPECT_TRUE(::TerminateProcess(child.hProcess, 1));
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace quorlan::platform
