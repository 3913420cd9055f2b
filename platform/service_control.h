// The system's own tools for stopping and starting a service by name ("net stop/start").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorlan::platform {

// A program started by name (found with FindProgram) and its arguments.
struct ToolCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// Asks the service manager to stop the service `name` and returns at once, without waiting for
// the stop: the caller may be a child of that service, whose stop waits for it. Linux:
// "systemctl stop --no-block <name>"; Windows: "sc stop <name>".
ToolCommand StopServiceCommand(const std::string& name);

// Starts the service `name` and waits until the service manager has started it or given up.
// Linux: "systemctl start <name>"; Windows: "net start <name>".
ToolCommand StartServiceCommand(const std::string& name);

}  // namespace quorlan::platform
