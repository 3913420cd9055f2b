// Windows: command lines built so that the receiving program's parser gives back exactly the
// arguments we meant (internal header of the Windows platform layer).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::platform::win32 {

// One argument in the form that CommandLineToArgvW and the C runtime's parser read back
// unchanged: as it is when it is not empty and holds no blank, tab, line break or double
// quote; otherwise in double quotes, with each quote escaped by a backslash and the
// backslashes directly before a quote (or before the closing quote) doubled.
std::wstring QuoteArgument(std::wstring_view argument);

// The program path as the first word of a command line. The parsers read that word without
// backslash escapes (a path holds no double quote), so it is only enclosed in double quotes
// when it holds a blank or a tab, or is empty.
std::wstring QuoteProgramPath(std::wstring_view path);

// The program path followed by each argument (UTF-8) after one blank.
std::wstring BuildCommandLine(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments);

}  // namespace quorlan::platform::win32
