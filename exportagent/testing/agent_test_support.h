// Shared pieces of the export agent's tests: environment, Corvel.ini, the PowerShell stand-in.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/standins/standin_server.h"

namespace quorlan::exportagent::test {

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// <data root>/config/Corvel.ini below `program_data` (the PROGRAMDATA folder).
std::filesystem::path CorvelIniPath(const std::filesystem::path& program_data);
std::filesystem::path CorvelLogPath(const std::filesystem::path& program_data);
// <data root>/data/Corvel/<name>/
std::filesystem::path CorvelDataDir(const std::filesystem::path& program_data,
                                    const std::string& name);

// Writes Corvel.ini with CR LF lines: "[Section]" then "Key=Value" for each entry.
void WriteIni(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& sections);

// The stand-in "powershell.exe" copied into a folder of the test, with its plan and the
// record of its calls.
class PowershellStandin {
 public:
  // Copies the stand-in program into `bin_folder` as powershell.exe.
  explicit PowershellStandin(const std::filesystem::path& bin_folder);

  const std::filesystem::path& folder() const { return folder_; }
  // Sets Key=Value in the plan section (e.g. "users.ps1" or "users.ps1#2").
  void Set(const std::string& section, const std::string& key, const std::string& value);
  // The arguments of every call so far, in order.
  std::vector<std::vector<std::string>> Calls() const;

 private:
  std::filesystem::path folder_;
};

// The stand-in backend: every request answered 200 unless a rule says otherwise.
quorlan::test::StandinOptions BackendOptions();
// Rules text for the stand-in backend: the given rules (a JSON array's inside), then 200.
std::string BackendRules(const std::string& rules);

// Whether the text is a task UUID as the agent makes them: 8-4-4-4-12 upper-case hex digits.
bool IsTaskUuid(const std::string& text);

// Every line of the log file (split at CR LF), without the " [time level] " prefix, each as
// "Level|message"; continuation lines of a multi-line message stay in that message.
std::vector<std::string> LogEntries(const std::filesystem::path& log_file);

}  // namespace quorlan::exportagent::test
