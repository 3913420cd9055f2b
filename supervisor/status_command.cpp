// QuorlanHollwick.exe --status: gather, judge, print.
#include "supervisor/status_command.h"

#include "supervisor/status_output.h"
#include "supervisor/status_report.h"

namespace quorlan {

// Only an empty list or a single element equal to the JSON switch passes; two arguments such as
// "--json x" give the usage line before any fact is read. Gathering and judging share one try
// block, so a failure in either still reaches the printing below.
int RunStatusCommand(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err, const StatusOptions& options) {
  const bool json = arguments.size() == 1 && arguments[0] == kStatusJsonSwitch;
  if (!arguments.empty() && !json) {
    err << "Usage: QuorlanHollwick " << kStatusSwitch << " [" << kStatusJsonSwitch << "]\n";
    return static_cast<int>(StatusLevel::kUnknown);
  }
  StatusReport report;
  try {
    const StatusPlaces places = options.places ? *options.places : DefaultStatusPlaces();
    const StatusFacts facts = GatherStatusFacts(places);
    report = JudgeStatus(facts, options.now ? options.now() : std::chrono::system_clock::now());
  } catch (const std::exception& failure) {
    // Whatever went wrong, a monitoring system must get its one line and UNKNOWN.
    report = StatusReport();
    report.level = StatusLevel::kUnknown;
    report.summary = std::string("the status cannot be gathered: ") + failure.what();
    // Without this finding PrintStatusText would see an empty list and print that everything
    // checked works.
    report.findings.push_back({StatusLevel::kUnknown, "status_failed", report.summary, ""});
  }
  if (json) {
    out << StatusJson(report).dump(2) << "\n";
  } else {
    PrintStatusText(report, out);
  }
  out.flush();
  // The same number stands in the JSON document as exit_code.
  return static_cast<int>(report.level);
}

}  // namespace quorlan
