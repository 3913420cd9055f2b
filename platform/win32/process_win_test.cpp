// Windows: command-line quoting, broken pipes and the PATH search (the contract of child
// processes and the process list: process_test.cpp).
#include <windows.h>
// Included after <windows.h>, which it needs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shellapi.h>

#include <optional>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/win32/command_line_win.h"
#include "platform/win32/wide_text.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

using test::ScopedEnv;

std::filesystem::path SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length));
}

TEST(CommandLineQuotingTest, ArgumentsComeBackUnchangedFromTheSystemsParser) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"-u", L"-u"},
      {L"C:\\Program\\x.exe", L"C:\\Program\\x.exe"},
      {L"trailing\\", L"trailing\\"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"\"quoted\"", L"\"\\\"quoted\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"C:\\Program Files\\\\", L"\"C:\\Program Files\\\\\\\\\""},
      {L"\\\\server\\share dir", L"\"\\\\server\\share dir\""},
      {L"2>&1", L"2>&1"},
      {L"%PATH% ^ & |", L"\"%PATH% ^ & |\""},
      {L"\u00e9\u20ac \U0001F600", L"\"\u00e9\u20ac \U0001F600\""},
  };
  std::wstring line = L"C:\\some folder\\program.exe";
  std::vector<std::wstring> expected = {line};
  line = win32::QuoteProgramPath(line);
  EXPECT_EQ(line, L"\"C:\\some folder\\program.exe\"");
  for (const Case& c : cases) {
    EXPECT_EQ(win32::QuoteArgument(c.argument), c.quoted) << win32::WideToUtf8(c.argument);
    line += L" " + win32::QuoteArgument(c.argument);
    expected.push_back(c.argument);
  }
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  const std::vector<std::wstring> got(parsed, parsed + count);
  ::LocalFree(parsed);
  EXPECT_EQ(got, expected);
}

TEST(IgnoreBrokenPipesTest, AWriteToAPipeWithoutReaderFailsAndTheProcessGoesOn) {
  IgnoreBrokenPipes();
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  ::CloseHandle(read);
  DWORD written = 0;
  EXPECT_FALSE(::WriteFile(write, "x", 1, &written, nullptr));
  EXPECT_THAT(::GetLastError(), ::testing::AnyOf(ERROR_NO_DATA, ERROR_BROKEN_PIPE));
  // The C runtime's writes, as the programs' output goes out, fail the same way.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::_write(fd, "x", 1), -1);
  ::_close(fd);
}

TEST(FindProgramTest, SearchesAbsolutePathEntriesInOrder) {
  test::TempDir dir;
  const std::filesystem::path current = dir.path() / "current";
  const std::filesystem::path first = dir.path() / "first";
  const std::filesystem::path second = dir.path() / "second dir";
  const std::filesystem::path third = dir.path() / "third";
  // The current folder and a relative entry hold the program too, but are never searched.
  test::CopyTinyProgram(current, "powershell.exe");
  test::CopyTinyProgram(current / "relative", "powershell.exe");
  // In the first folder the name is a folder; the plain file is taken as a program.
  std::filesystem::create_directories(first / "powershell.exe");
  test::WriteFileBytes(first / "notes.txt", "text");
  test::CopyTinyProgram(second, "powershell.exe");
  test::CopyTinyProgram(second, "tool.CMD");
  test::CopyTinyProgram(third, "tool.exe");
  test::CopyTinyProgram(third, "powershell.exe");

  const std::filesystem::path old_current = std::filesystem::current_path();
  std::filesystem::current_path(current);
  struct Restore {
    std::filesystem::path folder;
    ~Restore() { std::filesystem::current_path(folder); }
  } restore{old_current};
  ScopedEnv path("PATH", "relative;.;;" + PathToUtf8(first) + ";\"" + PathToUtf8(second) + "\";" +
                             PathToUtf8(third) + "\\");
  ScopedEnv extensions("PATHEXT", ".COM;.EXE;.BAT;.CMD");

  EXPECT_EQ(FindProgram("powershell.exe"), second / "powershell.exe");
  EXPECT_EQ(FindProgram("POWERSHELL.EXE"), second / "POWERSHELL.EXE");
  // Without an extension the extensions of PATHEXT are tried, in each folder in turn.
  EXPECT_EQ(FindProgram("tool"), second / "tool.CMD");
  EXPECT_EQ(FindProgram("notes.txt"), first / "notes.txt");
  EXPECT_EQ(FindProgram("notes"), std::nullopt);
  EXPECT_EQ(FindProgram("missing.exe"), std::nullopt);
  EXPECT_EQ(FindProgram(""), std::nullopt);
  // A path is taken as it is.
  EXPECT_EQ(FindProgram(PathToUtf8(third / "tool.exe")), third / "tool.exe");
  EXPECT_EQ(FindProgram(PathToUtf8(first / "powershell.exe")), std::nullopt);

  // Stand-in first, then the system's: the stand-in wins over the system folder's program.
  ScopedEnv system_path("PATH", PathToUtf8(third) + ";" + PathToUtf8(SystemFolder()));
  EXPECT_EQ(FindProgram("powershell.exe"), third / "powershell.exe");
  ScopedEnv only_system("PATH", PathToUtf8(SystemFolder()));
  EXPECT_EQ(FindProgram("find"), SystemFolder() / "find.EXE");
}

}  // namespace
}  // namespace quorlan::platform
