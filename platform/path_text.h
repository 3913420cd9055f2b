// Paths as UTF-8 text and back: the one place where a path's native form meets our text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::platform {

// The path as UTF-8 text (Linux: its bytes as they are; Windows: converted from UTF-16).
std::string PathToUtf8(const std::filesystem::path& path);

// The path named by UTF-8 text (Windows: converted to UTF-16, so any character survives;
// std::filesystem's own narrow conversion would use the ANSI code page there).
std::filesystem::path PathFromUtf8(std::string_view text);

// A program's arguments from `first` on as UTF-8: what a Windows wmain() receives as UTF-16
// (so that any character survives) in the form the programs work with.
std::vector<std::string> ArgumentsAsUtf8(int argc, wchar_t** argv, int first);

}  // namespace quorlan::platform
