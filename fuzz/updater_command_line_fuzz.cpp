// The updater's command-line check on any arguments (the input split at NUL bytes): an error
// or the options found, never both. A "-u" value found is an argument of the command line
// (or the value of "--update="); the check is the same when run twice.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updater/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorlan::fuzz::AsText(data, size);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  const quorlan::UpdaterCommandLine result = quorlan::ParseUpdaterCommandLine(arguments);
  if (result.error && result.error->empty()) quorlan::fuzz::Fail("an empty error text");
  if (!result.error && result.update) {
    const std::string& value = *result.update;
    const bool is_argument =
        std::find(arguments.begin(), arguments.end(), value) != arguments.end();
    const bool is_long_value =
        std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
          return argument.size() >= value.size() && argument.ends_with(value) &&
                 argument.find('=') != std::string::npos;
        });
    if (!is_argument && !is_long_value) {
      quorlan::fuzz::Fail("the update value \"" + value + "\" is not on the command line");
    }
  }
  const quorlan::UpdaterCommandLine again = quorlan::ParseUpdaterCommandLine(arguments);
  if (again.error != result.error || again.help != result.help || again.update != result.update) {
    quorlan::fuzz::Fail("the check gives another answer the second time");
  }
  return 0;
}
