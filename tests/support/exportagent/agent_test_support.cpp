// Shared pieces of the export agent's tests.
#include "tests/support/exportagent/agent_test_support.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "base/error.h"
#include "common/ini_file.h"
#include "common/layout.h"
#include "platform/app_data.h"
#include "platform/path_text.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent::test {

namespace fs = std::filesystem;

// Sets up the files and folders that the export agent's tests work in and reads back what was left
// there. AgentProgramData settles the program data folder, and the path helpers append the fixed
// places for ini, log, state and data to such a folder. PowershellStandin puts a program and its
// plan into one folder and parses the record of calls found beside them. The log functions cut a
// file into entries by checking each line for the form of a time stamp.
std::string PathWithFirst(const fs::path& folder) {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  return platform::PathToUtf8(folder) + kSeparator + GetEnv("PATH").value_or("");
}

namespace {

// The agent's files below the data root, which a test on Windows owns.
std::vector<fs::path> AgentFiles(const fs::path& program_data) {
  // These paths decide the refusal to run as well as the removal, so one added here also stops a
  // test where it exists without the mark.
  const fs::path root = program_data / "Quorlan" / "Hollwick";
  return {root / "config" / "Corvel.ini", root / "logs" / "Corvel.log", root / "data" / "Corvel"};
}

fs::path TestMark(const fs::path& program_data) {
  return program_data / "Quorlan" / "Hollwick" / "corvel-test.mark";
}

// Removes the agent's files; false when one of them stays (a process still holds it).
bool RemoveAgentFiles(const fs::path& program_data) {
  bool removed = true;
  std::vector<fs::path> files = AgentFiles(program_data);
  // The agent's state file goes too, so that no test reads what an earlier one left; unlike
  // the files above it is no reason to refuse to run, since an installation needs none of it
  // back.
  files.push_back(CorvelStatePath(program_data));
  for (const fs::path& file : files) {
    std::error_code error;
    // A path that does not exist is no error for remove_all, so an empty root counts as removed.
    // After a failure the loop still goes on to the other files.
    fs::remove_all(file, error);
    if (error) removed = false;
  }
  return removed;
}

}  // namespace

AgentProgramData::AgentProgramData() {
#ifdef _WIN32
  const std::optional<fs::path> machine = platform::CommonAppDataDir();
  if (!machine) throw Error("The system names no common application data folder");
  path_ = *machine;
  std::error_code ignored;
  // Without the mark, one existing file of the agent is enough to stop, and nothing has been
  // deleted by then. With the mark the files count as leftovers and this check is skipped.
  if (!fs::exists(TestMark(path_), ignored)) {
    for (const fs::path& file : AgentFiles(path_)) {
      if (fs::exists(file, ignored)) {
        throw Error(platform::PathToUtf8(file) +
                    " exists and no test made it: these tests use the machine's data root and "
                    "run only where no QuorlanCorvel keeps its files (such as a fresh Wine "
                    "prefix)");
      }
    }
  }
  if (!RemoveAgentFiles(path_)) {  // what a crashed test left
    throw Error("What an earlier test left below " + platform::PathToUtf8(path_) +
                " cannot be removed: does a QuorlanCorvel process still run?");
  }
  // Written only after the old files are gone and before the constructor returns, so that files
  // left by a crash later in the test are recognised by the next one.
  quorlan::test::WriteFileBytes(TestMark(path_), "made by the export agent's tests\r\n");
#else
  temporary_ = std::make_unique<quorlan::test::TempDir>();
  path_ = temporary_->path();
  // variable_ is declared after temporary_ and so destroyed first: PROGRAMDATA gets its old value
  // back before the folder it names goes.
  variable_ = std::make_unique<ScopedEnv>("PROGRAMDATA", platform::PathToUtf8(path_));
#endif
}

// On Linux temporary_ is set, so nothing is removed here and the members do the cleaning up.
AgentProgramData::~AgentProgramData() {
  // The mark stays with files that could not be removed, so the next test takes them away.
  if (!temporary_ && RemoveAgentFiles(path_)) {
    std::error_code ignored;
    fs::remove(TestMark(path_), ignored);
  }
}

std::string PathText(const fs::path& path, std::string_view relative) {
  std::string text = platform::PathToUtf8(path);
  if (relative.empty()) return text;
  text += kPathDelim;
  // With "logs/a.txt" and a backslash as kPathDelim, the text gains "\logs\a.txt".
  for (const char c : relative) text += c == '/' ? kPathDelim : c;
  return text;
}

std::string DataRootText(const fs::path& program_data, std::string_view relative) {
  return PathText(program_data, "Quorlan/Hollwick/" + std::string(relative));
}

fs::path CorvelIniPath(const fs::path& program_data) {
  return program_data / "Quorlan" / "Hollwick" / "config" / "Corvel.ini";
}

fs::path CorvelLogPath(const fs::path& program_data) {
  return program_data / "Quorlan" / "Hollwick" / "logs" / "Corvel.log";
}

fs::path CorvelStatePath(const fs::path& program_data) {
  return program_data / "Quorlan" / "Hollwick" / "data" / "state" / "QuorlanCorvel.json";
}

fs::path CorvelDataDir(const fs::path& program_data, const std::string& name) {
  return program_data / "Quorlan" / "Hollwick" / "data" / "Corvel" / name;
}

void WriteIni(
    const fs::path& path,
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& sections) {
  std::string text;
  for (const auto& [section, keys] : sections) {
    if (!text.empty()) text += "\r\n";
    text += "[" + section + "]\r\n";
    // The map yields the keys sorted by name, whatever order the caller wrote them in, while the
    // sections keep the order of the vector.
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  quorlan::test::WriteFileBytes(path, text);
}

PowershellStandin::PowershellStandin(const fs::path& bin_folder) : folder_(bin_folder) {
  fs::create_directories(folder_);
  fs::copy_file(POWERSHELL_STANDIN_EXE, folder_ / "powershell.exe",
                fs::copy_options::overwrite_existing);
}

void PowershellStandin::Set(const std::string& section, const std::string& key,
                            const std::string& value) {
  IniFile plan(folder_ / "powershell-standin.ini");
  plan.WriteString(section, key, value);
}

std::vector<std::vector<std::string>> PowershellStandin::Calls() const {
  const std::string text = quorlan::test::ReadFileBytes(folder_ / "powershell-standin.calls");
  std::vector<std::vector<std::string>> calls;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line == "call") {
      calls.emplace_back();
    } else if (line.rfind("arg=", 0) == 0 && !calls.empty()) {
      // Skips the four characters of "arg=", so "arg=-File" is recorded as "-File". Lines with
      // "end" match neither branch, and arguments ahead of the first "call" are dropped.
      calls.back().push_back(line.substr(4));
    }
  }
  return calls;
}

quorlan::test::StandinOptions BackendOptions() {
  quorlan::test::StandinOptions options;
  options.rules_json = BackendRules("");
  return options;
}

std::string BackendRules(const std::string& rules) {
  return R"({"default": {"status": 200}, "rules": [)" + rules + "]}";
}

bool HasForm(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char above
    // 127 can have.
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                          : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

namespace {

// The level of a log line " [yyyy-mm-dd hh:nn:ss.zzz Level] ..." and the length of that
// prefix, or 0 when the line has no prefix.
std::size_t LinePrefix(const std::string& line, std::string& level) {
  constexpr std::string_view kStamp = " [9999-99-99 99:99:99.999 ";
  if (line.size() < kStamp.size() ||
      !HasForm(std::string_view(line).substr(0, kStamp.size()), kStamp)) {
    return 0;
  }
  // The stamp is 26 characters long. In " [2024-05-06 07:08:09.123 Info] Ready" the bracket is
  // found at 30, the level becomes "Info" and the result is 32, where the message starts.
  const std::size_t close = line.find("] ", kStamp.size());
  if (close == std::string::npos) return 0;
  level = line.substr(kStamp.size(), close - kStamp.size());
  for (const char c : level) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return 0;
  }
  return level.empty() ? 0 : close + 2;
}

}  // namespace

bool IsTaskUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at these indexes: 8, 8+1+4 = 13, then 18
    // and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::vector<std::string> LogEntries(const fs::path& log_file) {
  const std::string text = quorlan::test::ReadFileBytes(log_file);
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    std::string level;
    // A length of 0 means no prefix: the line then joins the entry before it, with the CR LF that
    // the split took off.
    if (const std::size_t prefix = LinePrefix(line, level)) {
      entries.push_back(level + "|" + line.substr(prefix));
    } else if (!entries.empty()) {
      entries.back() += "\r\n" + line;
    } else {
      throw std::runtime_error("log does not start with a log line: " + line);
    }
  }
  return entries;
}

std::string LastEntry(const std::vector<std::string>& entries) {
  return entries.empty() ? "(no log entry)" : entries.back();
}

}  // namespace quorlan::exportagent::test
