// The one rule for names that become file names, command-line words and service names.
#pragma once

#include <string_view>

namespace quorlan {

// Whether a module (or service) name consists only of A-Z, a-z, 0-9, "-" and "_" and is not
// empty: such a name cannot leave its folder, split a command line or name another unit.
bool IsSafeModuleName(std::string_view name);

}  // namespace quorlan
