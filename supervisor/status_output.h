// What `QuorlanHollwick --status` prints: the monitoring-plugin report (one line with the
// level, a summary and the performance data, then lines for a person), or with --json one
// JSON document (supervisor/status.schema.json).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "supervisor/status_report.h"

namespace quorlan {

// The version of the JSON document's layout.
inline constexpr int kStatusJsonSchema = 1;

// "'users_rows'=3;;;0 'users_age'=120s;;;0 ...": each value as
// 'label'=value[uom];warn;crit;min, empty fields at the end left out, "U" for unknown.
std::string PerfdataText(const StatusReport& report);

// "QUORLAN OK - <summary> | <perfdata>", then each finding with what to do.
void PrintStatusText(const StatusReport& report, std::ostream& out);

// The report as one JSON document.
nlohmann::json StatusJson(const StatusReport& report);

}  // namespace quorlan
