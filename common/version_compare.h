// Comparison of dotted version texts, shared by the service and the updater.
#pragma once

#include <string>
#include <vector>

namespace quorlan {

class TEventLog;

// Splits a version text at ".", blanks and control characters; a part may be enclosed in
// double quotes; an empty text gives no parts.
std::vector<std::string> SplitVersion(const std::string& version);

// True when `NewVersion` is newer than `OldVersion`. Logs "Alte Version: " and
// "Neue Version: " to `log` (Debug). Only the positions of the old version are compared.
// Throws quorlan::Error "List index (%d) out of bounds" when the new version runs out of
// parts first, and "\"part\" is an invalid integer" for a part that is not a number.
bool IsNewerVersion(const std::string& OldVersion, const std::string& NewVersion, TEventLog& log);

}  // namespace quorlan
