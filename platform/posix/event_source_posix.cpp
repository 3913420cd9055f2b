// Linux: the system's log needs no registration of its sources.
#include "platform/event_source.h"

namespace quorlan::platform {

bool RegisterEventLogSource(const std::string&, const std::filesystem::path&) { return true; }

bool RemoveEventLogSource(const std::string&) { return true; }

}  // namespace quorlan::platform
