// Windows: command lines that the receiving program splits back into our arguments.
#include "platform/win32/command_line_win.h"

#include "platform/win32/wide_text.h"

namespace quorlan::platform::win32 {

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are read in pairs; one more escapes the quote itself.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote would escape it unless doubled.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring QuoteProgramPath(std::wstring_view path) {
  if (!path.empty() && path.find_first_of(L" \t") == std::wstring_view::npos) {
    return std::wstring(path);
  }
  return L"\"" + std::wstring(path) + L"\"";
}

std::wstring BuildCommandLine(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments) {
  std::wstring line = QuoteProgramPath(program.native());
  for (const std::string& argument : arguments) {
    line += L' ';
    line += QuoteArgument(Utf8ToWide(argument));
  }
  return line;
}

}  // namespace quorlan::platform::win32
