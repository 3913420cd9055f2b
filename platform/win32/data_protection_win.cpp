// Windows: the data-protection API, machine scope (stub).
#include "common/error.h"
#include "platform/data_protection.h"

namespace quorlan::platform {
std::string Protect(const std::string&) { throw Error("Protect: not yet on Windows"); }
std::optional<std::string> Unprotect(const std::string&) { return std::nullopt; }
}  // namespace quorlan::platform
