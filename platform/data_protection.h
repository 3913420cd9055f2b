// Protection of stored secrets, bound to this machine.
#pragma once

#include <optional>
#include <string>

namespace quorlan::platform {

// The protected form of a text, as printable Base64. Throws quorlan::Error on failure.
std::string Protect(const std::string& text);

// The text behind a protected form; nullopt when the value is not in protected form
// (plain text, protected on another machine, or tampered with). Callers then use the
// value as it stands.
std::optional<std::string> Unprotect(const std::string& stored);

}  // namespace quorlan::platform
