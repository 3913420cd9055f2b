// Files that hold a secret (a stored password) must be readable by administrators only:
// stored protection is machine-wide, so anyone who can read the file can recover it.
#pragma once

#include <filesystem>
#include <string>

namespace quorlan {

// Whether the INI file `path` holds a password (any value of a key stored protected in the
// installation root's QuorlanHollwick.ini) and others than the system and the administrators
// may read it. false when it cannot be read.
bool SecretFileIsExposed(const std::filesystem::path& path);

}  // namespace quorlan
