// The version record that every executable of the suite carries.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// On Linux the record is the ELF section ".qversion", added after the link and not loaded
// into memory (cmake/QuorlanVersion.cmake stamps it; objcopy can replace it with one of any
// size). Its content is text, one "Name=Value" line each, names without regard to case:
//   FixedFileVersion=1.0.0.1   the fixed file version, four numbers 0..65535
//   FileVersion=1.0.0.1        the "FileVersion" text; the line may be missing
//   ProductName=QuorlanTray    further names, as the build sets them
//   InternalName=QuorlanTray
// A 64-bit little-endian ELF file without that section carries no version record.
namespace quorlan::platform {

// The "FileVersion" text of the executable's version record; empty when the record has
// no such entry. Throws quorlan::Error when the file does not exist, is not a readable
// program, or carries no version record.
std::string FileVersionString(const std::filesystem::path& executable);

// The fixed file version (four 16-bit parts, most significant first). Throws like
// FileVersionString.
std::array<std::uint16_t, 4> FixedFileVersion(const std::filesystem::path& executable);

}  // namespace quorlan::platform
