// The updater's commands with their forced end confined, for tests (header only: it needs the
// updater's library, which only the updater's test programs link).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/process.h"
#include "updater/updater_commands.h"

namespace quorlan::test {

// Image names are machine-wide: a test ends only processes whose executable lies below
// `scope` (when given), so that nothing of other runs is touched. With `list_failure` set,
// the processes cannot be listed and the forced end throws that text instead.
class ConfinedCommands : public TUpdaterCommands {
 public:
  ConfinedCommands(Settings settings, std::optional<std::filesystem::path> scope,
                   std::optional<std::string> list_failure = std::nullopt)
      : TUpdaterCommands(std::move(settings)),
        scope_(std::move(scope)),
        list_failure_(std::move(list_failure)) {}

 protected:
  std::vector<platform::KilledProcess> EndProcesses(const std::string& image_name) override {
    if (list_failure_) throw Error(*list_failure_);
    return platform::KillProcesses(image_name, [this](const platform::ProcessEntry& entry) {
      return !scope_ || (!entry.image_path.empty() && LiesBelow(*scope_, entry.image_path));
    });
  }

 private:
  static bool LiesBelow(const std::filesystem::path& folder, const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    const std::filesystem::path path = std::filesystem::weakly_canonical(file, error);
    if (error) return false;
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b, ++p) {
      if (b->empty()) continue;
      if (p == path.end() || *b != *p) return false;
    }
    return true;
  }

  std::optional<std::filesystem::path> scope_;
  std::optional<std::string> list_failure_;
};

}  // namespace quorlan::test
