// Where the machine's shared data lives and where the running program is.
#pragma once

#include <filesystem>
#include <optional>

namespace quorlan::platform {

// The machine's common application data folder (all users), or nullopt when the
// system cannot tell. Linux: $PROGRAMDATA when set and non-empty, else /var/lib.
std::optional<std::filesystem::path> CommonAppDataDir();

// Full path of the running executable. Throws quorlan::Error when it cannot be found.
std::filesystem::path OwnExecutablePath();

}  // namespace quorlan::platform
