// QuorlanHollwick: the supervisor service program.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/path_text.h"
#include "supervisor/daemon.h"

#ifdef _WIN32
// A windowed program (no console of its own, as a service is); the arguments arrive as UTF-16.
int wmain(int argc, wchar_t** argv) {
  quorlan::platform::ShowErrorsInParentConsole();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(quorlan::platform::PathToUtf8(std::filesystem::path(argv[i])));
  }
  return quorlan::RunServiceProgram(arguments);
}
#else
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return quorlan::RunServiceProgram(arguments);
}
#endif
