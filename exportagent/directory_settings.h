// The optional section "Directory" of Corvel.ini: how the export mode reaches the directory.
#pragma once

#include <filesystem>

#include "platform/directory.h"

namespace quorlan::exportagent {

// Reads "Server", "Encryption" (ldaps, starttls, signing, none; empty or missing: the
// system's default), "BindUser" and "BindPassword" (protected like "Auth"/"Password"; a plain
// value is used as it stands). A missing file or section gives the defaults. Throws
// quorlan::Error for an Encryption value that is none of the four.
platform::DirectoryConnection LoadDirectorySettings(const std::filesystem::path& ini_file);

}  // namespace quorlan::exportagent
