// The updater's state file of one module.
#include "updater/update_state.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "common/layout.h"
#include "common/run_state.h"
#include "platform/path_text.h"

namespace quorlan {

namespace {

// Collects what one check of a module found and turns it into a single JSON document. The setters
// only store values; Write reads the module's previous file, carries over the times that still
// apply, derives the result and replaces the document. Write therefore comes last, after the facts
// have been set.
constexpr char kProgram[] = "QuorlanHollwickUpdater";

nlohmann::json TextOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A time of the previous document, as the text it holds; null when absent or no time.
nlohmann::json PreviousTime(const nlohmann::json& previous, const char* key) {
  // On the empty object that stands for an unreadable file, find gives end(), so such a file needs
  // no case of its own.
  const auto found = previous.find(key);
  if (found == previous.end() || !found->is_string() ||
      !ParseStateTime(found->get<std::string>())) {
    return nullptr;
  }
  // The stored text is returned unparsed, so a time carried over many checks stays exactly as
  // first written.
  return *found;
}

}  // namespace

std::filesystem::path UpdateStateFile(const std::string& module) {
  return platform::PathFromUtf8(StateFile(std::string(kProgram) + "-" + module));
}

UpdateState::UpdateState(std::filesystem::path file, std::string module, Clock& clock,
                         std::ostream& err)
    : file_(std::move(file)),
      module_(std::move(module)),
      clock_(clock),
      err_(err),
      checked_at_(clock.Now()) {}

void UpdateState::Installed(const std::string& version) { installed_ = version; }

void UpdateState::Offered(const std::string& version) { offered_ = version; }

void UpdateState::Failed(const std::string& reason) {
  if (!reason_) reason_ = reason;
}

void UpdateState::Updated(const std::string& from, const std::string& to) {
  updated_from_ = from;
  updated_to_ = to;
}

void UpdateState::Write() {
  const std::string checked_at = StateTime(checked_at_);
  // A previous file that cannot be read carries nothing over.
  const StateFileRead previous_read = ReadStateFile(file_);
  const nlohmann::json previous =
      previous_read.state ? *previous_read.state : nlohmann::json::object();

  std::string result = "up_to_date";
  nlohmann::json failing_since = nullptr;
  nlohmann::json last_success_at = PreviousTime(previous, "last_success_at");
  if (reason_) {
    result = "failed";
    failing_since = PreviousTime(previous, "failing_since");
    // The first failure after a success finds null here and starts the run. With failures at hours
    // 1 and 2, the second finds hour 1 and keeps it. A success leaves the field null, which ends
    // the run.
    if (failing_since.is_null()) failing_since = checked_at;
  } else {
    if (updated_to_) result = "updated";
    last_success_at = checked_at;
  }

  // A reason outranks Updated: when the package was unpacked but copying the service executable
  // failed, both calls have been made, and the document says "failed" with updated_from and
  // updated_to null.
  const nlohmann::json document = {
      {"schema", kStateSchema},
      {"program", kProgram},
      {"updated_at", StateTime(clock_.Now())},
      {"module", module_},
      {"checked_at", checked_at},
      {"installed_version", TextOrNull(installed_)},
      {"offered_version", TextOrNull(offered_)},
      {"result", result},
      {"updated_from", reason_ ? nlohmann::json(nullptr) : TextOrNull(updated_from_)},
      {"updated_to", reason_ ? nlohmann::json(nullptr) : TextOrNull(updated_to_)},
      {"reason", TextOrNull(reason_)},
      {"failing_since", failing_since},
      {"last_success_at", last_success_at}};
  try {
    WriteStateFile(file_, document);
  } catch (const std::exception& failure) {
    // Never into the updater's log or its standard output, which the service logs.
    err_ << failure.what() << std::endl;
  }
}

}  // namespace quorlan
