// Which certificate authorities an HTTPS client trusts.
#pragma once

#include <filesystem>
#include <optional>

namespace quorlan::platform {

// The file of trusted CA certificates the HTTPS client must load, or nullopt when the
// system's own certificate store decides (Windows, where enterprise networks put their own
// roots). SSL_CERT_FILE, when set and non-empty, names that file on every system.
// Linux: otherwise OpenSSL's default CA file.
std::optional<std::filesystem::path> TrustedCaFile();

}  // namespace quorlan::platform
