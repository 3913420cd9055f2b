// Rewrites one state file for ever, document n, n + 1, n + 2, ... until it is ended: the
// program that the test of state files kills while it writes.
// Usage: state_writer <state file> <n>
#include "tests/integration/state_writer.h"

#include <exception>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "platform/path_text.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) return 2;
  const std::filesystem::path file = quorlan::platform::PathFromUtf8(arguments[1]);
  for (long n = std::stol(arguments[2]);; ++n) {
    try {
      quorlan::WriteStateFile(file, quorlan::test::StateWriterDocument(n));
    } catch (const std::exception&) {
      // As the programs do: a write that fails (on Windows, while a reader holds the file
      // open) is given up and the next one tried.
    }
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return Run(quorlan::platform::ArgumentsAsUtf8(argc, argv, 0));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
