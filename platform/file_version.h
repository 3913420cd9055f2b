// The version record that every executable of the suite carries.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorlan::platform {

// The "FileVersion" text of the executable's version record; empty when the record has
// no such entry. Throws quorlan::Error when the file does not exist, is not a readable
// program, or carries no version record.
std::string FileVersionString(const std::filesystem::path& executable);

// The fixed file version (four 16-bit parts, most significant first). Throws like
// FileVersionString.
std::array<std::uint16_t, 4> FixedFileVersion(const std::filesystem::path& executable);

}  // namespace quorlan::platform
