// Windows: the service control manager (stub).
#include "common/error.h"
#include "platform/service_host.h"

namespace quorlan::platform {
std::string ServiceCommandLine(const ServiceDefinition&) { return {}; }
std::string ServiceUnitText(const ServiceDefinition&) { return {}; }
void InstallService(const ServiceDefinition&, const ServiceManagerPaths&) {
  throw Error("InstallService: not yet on Windows");
}
void UninstallService(const std::string&, const ServiceManagerPaths&) {
  throw Error("UninstallService: not yet on Windows");
}
bool SendServiceControl(ProcessId, ServiceControl) { return false; }
ServiceRunEnd RunService(ServiceHandlers&, const ServiceRunOptions&) {
  throw Error("RunService: not yet on Windows");
}
bool SystemIsShuttingDown(const std::filesystem::path&) { return false; }
}  // namespace quorlan::platform
