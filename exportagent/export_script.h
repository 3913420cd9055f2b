// An export's script run: "powershell.exe" with users.ps1 or computers.ps1, and the CSV
// files the script leaves in the export's data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorlan::exportagent {

class AgentLog;

// Runs a program with its arguments and captures its output, as platform::RunAndCapture.
using RunProgramFunction = std::function<platform::ProcessOutput(
    const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

class ExportScript {
 public:
  // `log` must outlive the object. `run_program` starts the script's program: empty is
  // platform::RunAndCapture; tests put in one whose output cannot be read.
  explicit ExportScript(AgentLog& log, RunProgramFunction run_program = nullptr);

  // Runs "powershell.exe -ExecutionPolicy Bypass -File <ScriptPath> -SearchScope "<scope>"
  // 2>&1" and waits for it. True when it ran and ended with exit code 0. Output receives
  // its standard output (standard error is read and dropped), or "Exception: <message>".
  // Without a powershell.exe on PATH the agent's own scripts run the export mode directly.
  bool RunPowerShellScript(const std::string& ScriptPath, const std::string& SearchScope,
                           std::string& Output);
  // The newest file (not folder) of Dir by its last-write time in 2-second steps; the first
  // listed wins a tie. "" when the folder is missing or holds no file.
  std::string GetLatestCsvInDir(const std::string& Dir) const;
  // Deletes every CSV file of Dir other than Latest, the file the export has taken.
  void SupersedeOlderCsvFiles(const std::string& Dir, const std::string& Latest);

 private:
  AgentLog& log_;
  RunProgramFunction run_program_;
};

}  // namespace quorlan::exportagent
