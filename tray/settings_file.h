// Where the settings windows find their INI files, and the checks they share.
#pragma once

#include <filesystem>
#include <string>

namespace quorlan {

// The machine's common application data folder with a trailing separator, or an empty
// text when the system cannot tell (GetCommonAppDataDir with AppDataFallback::kNone), in the
// system's narrow encoding, as the windows pass paths on.
std::string GetProgramDataPath();

// `program_data` with a trailing separator ensured (an empty text becomes the root) +
// "Quorlan/Hollwick/config/" + `file_name` (DataRootPath).
std::string SettingsIniPath(const std::string& program_data, const std::string& file_name);

// Whether the INI file can be written: creates its folder with all parents (the outcome
// is not used), then opens the file for reading and writing, creating it empty when it
// is missing, and closes it again; then, since the save replaces the file with a new one
// written beside it, creates and removes a file in its folder. Never throws.
bool IsIniFileWritable(const std::filesystem::path& path);

}  // namespace quorlan
