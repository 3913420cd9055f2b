// Comparison of dotted version texts.
#include "common/version_compare.h"

#include "base/error.h"
#include "base/text.h"
#include "common/event_log.h"

namespace quorlan {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::int32_t ConvertPart(const std::string& part) {
  auto value = ParseInt32(part);
  if (!value) throw Error("\"" + part + "\" is an invalid integer");
  return *value;
}

}  // namespace

// Delimited-text splitting: "." separates, and so do blanks and control characters; a part
// may be quoted, with a doubled quote inside standing for one.
std::vector<std::string> SplitVersion(const std::string& version) {
  std::vector<std::string> parts;
  const size_t n = version.size();
  size_t i = 0;
  bool not_first = false;
  while (i < n) {
    if (not_first && version[i] == '.') ++i;
    while (i < n && IsBlank(version[i])) ++i;
    if (i < n) {
      if (version[i] == '"') {
        size_t j = i + 1;
        std::string part;
        while (j < n) {
          if (version[j] == '"') {
            if (j + 1 < n && version[j + 1] == '"') {
              part += '"';
              j += 2;
              continue;
            }
            break;
          }
          part += version[j++];
        }
        parts.push_back(part);
        i = j + 1;
      } else {
        size_t j = i;
        while (j < n && !IsBlank(version[j]) && version[j] != '.') ++j;
        parts.push_back(version.substr(i, j - i));
        i = j;
      }
    } else if (not_first) {
      parts.emplace_back();
    }
    while (i < n && IsBlank(version[i])) ++i;
    not_first = true;
  }
  return parts;
}

bool IsNewerVersion(const std::string& OldVersion, const std::string& NewVersion, TEventLog& log) {
  const auto old_parts = SplitVersion(OldVersion);
  const auto new_parts = SplitVersion(NewVersion);
  log.Debug("Alte Version: " + OldVersion);
  log.Debug("Neue Version: " + NewVersion);
  for (size_t i = 0; i < old_parts.size(); ++i) {
    if (i >= new_parts.size()) {
      throw Error(StringPrintf("List index (%d) out of bounds", static_cast<int>(i)));
    }
    const std::int32_t new_value = ConvertPart(new_parts[i]);
    const std::int32_t old_value = ConvertPart(old_parts[i]);
    if (new_value > old_value) return true;
    if (new_value < old_value) return false;
  }
  return false;
}

}  // namespace quorlan
