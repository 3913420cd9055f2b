// Shared pieces of the export agent's tests: environment, Corvel.ini, the PowerShell stand-in.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/standins/standin_server.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent::test {

// Environment helpers of all tests, by their short names here.
using quorlan::test::GetEnv;
using quorlan::test::ScopedEnv;

// PATH with `folder` in front, joined by the system's list separator.
std::string PathWithFirst(const std::filesystem::path& folder);

// The machine's common application data folder as the agent sees it, for one test.
// Linux: a temporary folder, named by PROGRAMDATA for this process and its children.
// Windows: the system names that folder alike for every process and no variable moves it, so
// the test takes the machine's own folder and owns the agent's files below it (Corvel.ini,
// Corvel.log, data\Corvel) while it runs. Where they exist without the mark that a test left
// them, it refuses to run (they may be a real installation's); at the end it removes them.
// Tests that hold one must not run alongside each other (ctest: RESOURCE_LOCK).
class AgentProgramData {
 public:
  AgentProgramData();
  ~AgentProgramData();
  AgentProgramData(const AgentProgramData&) = delete;
  AgentProgramData& operator=(const AgentProgramData&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::unique_ptr<quorlan::test::TempDir> temporary_;
  std::unique_ptr<ScopedEnv> variable_;
  std::filesystem::path path_;
};

// A path below the data root of `program_data` as the agent writes it: UTF-8, the system's
// separator; `relative` is written with "/" ("data/Corvel/users/").
std::string DataRootText(const std::filesystem::path& program_data, std::string_view relative);

// The system's path text of `path` (UTF-8), with "/" in `relative` as the system's separator.
std::string PathText(const std::filesystem::path& path, std::string_view relative = "");

// <data root>/config/Corvel.ini below `program_data` (the common application data folder).
std::filesystem::path CorvelIniPath(const std::filesystem::path& program_data);
std::filesystem::path CorvelLogPath(const std::filesystem::path& program_data);
// <data root>/data/state/QuorlanCorvel.json, the agent's state file.
std::filesystem::path CorvelStatePath(const std::filesystem::path& program_data);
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

// Whether `text` has the form of `pattern`, where "9" stands for any digit.
bool HasForm(std::string_view text, std::string_view pattern);

// Whether the text is a task UUID as the agent makes them: 8-4-4-4-12 upper-case hex digits.
bool IsTaskUuid(const std::string& text);

// Every line of the log file (split at CR LF), without the " [time level] " prefix, each as
// "Level|message"; continuation lines of a multi-line message stay in that message.
std::vector<std::string> LogEntries(const std::filesystem::path& log_file);

// The last of the entries, or "(no log entry)" when there is none, so that a comparison
// with an empty log fails plainly.
std::string LastEntry(const std::vector<std::string>& entries);

}  // namespace quorlan::exportagent::test
