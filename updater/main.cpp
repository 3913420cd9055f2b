// QuorlanHollwickUpdater.exe: updates the module named after -u, then ends with exit code 0.
#include <string>
#include <vector>

#include "platform/app_data.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "updater/updater.h"

int main(int argc, char** argv) {
  // The service reading our standard output may be ended by this very run (its own update).
  quorlan::platform::IgnoreBrokenPipes();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string executable;
  try {
    executable = quorlan::platform::PathToUtf8(quorlan::platform::OwnExecutablePath());
  } catch (const std::exception&) {
    executable = argc > 0 ? argv[0] : "QuorlanHollwickUpdater.exe";
  }
  return quorlan::RunUpdaterProgram(executable, arguments);
}
