/*
 * Compares each byte with fixed ASCII ranges, independent of locale, so UTF-8 letters such as "ü"
 * are refused.
 */
#include "base/module_name.h"

namespace quorlan {

bool IsSafeModuleName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!safe) return false;
  }
  return true;
}

}  // namespace quorlan
