// An export's script run: "powershell.exe" with users.ps1 or computers.ps1, and the CSV
// files the script leaves in the export's data folder.
#include "exportagent/export_script.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/layout.h"
#include "exportagent/agent_log.h"
#include "platform/app_data.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quorlan::exportagent {

namespace {

// A last-write time as the file's DOS time: local time in 2-second steps, comparable.
using DosTime = std::tuple<int, int, int, int, int, int>;

DosTime ToDosTime(std::filesystem::file_time_type time) {
  const auto system_time = std::chrono::file_clock::to_sys(time);
  const auto local = platform::ToLocalDateTime(system_time);
  return {local.year, local.month, local.day, local.hour, local.minute, local.second / 2};
}

// The start failure "Failed to execute <command line> : <code>" as "powershell.exe could
// not be started: <system's text> (<code>)"; the command line would repeat the whole
// search scope, which the log already shows.
std::string StartFailureText(const std::string& message) {
  const std::size_t colon = message.rfind(" : ");
  const std::string code_text = colon == std::string::npos ? "" : message.substr(colon + 3);
  int code = 0;
  const auto [end, parse_error] =
      std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
  if (code_text.empty() || parse_error != std::errc() ||
      end != code_text.data() + code_text.size()) {
    return "powershell.exe could not be started: " + message;
  }
  return "powershell.exe could not be started: " + std::system_category().message(code) + " (" +
         code_text + ")";
}

// "users" or "computers" for the agent's own export scripts (users.ps1, computers.ps1 in the
// scripts folder beside the running program), nullopt for any other script.
std::optional<std::string> OwnExportOfScript(const std::string& script_path) {
  const std::filesystem::path script = platform::PathFromUtf8(script_path);
  std::error_code error;
  const auto own_scripts = platform::OwnExecutablePath().parent_path() / "scripts";
  if (!std::filesystem::equivalent(script.parent_path(), own_scripts, error) || error) {
    return std::nullopt;
  }
  const std::string name = platform::PathToUtf8(script.filename());
  if (name == "users.ps1") return "users";
  if (name == "computers.ps1") return "computers";
  return std::nullopt;
}

bool HasCsvExtension(const std::filesystem::path& name) {
  std::string extension = platform::PathToUtf8(name.extension());
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".csv";
}

}  // namespace

ExportScript::ExportScript(AgentLog& log, RunProgramFunction run_program)
    : log_(log), run_program_(std::move(run_program)) {
  if (!run_program_) {
    run_program_ = [](const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) {
      return platform::RunAndCapture(program, arguments);
    };
  }
}

bool ExportScript::RunPowerShellScript(const std::string& ScriptPath,
                                       const std::string& SearchScope, std::string& Output) {
  Output.clear();
  log_.LogDebug("Running: powershell.exe -ExecutionPolicy Bypass -File \"" + ScriptPath + "\"");
  log_.LogDebug("SearchScope: " + SearchScope);
  try {
    // The scope goes out as one argument whatever it holds: the process layer writes it into
    // the command line by the Windows rules (in double quotes when empty or holding blanks,
    // inner quotes escaped), so the script receives exactly the stored text.
    const std::vector<std::string> arguments = {
        "-ExecutionPolicy", "Bypass", "-File", ScriptPath, "-SearchScope", SearchScope, "2>&1"};
    auto program = platform::FindProgram("powershell.exe");
    std::vector<std::string> run_arguments = arguments;
    if (!program) {
      // No PowerShell (a Linux installation): the export scripts would run the agent's own
      // export mode, so run it directly.
      const std::optional<std::string> kind = OwnExportOfScript(ScriptPath);
      if (!kind) return false;  // cannot be started: no output to report
      program = platform::OwnExecutablePath();
      run_arguments = {"--export", *kind, "-SearchScope", SearchScope};
      log_.LogDebug("No powershell.exe found; running the export mode: \"" +
                    platform::PathToUtf8(*program) + "\" --export " + *kind);
    }
    platform::ProcessOutput result;
    try {
      result = run_program_(*program, run_arguments);
    } catch (const platform::ProcessOutputError& error) {
      // The script ran, but what it wrote is incomplete: a failed run, not a partial success.
      Output = "powershell.exe output could not be read: " + error.reason();
      return false;
    } catch (const std::exception& error) {
      // The process could not be started (a search scope beyond the system's limit for a
      // command line, for one): the admin needs the system's reason, not an empty text.
      Output = StartFailureText(error.what());
      return false;
    }
    Output = std::move(result.std_out);
    return result.exit_code == 0;
  } catch (const std::exception& error) {
    Output = std::string("Exception: ") + error.what();
    log_.LogError(Output);
    return false;
  }
}

std::string ExportScript::GetLatestCsvInDir(const std::string& Dir) const {
  std::string result;
  DosTime best{};  // earlier than any file
  std::error_code error;
  std::filesystem::directory_iterator it(platform::PathFromUtf8(Dir), error);
  if (error) return result;
  const std::string folder = IncludeTrailingPathDelimiter(Dir);
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    // Folders, pipes and devices are no export files; opening a pipe would block for good.
    if (!it->is_regular_file(entry_error)) continue;
    const auto written = it->last_write_time(entry_error);
    if (entry_error) continue;  // gone while listing
    const DosTime time = ToDosTime(written);
    if (time > best) {
      best = time;
      result = folder + platform::PathToUtf8(it->path().filename());
    }
  }
  return result;
}

// Only the newest file is ever uploaded, so the older ones of the folder would stay for
// good while the backend fails: one per cycle.
void ExportScript::SupersedeOlderCsvFiles(const std::string& Dir, const std::string& Latest) {
  const std::filesystem::path chosen = platform::PathFromUtf8(Latest).filename();
  std::vector<std::filesystem::path> older;
  std::error_code error;
  std::filesystem::directory_iterator it(platform::PathFromUtf8(Dir), error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error)) continue;
    const std::filesystem::path name = it->path().filename();
    if (name != chosen && HasCsvExtension(name)) older.push_back(name);
  }
  const std::string folder = IncludeTrailingPathDelimiter(Dir);
  for (const std::filesystem::path& name : older) {
    const std::string path = folder + platform::PathToUtf8(name);
    std::error_code remove_error;
    if (std::filesystem::remove(platform::PathFromUtf8(path), remove_error)) {
      log_.LogDebug("Superseded CSV file deleted: " + path);
    } else if (remove_error) {
      log_.LogError("Failed to delete superseded CSV file: " + path);
    }
  }
}

}  // namespace quorlan::exportagent
