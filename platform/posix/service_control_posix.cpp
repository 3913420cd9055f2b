// Linux: services are stopped and started through systemd's control program.
#include "platform/service_control.h"

namespace quorlan::platform {

ToolCommand StopServiceCommand(const std::string& name) {
  return {"systemctl", {"stop", "--no-block", name}};
}

ToolCommand StartServiceCommand(const std::string& name) { return {"systemctl", {"start", name}}; }

}  // namespace quorlan::platform
