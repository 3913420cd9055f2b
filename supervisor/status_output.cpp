// The status report as plugin text or as JSON.
#include "supervisor/status_output.h"

namespace quorlan {

namespace {

using nlohmann::json;

// The first line is parsed by monitoring systems: one line, and "|" only before the data.
std::string OneLine(std::string text) {
  // Replaces character by character, so the length stays the same: a CR LF pair becomes two
  // spaces. A bar in the text would otherwise be taken for the start of the performance data.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == '|') c = '/';
  }
  return text;
}

template <typename T>
json OrNull(const std::optional<T>& value) {
  // An unknown value becomes null instead of being left out, so a reader of the document finds the
  // same keys whether or not the value is known.
  return value ? json(*value) : json(nullptr);
}

}  // namespace

std::string PerfdataText(const StatusReport& report) {
  std::string text;
  for (const PerfValue& value : report.perfdata) {
    if (!text.empty()) text += ' ';
    // The order is fixed by the plugin format: value, warning, critical, minimum. An unknown value
    // is a bare "U" without its unit.
    std::string fields[4] = {value.value ? std::to_string(*value.value) + value.uom : "U",
                             value.warn, value.crit,
                             value.min ? std::to_string(*value.min) : std::string()};
    // Counts the fields up to the last one filled; empty ones in between stay, since position
    // gives them their meaning. Value 3 with only minimum 0 gives "3;;;0", value 5 with only a
    // warning of 10 gives "5;10". The count stops at 1, so the value itself remains.
    int used = 4;
    while (used > 1 && fields[used - 1].empty()) --used;
    text += "'" + value.label + "'=" + fields[0];
    for (int i = 1; i < used; ++i) text += ";" + fields[i];
  }
  return text;
}

void PrintStatusText(const StatusReport& report, std::ostream& out) {
  // The summary is cleaned before it is joined to the performance data, whose separating bar has
  // to survive.
  out << "QUORLAN " << StatusLevelName(report.level) << " - " << OneLine(report.summary);
  const std::string perfdata = PerfdataText(report);
  if (!perfdata.empty()) out << " | " << perfdata;
  out << "\n";
  for (const StatusFinding& finding : report.findings) {
    // Cleaned as well, so that a text with line breaks still takes one line per finding.
    out << StatusLevelName(finding.level) << ": " << OneLine(finding.text) << " [" << finding.reason
        << "]\n";
    if (!finding.action.empty()) out << "  What to do: " << OneLine(finding.action) << "\n";
  }
  // Depends on the list being empty, not on the level.
  if (report.findings.empty()) out << "Everything checked works.\n";
  out << "Data root: " << report.data_root << "\n";
}

// Texts go in unchanged, without OneLine: JSON escapes line breaks, and a bar has no meaning
// there.
json StatusJson(const StatusReport& report) {
  json document = {{"schema", kStatusJsonSchema},
                   {"status", StatusLevelName(report.level)},
                   {"exit_code", static_cast<int>(report.level)},
                   {"summary", report.summary},
                   {"checked_at", report.checked_at}};
  // Created as an array because a default json value is null; a report without findings then
  // prints [] and not null. The objects below are started explicitly for the same reason.
  json findings = json::array();
  for (const StatusFinding& finding : report.findings) {
    // A braced list of pairs that each begin with a string becomes a JSON object, so each finding
    // is appended as one object.
    findings.push_back({{"level", StatusLevelName(finding.level)},
                        {"reason", finding.reason},
                        {"text", finding.text},
                        {"action", finding.action}});
  }
  document["findings"] = findings;
  document["service"] = {{"running", OrNull(report.service_running)},
                         {"pid", OrNull(report.service_pid)},
                         {"version", OrNull(report.service_version)},
                         {"started_at", OrNull(report.service_started_at)},
                         {"stopped_at", OrNull(report.service_stopped_at)}};
  json exports = json::object();
  for (const ExportFigures& figures : report.exports) {
    json failures = json::object();
    for (const auto& [status, count] : figures.failures_by_status) failures[status] = count;
    // Keyed by kind, so a second entry of the same kind would replace the first; modules and
    // updates below are keyed by module in the same way.
    exports[figures.kind] = {{"enabled", figures.enabled},
                             {"last_success_at", OrNull(figures.last_success_at)},
                             {"result", OrNull(figures.result)},
                             {"started_at", OrNull(figures.started_at)},
                             {"ended_at", OrNull(figures.ended_at)},
                             {"rows", OrNull(figures.rows)},
                             {"failed_rows", OrNull(figures.failed_rows)},
                             {"failures_by_status", failures},
                             {"seconds_since", OrNull(figures.seconds_since)},
                             {"reason", OrNull(figures.reason)}};
  }
  document["exports"] = exports;
  json modules = json::object();
  for (const ModuleFigures& figures : report.modules) {
    modules[figures.module] = {{"restarts_last_hour", figures.restarts_last_hour},
                               {"restarts_last_24h", figures.restarts_last_day}};
  }
  document["modules"] = modules;
  json updates = json::object();
  for (const UpdateFigures& figures : report.updates) {
    updates[figures.module] = {{"result", OrNull(figures.result)},
                               {"checked_at", OrNull(figures.checked_at)},
                               {"failing_since", OrNull(figures.failing_since)},
                               {"reason", OrNull(figures.reason)}};
  }
  document["updates"] = updates;
  document["data_root"] = {{"path", report.data_root}, {"free_bytes", OrNull(report.free_bytes)}};
  json perfdata = json::array();
  for (const PerfValue& value : report.perfdata) {
    // The same values as in the text form, but with the fields kept apart. Limits are strings, so
    // an unset one is "" here, while an unknown value or minimum is null.
    perfdata.push_back({{"label", value.label},
                        {"value", OrNull(value.value)},
                        {"uom", value.uom},
                        {"warn", value.warn},
                        {"crit", value.crit},
                        {"min", OrNull(value.min)}});
  }
  document["perfdata"] = perfdata;
  return document;
}

}  // namespace quorlan
