// Leftovers of package installations.
#include "common/update_leftovers.h"

#include <atomic>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quorlan {

namespace fs = std::filesystem;

namespace {

constexpr char kNewSuffix[] = "part";
constexpr char kOldSuffix[] = "old";

// The target's name, and whether it is old content, of a leftover's name; false for other
// names.
bool ParseLeftoverName(const std::string& name, std::string* target, bool* old_content) {
  static const std::regex pattern(R"(\.(.+)\.[0-9]+-[0-9]+\.(part|old))");
  std::smatch match;
  if (!std::regex_match(name, match, pattern)) return false;
  *target = match[1].str();
  *old_content = match[2].str() == kOldSuffix;
  return true;
}

}  // namespace

fs::path UpdateLeftoverBeside(const fs::path& target, UpdateLeftover kind) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         platform::PathFromUtf8(
             StringPrintf(".%s.%ld-%u.%s", platform::PathToUtf8(target.filename()).c_str(),
                          static_cast<long>(platform::CurrentProcessId()), counter++,
                          kind == UpdateLeftover::kOldContent ? kOldSuffix : kNewSuffix));
}

void CleanUpUpdateLeftovers(const fs::path& root, bool new_content_too) {
  // Collected first: renaming and removing while iterating is undefined for the iterator.
  std::vector<fs::path> leftovers;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored) && !it->is_symlink(ignored)) continue;
    std::string target;
    bool old_content = false;
    if (ParseLeftoverName(platform::PathToUtf8(it->path().filename()), &target, &old_content) &&
        (old_content || new_content_too)) {
      leftovers.push_back(it->path());
    }
  }
  for (const fs::path& leftover : leftovers) {
    std::string target_name;
    bool old_content = false;
    ParseLeftoverName(platform::PathToUtf8(leftover.filename()), &target_name, &old_content);
    const fs::path target = leftover.parent_path() / platform::PathFromUtf8(target_name);
    std::error_code ignored;
    if (old_content && !fs::exists(fs::symlink_status(target, ignored))) {
      fs::rename(leftover, target, ignored);
      if (!ignored) continue;
    }
    // A program that still runs keeps its moved-aside file; a later clean-up takes it.
    fs::remove(leftover, ignored);
  }
}

}  // namespace quorlan
