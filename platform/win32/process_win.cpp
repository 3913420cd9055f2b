// Windows: child processes (stub).
#include "common/error.h"
#include "platform/process.h"

namespace quorlan::platform {
ProcessOutput RunAndCapture(const std::filesystem::path&, const std::vector<std::string>&) {
  throw Error("RunAndCapture: not yet on Windows");
}
ProcessId StartDetached(const std::filesystem::path&, const std::vector<std::string>&) {
  throw Error("StartDetached: not yet on Windows");
}
std::vector<ProcessEntry> ProcessSnapshot() { return {}; }
bool TerminateProcess(ProcessId) { return false; }
std::vector<ProcessId> FindProcessesByImageName(const std::string&) { return {}; }
void IgnoreBrokenPipes() {}
ProcessId CurrentProcessId() { return 0; }
std::optional<std::filesystem::path> FindProgram(const std::string&) { return std::nullopt; }
}  // namespace quorlan::platform
