// The updater's command-line check and the options it finds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorlan {

// What the command line asks for. `error` holds the text of the first error; the other
// fields are meaningful only when there is none.
struct UpdaterCommandLine {
  std::optional<std::string> error;
  // "-h" or "--help" standing alone in an argument.
  bool help = false;
  // The value of "-u" (the argument after its last stand-alone occurrence), or, when no
  // stand-alone "-u" occurs, of the last "--update=<value>". nullopt when neither occurs.
  std::optional<std::string> update;
};

// Checks the arguments (without argument 0) from first to last and stops at the first
// error; positions count from 1. Options are "-" plus letters (h a switch, u needing the
// next argument, which must be non-empty and not begin with "-") and "--name" or
// "--name=value" (help without a value, update with one). Letters and names are compared
// with regard to case. Letters combined in one argument are checked but request nothing.
UpdaterCommandLine ParseUpdaterCommandLine(const std::vector<std::string>& arguments);

}  // namespace quorlan
