// A stand-in "powershell.exe" for tests: plays an export script by a plan file beside it.
//
// Called as the agent calls PowerShell ("-ExecutionPolicy Bypass -File <script>
// -SearchScope <scope> 2>&1"), it records its call and does what the plan says for the
// script's file name. Plan: powershell-standin.ini in this program's folder, section
// "<script name>#<call number>" (calls of that script counted from 1), else "<script name>":
//   CsvFile      file whose bytes are written into the export's data folder
//   CsvName      name of the written file (default "<export>-<call>.csv")
//   DataDir      folder to write into (default <PROGRAMDATA>/Quorlan/Hollwick/data/Corvel/
//                <export>/, created like the real scripts do, <export> = script name
//                without ".ps1")
//   StdOut       text for standard output ("\r" and "\n" stand for CR and LF); StdErr the
//                same for standard error
//   StdOutBytes  this many more bytes to standard output, StdErrBytes to standard error,
//                written alternately in small pieces
//   CopyFile     a file copied to CopyTo before RemoveFile is done (what a file held then)
//   RemoveFile   a file removed before the end
//   ExitCode     the exit code (default 0)
// Each call is appended to powershell-standin.calls: a line "call", one line "arg=<text>"
// per argument, and "end".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/ini_file.h"
#include "platform/app_data.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;

// The file name of a script path given as UTF-8 text.
std::string ScriptName(const std::string& path) {
  return quorlan::platform::PathToUtf8(quorlan::platform::PathFromUtf8(path).filename());
}

int CountCalls(const fs::path& calls_file, const std::string& script_name) {
  std::ifstream in(calls_file);
  std::string line;
  int count = 0;
  bool in_call = false;
  bool is_script = false;
  int position = 0;
  while (std::getline(in, line)) {
    if (line == "call") {
      in_call = true;
      is_script = false;
      position = 0;
    } else if (line == "end") {
      if (is_script) ++count;
      in_call = false;
    } else if (in_call && line.rfind("arg=", 0) == 0) {
      ++position;
      if (position == 4 && ScriptName(line.substr(4)) == script_name) {
        is_script = true;
      }
    }
  }
  return count;
}

// The plan's text with "\r" and "\n" turned into CR and LF.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out.push_back(text[i + 1] == 'r' ? '\r' : '\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Writes one piece of at most `piece` bytes, so that two streams can take turns.
void WritePiece(std::FILE* stream, char fill, long long& left, std::size_t piece) {
  if (left <= 0) return;
  const auto n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(piece)));
  const std::string chunk(n, fill);
  std::fwrite(chunk.data(), 1, n, stream);
  std::fflush(stream);
  left -= static_cast<long long>(n);
}

int Run(const std::vector<std::string>& arguments) {
  try {
    const fs::path self = quorlan::platform::OwnExecutablePath();
    const fs::path folder = self.parent_path();

    std::string script = arguments.size() >= 4 ? arguments[3] : std::string();
    const std::string script_name = ScriptName(script);
    const int call = CountCalls(folder / "powershell-standin.calls", script_name) + 1;
    {
      std::ofstream calls(folder / "powershell-standin.calls", std::ios::app | std::ios::binary);
      calls << "call\n";
      for (const auto& argument : arguments) calls << "arg=" << argument << "\n";
      calls << "end\n";
    }

    quorlan::IniFile plan(folder / "powershell-standin.ini");
    std::string section = script_name + "#" + std::to_string(call);
    if (!plan.SectionHasEntries(section)) section = script_name;

    std::string export_name = script_name;
    if (export_name.size() > 4 && export_name.ends_with(".ps1")) {
      export_name.resize(export_name.size() - 4);
    }

    const std::string csv_file = plan.ReadString(section, "CsvFile", "");
    if (!csv_file.empty()) {
      fs::path data_dir = quorlan::platform::PathFromUtf8(plan.ReadString(section, "DataDir", ""));
      if (data_dir.empty()) {
        const auto common = quorlan::platform::CommonAppDataDir();
        data_dir = common.value_or(fs::path("/")) / "Quorlan" / "Hollwick" / "data" / "Corvel" /
                   export_name;
      }
      fs::create_directories(data_dir);
      const std::string name =
          plan.ReadString(section, "CsvName", export_name + "-" + std::to_string(call) + ".csv");
      // Streamed: a benchmark's export is large, and the stand-in is not what it measures.
      std::ifstream in(quorlan::platform::PathFromUtf8(csv_file), std::ios::binary);
      std::ofstream out(data_dir / quorlan::platform::PathFromUtf8(name),
                        std::ios::binary | std::ios::trunc);
      if (in && in.peek() != std::char_traits<char>::eof()) out << in.rdbuf();
      if (!in || !out) {
        std::cerr << "powershell stand-in: could not copy " << csv_file << std::endl;
        return 99;
      }
    }

    std::fputs(Unescape(plan.ReadString(section, "StdOut", "")).c_str(), stdout);
    std::fflush(stdout);
    std::fputs(Unescape(plan.ReadString(section, "StdErr", "")).c_str(), stderr);
    std::fflush(stderr);
    long long out_left = plan.ReadInteger(section, "StdOutBytes", 0);
    long long err_left = plan.ReadInteger(section, "StdErrBytes", 0);
    while (out_left > 0 || err_left > 0) {
      WritePiece(stdout, 'o', out_left, 4096);
      WritePiece(stderr, 'e', err_left, 4096);
    }

    const std::string copy = plan.ReadString(section, "CopyFile", "");
    if (!copy.empty()) {
      fs::copy_file(quorlan::platform::PathFromUtf8(copy),
                    quorlan::platform::PathFromUtf8(plan.ReadString(section, "CopyTo", "")),
                    fs::copy_options::overwrite_existing);
    }
    const std::string remove = plan.ReadString(section, "RemoveFile", "");
    if (!remove.empty()) fs::remove(quorlan::platform::PathFromUtf8(remove));

    return plan.ReadInteger(section, "ExitCode", 0);
  } catch (const std::exception& error) {
    std::cerr << "powershell stand-in: " << error.what() << std::endl;
    return 98;
  }
}

}  // namespace

#ifdef _WIN32
// The arguments as the agent gave them, from UTF-16: the narrow ones would be in the ANSI
// code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quorlan::platform::PathToUtf8(argv[i]));
  // The planned bytes go out as they are, without CR added before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return Run(arguments);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
