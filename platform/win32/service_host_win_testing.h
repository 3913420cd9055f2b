// A seam of the Windows service host for tests (internal header): the service manager cannot
// be made to send every control (under Wine the system's shutdown never comes), so tests hand
// controls to the service's control handler directly.
#pragma once

#include <vector>

#include "platform/service_host.h"

namespace quorlan::platform {

// Runs the service's request loop without a service manager: the start, then `controls`
// (SERVICE_CONTROL_* codes) as the control handler receives them, in order. Returns as
// RunService does once a stop or shutdown has been handled; controls that never stop the
// service end in quorlan::Error.
ServiceRunEnd RunControlsForTesting(ServiceHandlers& handlers, const ServiceRunOptions& options,
                                    const std::vector<unsigned long>& controls);

}  // namespace quorlan::platform
