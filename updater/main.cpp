// QuorlanHollwickUpdater.exe: updates the module named after -u, then ends with exit code 0.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_data.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "updater/updater.h"

namespace {

// `arguments` as UTF-8 text, argument 0 first.
int Run(const std::vector<std::string>& arguments) {
  // The service reading our standard output may be ended by this very run (its own update).
  quorlan::platform::IgnoreBrokenPipes();
  std::string executable;
  try {
    executable = quorlan::platform::PathToUtf8(quorlan::platform::OwnExecutablePath());
  } catch (const std::exception&) {
    executable = arguments.empty() ? "QuorlanHollwickUpdater.exe" : arguments[0];
  }
  quorlan::UpdaterDependencies dependencies;
  dependencies.state_file = quorlan::UpdateStateFile;
  return quorlan::RunUpdaterProgram(
      executable,
      std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
      std::move(dependencies));
}

}  // namespace

#ifdef _WIN32
// The arguments arrive as UTF-16, so a module name beyond ASCII reaches the log as it was
// given (main would see it in the ANSI code page).
int wmain(int argc, wchar_t** argv) {
  return Run(quorlan::platform::ArgumentsAsUtf8(argc, argv, 0));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
