// What the export agent did last, kept in its state file QuorlanCorvel.json in the data root.
#include "exportagent/agent_state.h"

#include <exception>
#include <iostream>
#include <string_view>
#include <utility>

#include "common/run_state.h"

namespace quorlan::exportagent {

namespace {

const char* ExportName(AgentState::Export kind) {
  return kind == AgentState::Export::kUsers ? "users" : "computers";
}

// Text as the state file can hold it: JSON is UTF-8, and a script's output or a path need not
// be; a byte that is no UTF-8 becomes U+FFFD.
std::string AsUtf8(const std::string& text) {
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

nlohmann::json NewExport() {
  return {{"enabled", false}, {"last_success_at", nullptr}, {"last_run", nullptr}};
}

// What of an export comes over from the previous start's file: the facts that are still
// true (its last run and last success, its flag until Corvel.ini is read), each only when it
// has the form this program writes.
void CarryOver(const nlohmann::json& previous, nlohmann::json& current) {
  if (!previous.is_object()) return;
  if (const auto enabled = previous.find("enabled");
      enabled != previous.end() && enabled->is_boolean()) {
    current["enabled"] = *enabled;
  }
  if (const auto success = previous.find("last_success_at");
      success != previous.end() && success->is_string() &&
      ParseStateTime(success->get<std::string>())) {
    current["last_success_at"] = *success;
  }
  if (const auto run = previous.find("last_run"); run != previous.end() && run->is_object()) {
    current["last_run"] = *run;
  }
}

}  // namespace

AgentState::AgentState(Clock& clock) : clock_(clock) {
  state_ = {{"schema", kStateSchema},
            {"program", kAgentStateName},
            {"updated_at", nullptr},
            {"version", ""},
            {"pid", nullptr},
            {"started_at", nullptr},
            {"interval_minutes", nullptr},
            {"next_run_at", nullptr},
            {"exports", {{"users", NewExport()}, {"computers", NewExport()}}}};
}

void AgentState::Started(const std::filesystem::path& file, const std::string& version, long pid) {
  file_ = file;
  const StateFileRead previous = ReadStateFile(file_);
  if (previous.state) {
    // The interval stands as last read until the first cycle reads Corvel.ini again.
    if (const auto interval = previous.state->find("interval_minutes");
        interval != previous.state->end() &&
        (interval->is_number_integer() || interval->is_null())) {
      state_["interval_minutes"] = *interval;
    }
    const nlohmann::json& exports = previous.state->value("exports", nlohmann::json::object());
    for (const Export kind : {Export::kUsers, Export::kComputers}) {
      if (exports.is_object() && exports.contains(ExportName(kind))) {
        CarryOver(exports.at(ExportName(kind)), ExportOf(kind));
      }
    }
  }
  state_["version"] = AsUtf8(version);
  state_["pid"] = pid;
  const auto now = clock_.Now();
  state_["started_at"] = StateTime(now);
  Write(now);
}

void AgentState::SettingsRead(bool users_enabled, bool computers_enabled,
                              std::optional<std::int32_t> interval_minutes) {
  ExportOf(Export::kUsers)["enabled"] = users_enabled;
  ExportOf(Export::kComputers)["enabled"] = computers_enabled;
  state_["interval_minutes"] = interval_minutes ? nlohmann::json(*interval_minutes) : nullptr;
}

void AgentState::ExportStarted(Export kind) {
  running_ = kind;
  const auto now = clock_.Now();
  ExportOf(kind)["last_run"] = {{"started_at", StateTime(now)},
                                {"ended_at", nullptr},
                                {"result", "running"},
                                {"reason", nullptr},
                                {"file", nullptr},
                                {"rows", 0},
                                {"failed_rows", 0},
                                {"failures_by_status", nlohmann::json::object()},
                                {"finished_report_accepted", nullptr}};
  Write(now);
}

void AgentState::FileChosen(const std::string& file) {
  if (nlohmann::json* run = RunningRun()) (*run)["file"] = AsUtf8(file);
}

void AgentState::RowFailed(const std::string& kind) {
  nlohmann::json* run = RunningRun();
  if (!run) return;
  (*run)["failed_rows"] = (*run)["failed_rows"].get<std::int64_t>() + 1;
  nlohmann::json& by_status = (*run)["failures_by_status"];
  by_status[kind] = by_status.value(kind, std::int64_t{0}) + 1;
}

void AgentState::RowsCounted(std::int32_t rows, std::int32_t failed) {
  nlohmann::json* run = RunningRun();
  if (!run) return;
  (*run)["rows"] = rows;
  (*run)["failed_rows"] = failed;
}

void AgentState::FinishedReportSent(bool accepted) {
  if (nlohmann::json* run = RunningRun()) (*run)["finished_report_accepted"] = accepted;
}

void AgentState::ExportSucceeded() { EndRun("succeeded", nullptr); }

void AgentState::ExportFailed(const std::string& reason) { EndRun("failed", AsUtf8(reason)); }

void AgentState::PauseBegins(std::chrono::milliseconds pause) {
  const auto now = clock_.Now();
  state_["next_run_at"] = StateTime(now + pause);
  Write(now);
}

void AgentState::Ending() {
  state_["next_run_at"] = nullptr;
  Write(clock_.Now());
}

nlohmann::json& AgentState::ExportOf(Export kind) { return state_["exports"][ExportName(kind)]; }

nlohmann::json* AgentState::RunningRun() {
  if (!running_) return nullptr;
  nlohmann::json& run = ExportOf(*running_)["last_run"];
  return run.is_object() ? &run : nullptr;
}

void AgentState::EndRun(const char* result, const nlohmann::json& reason) {
  nlohmann::json* run = RunningRun();
  if (!run) return;
  const auto now = clock_.Now();
  (*run)["ended_at"] = StateTime(now);
  (*run)["result"] = result;
  (*run)["reason"] = reason;
  if (std::string_view(result) == "succeeded") {
    ExportOf(*running_)["last_success_at"] = StateTime(now);
  }
  running_.reset();
  Write(now);
}

void AgentState::Write(std::chrono::system_clock::time_point now) {
  if (file_.empty()) return;
  state_["updated_at"] = StateTime(now);
  try {
    WriteStateFile(file_, state_);
    write_failure_reported_ = false;
  } catch (const std::exception& error) {
    // Never into the agent's log: its lines are the described ones. Said once until a write
    // succeeds again, not at every export.
    if (!write_failure_reported_) {
      std::cerr << "QuorlanCorvel: " << error.what() << std::endl;
      write_failure_reported_ = true;
    }
  }
}

}  // namespace quorlan::exportagent
