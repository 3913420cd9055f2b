// The service's state file: the document kept in memory and written whole at every change.
#include "supervisor/service_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "common/run_state.h"

namespace quorlan {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

nlohmann::json TimeOrNull(const std::optional<TimePoint>& time) {
  return time ? nlohmann::json(StateTime(*time)) : nlohmann::json(nullptr);
}

}  // namespace

ServiceState::ServiceState(std::filesystem::path file, Clock& clock, std::ostream& err,
                           std::optional<std::string> version)
    : file_(std::move(file)), clock_(clock), err_(err), version_(std::move(version)) {
  if (version_ && version_->empty()) version_.reset();
}

void ServiceState::TakeOverStarts() {
  const StateFileRead previous = ReadStateFile(file_);
  if (!previous.state) return;
  const auto modules = previous.state->find("modules");
  if (modules == previous.state->end() || !modules->is_object()) return;
  for (const auto& [name, module] : modules->items()) {
    const auto starts = module.find("starts");
    if (!module.is_object() || starts == module.end() || !starts->is_array()) continue;
    for (const nlohmann::json& entry : *starts) {
      if (!entry.is_object()) continue;
      const auto at = entry.find("at");
      const auto pid = entry.find("pid");
      if (at == entry.end() || !at->is_string() || pid == entry.end() ||
          !pid->is_number_integer()) {
        continue;
      }
      const std::optional<TimePoint> at_time = ParseStateTime(at->get<std::string>());
      if (!at_time) continue;
      Start start;
      start.at = *at_time;
      start.pid = pid->get<platform::ProcessId>();
      if (const auto ended = entry.find("ended_at"); ended != entry.end() && ended->is_string()) {
        start.ended_at = ParseStateTime(ended->get<std::string>());
      }
      if (const auto code = entry.find("exit_code");
          code != entry.end() && code->is_number_integer()) {
        start.exit_code = code->get<int>();
      }
      if (const auto by_service = entry.find("ended_by_service");
          by_service != entry.end() && by_service->is_boolean()) {
        start.ended_by_service = by_service->get<bool>();
      }
      modules_[name].push_back(start);
    }
  }
  for (auto& [name, starts] : modules_) {
    std::stable_sort(starts.begin(), starts.end(),
                     [](const Start& a, const Start& b) { return a.at < b.at; });
  }
}

void ServiceState::Started() {
  std::lock_guard lock(mutex_);
  modules_.clear();
  TakeOverStarts();
  started_at_ = clock_.Now();
  stopped_at_.reset();
  pass_count_ = 0;
  pass_started_at_.reset();
  pass_ended_at_.reset();
  WriteLocked();
}

void ServiceState::Stopped() {
  std::lock_guard lock(mutex_);
  stopped_at_ = clock_.Now();
  WriteLocked();
}

void ServiceState::PassStarted() {
  std::lock_guard lock(mutex_);
  ++pass_count_;
  pass_started_at_ = clock_.Now();
  pass_ended_at_.reset();
  WriteLocked();
}

void ServiceState::PassEnded() {
  std::lock_guard lock(mutex_);
  pass_ended_at_ = clock_.Now();
  WriteLocked();
}

void ServiceState::ModuleStarted(const std::string& module, platform::ProcessId pid) {
  std::lock_guard lock(mutex_);
  Start start;
  start.at = clock_.Now();
  start.pid = pid;
  modules_[module].push_back(start);
  WriteLocked();
}

void ServiceState::EndedByService(platform::ProcessId pid) {
  std::lock_guard lock(mutex_);
  bool changed = false;
  for (auto& [name, starts] : modules_) {
    for (Start& start : starts) {
      if (start.pid != pid || start.ended_at || start.ended_by_service) continue;
      start.ended_by_service = true;
      start.ended_at = clock_.Now();
      changed = true;
    }
  }
  if (changed) WriteLocked();
}

void ServiceState::WriteLocked() {
  const TimePoint now = clock_.Now();
  nlohmann::json modules = nlohmann::json::object();
  for (auto it = modules_.begin(); it != modules_.end();) {
    std::vector<Start>& starts = it->second;
    std::erase_if(starts, [&](const Start& start) { return now - start.at > kStartsKept; });
    if (starts.size() > kMaxStarts) {
      starts.erase(starts.begin(), starts.end() - static_cast<std::ptrdiff_t>(kMaxStarts));
    }
    if (starts.empty()) {
      it = modules_.erase(it);
      continue;
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const Start& start : starts) {
      entries.push_back({{"at", StateTime(start.at)},
                         {"pid", start.pid},
                         {"ended_at", TimeOrNull(start.ended_at)},
                         {"exit_code", start.exit_code ? nlohmann::json(*start.exit_code)
                                                       : nlohmann::json(nullptr)},
                         {"ended_by_service", start.ended_by_service}});
    }
    modules[it->first] = {{"starts", std::move(entries)}};
    ++it;
  }

  const nlohmann::json document = {
      {"schema", kStateSchema},
      {"program", "QuorlanHollwick"},
      {"updated_at", StateTime(now)},
      {"version", version_ ? nlohmann::json(*version_) : nlohmann::json(nullptr)},
      {"pid", platform::CurrentProcessId()},
      {"started_at", TimeOrNull(started_at_)},
      {"stopped_at", TimeOrNull(stopped_at_)},
      {"pass",
       {{"count", pass_count_},
        {"started_at", TimeOrNull(pass_started_at_)},
        {"ended_at", TimeOrNull(pass_ended_at_)}}},
      {"modules", std::move(modules)}};
  try {
    WriteStateFile(file_, document);
    last_failure_told_.clear();
  } catch (const std::exception& failure) {
    // Never into the service log: its lines stay those of the description.
    if (failure.what() != last_failure_told_) {
      last_failure_told_ = failure.what();
      err_ << last_failure_told_ << std::endl;
    }
  }
}

}  // namespace quorlan
