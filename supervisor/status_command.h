// QuorlanHollwick.exe --status [--json]: whether the suite works, for an admin or a
// monitoring system. Reads only: no log is opened, nothing is written, no service needed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "supervisor/status_facts.h"

namespace quorlan {

inline constexpr char kStatusSwitch[] = "--status";
inline constexpr char kStatusJsonSwitch[] = "--json";

struct StatusOptions {
  // The time the facts are judged at; empty: the system's clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // Where the facts lie; empty: DefaultStatusPlaces().
  std::optional<StatusPlaces> places;
};

// `arguments` are those after --status: none, or --json. Prints the report on `out` and
// returns the plugin exit code (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN); other arguments give
// a usage line on `err` and 3.
int RunStatusCommand(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err, const StatusOptions& options = {});

}  // namespace quorlan
