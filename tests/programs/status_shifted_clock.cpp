// QuorlanHollwick --status for the end-to-end tests, judged at a time shifted from the
// machine's clock: "status_shifted_clock <seconds> <installation root> [--json]". The tests
// make hours pass this way (an export overdue, a backend down for longer than the limit)
// without waiting for them; the shipped program has no such switch.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "supervisor/status_command.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    std::cerr << "usage: status_shifted_clock <seconds> <installation root> [--json]\n";
    return 64;
  }
  const std::chrono::seconds shift(std::stoll(arguments[0]));
  quorlan::StatusOptions options;
  options.now = [shift] { return std::chrono::system_clock::now() + shift; };
  quorlan::StatusPlaces places = quorlan::DefaultStatusPlaces();
  places.install_root = quorlan::platform::PathFromUtf8(arguments[1]);
  options.places = places;
  return quorlan::RunStatusCommand(std::vector<std::string>(arguments.begin() + 2, arguments.end()),
                                   std::cout, std::cerr, options);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return Run(quorlan::platform::ArgumentsAsUtf8(argc, argv, 1));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
