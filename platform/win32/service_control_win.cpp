// Windows: services are stopped and started with the system's "net" program.
#include "platform/service_control.h"

namespace quorlan::platform {

ToolCommand StopServiceCommand(const std::string& name) { return {"net", {"stop", name}}; }

ToolCommand StartServiceCommand(const std::string& name) { return {"net", {"start", name}}; }

}  // namespace quorlan::platform
