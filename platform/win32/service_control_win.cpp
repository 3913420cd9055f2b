// Windows: the service is stopped with "sc", which sends the stop request and returns at once
// ("net stop" would wait for the stop, and the caller may be what the stop waits for), and
// started with "net", which waits until the service runs.
#include "platform/service_control.h"

namespace quorlan::platform {

ToolCommand StopServiceCommand(const std::string& name) { return {"sc", {"stop", name}}; }

ToolCommand StartServiceCommand(const std::string& name) { return {"net", {"start", name}}; }

}  // namespace quorlan::platform
