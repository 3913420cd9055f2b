// The updater's commands on the platform layer.
#include "updater/updater_commands.h"

#include <exception>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/service_control.h"

namespace quorlan {

namespace fs = std::filesystem;

// Turns results and exceptions of the platform layer into text or a ServiceCommandResult, so a
// failed step does not break off the caller's sequence. KillByImageName gets its processes through
// the virtual EndProcesses, which a subclass can narrow or make fail; StopService and StartService
// share RunServiceManager. Calls share only settings_, which is read and not changed here.
std::vector<platform::KilledProcess> TUpdaterCommands::EndProcesses(const std::string& image_name) {
  return platform::KillProcesses(image_name);
}

std::string TUpdaterCommands::KillByImageName(const std::string& image_name) {
  std::vector<platform::KilledProcess> killed;
  try {
    killed = EndProcesses(image_name);
  } catch (const std::exception& error) {
    // As the tool would report it; the service sequence goes on with its next step.
    return "ERROR: " + std::string(error.what()) + "\r\n";
  }

  // A failed listing has already returned above, so an empty list means that no process matched.
  if (killed.empty()) {
    return "ERROR: The process \"" + image_name + "\" not found.\r\n";
  }
  std::string output;
  for (const platform::KilledProcess& process : killed) {
    if (process.ended) {
      output += StringPrintf("SUCCESS: The process \"%s\" with PID %ld has been terminated.\r\n",
                             image_name.c_str(), static_cast<long>(process.id));
    } else {
      output += StringPrintf("ERROR: The process \"%s\" with PID %ld could not be terminated.\r\n",
                             image_name.c_str(), static_cast<long>(process.id));
    }
  }
  return output;
}

ServiceCommandResult TUpdaterCommands::RunServiceManager(
    fs::path program, const std::vector<std::string>& arguments) {
  // A configured program is used as given, without a search; if the search finds nothing, the bare
  // name is kept and running it decides.
  if (!settings_.service_manager.empty()) {
    program = settings_.service_manager;
  } else if (auto found = platform::FindProgram(platform::PathToUtf8(program))) {
    program = *found;
  }
  ServiceCommandResult result;
  try {
    const platform::ProcessOutput run = platform::RunAndCapture(program, arguments);
    // Stored before the exit code is checked, so a command that ran and failed returns both its
    // output and a failure.
    result.output = run.std_out;
    if (run.exit_code != 0) {
      // Joined without quoting, for the message only: "<program> start QuorlanHollwick ended with
      // exit code 5".
      std::string command_line = platform::PathToUtf8(program);
      for (const auto& argument : arguments) command_line += " " + argument;
      result.failure =
          StringPrintf("%s ended with exit code %d", command_line.c_str(), run.exit_code);
    }
  } catch (const std::exception& error) {
    result.failure = error.what();
  }
  return result;
}

ServiceCommandResult TUpdaterCommands::StopService(const std::string& service) {
  platform::ToolCommand command = platform::StopServiceCommand(service);
  return RunServiceManager(std::move(command.program), command.arguments);
}

ServiceCommandResult TUpdaterCommands::StartService(const std::string& service) {
  platform::ToolCommand command = platform::StartServiceCommand(service);
  return RunServiceManager(std::move(command.program), command.arguments);
}

std::string TUpdaterCommands::CopyFile(const std::string& source, const std::string& target) {
  try {
    // The path conversions are inside the try too, so their exceptions also become the returned
    // reason.
    platform::CopyFileAtomically(platform::PathFromUtf8(source), platform::PathFromUtf8(target));
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace quorlan
