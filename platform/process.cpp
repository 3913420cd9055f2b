// What both systems' child-process files share: the texts of their failures and the search
// for processes by image name.
#include "platform/process.h"

#include "platform/path_text.h"
#include "platform/process_launch.h"

namespace quorlan::platform {

// Builds the failure texts for child processes and finds or ends processes by image name. Both
// throwing functions put the readable command line in the message and hand the raw code or reason
// to the exception separately, so callers need not parse text. That command line is for reading
// only: a part with a blank gets quotes, but quotes inside it are not escaped.
std::string CommandLineText(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
  auto quoted = [](const std::string& part) {
    return part.find(' ') == std::string::npos ? part : "\"" + part + "\"";
  };
  std::string text = quoted(PathToUtf8(program));
  for (const std::string& argument : arguments) text += " " + quoted(argument);
  return text;
}

void ThrowStartFailure(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, unsigned long error) {
  throw ProcessStartError(
      "Failed to execute " + CommandLineText(program, arguments) + " : " + std::to_string(error),
      error);
}

void ThrowOutputFailure(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments, const std::string& reason) {
  throw ProcessOutputError(
      "Failed to read the output of " + CommandLineText(program, arguments) + " : " + reason,
      reason);
}

// Works on one snapshot, so a listed process may already have ended; the calling process is
// included if its name matches.
std::vector<ProcessId> FindProcessesByImageName(const std::string& image_name) {
  std::vector<ProcessId> ids;
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    if (SameImageName(entry.image_name, image_name)) ids.push_back(entry.id);
  }
  return ids;
}

// Returns every process it tried to end, each with TerminateProcess's result; an empty filter
// accepts all name matches.
std::vector<KilledProcess> KillProcesses(const std::string& image_name,
                                         const std::function<bool(const ProcessEntry&)>& filter) {
  const ProcessId self = CurrentProcessId();
  std::vector<KilledProcess> killed;
  for (const ProcessEntry& entry : ProcessSnapshot()) {
    // Skipping ourselves comes first, so the filter never sees the calling process.
    if (entry.id == self || !SameImageName(entry.image_name, image_name)) continue;
    if (filter && !filter(entry)) continue;
    killed.push_back({entry.id, TerminateProcess(entry.id)});
  }
  return killed;
}

}  // namespace quorlan::platform
