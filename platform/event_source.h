// The program as a source of the system's event log. The suite writes its own log files only;
// the service registers itself all the same, as admins' event viewers expect of a service.
#pragma once

#include <filesystem>
#include <string>

namespace quorlan::platform {

// Registers `program` as the event source `identification` of the application log (Windows:
// the key HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<identification> with
// "CategoryCount" 4, "TypesSupported" 7, "CategoryMessageFile" and "EventMessageFile" the
// program's path, each value written only when the one before was). Returns whether all of it
// was written; false for a name that is empty or holds a backslash or control character.
// Linux has no such registration: true.
bool RegisterEventLogSource(const std::string& identification,
                            const std::filesystem::path& program);

// Removes that registration. Returns false when it could not be removed; true when it is gone,
// also when there was none.
bool RemoveEventLogSource(const std::string& identification);

}  // namespace quorlan::platform
