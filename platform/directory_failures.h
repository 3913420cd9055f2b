// The admin's line for a search that failed, worded the same on both systems; each directory
// implementation only sorts its library's result code into a SearchResult.
#pragma once

#include <cstddef>
#include <string>

#include "platform/directory.h"

namespace quorlan::platform {

enum class SearchResult {
  kNoSuchObject,   // the search base does not exist
  kInvalidDn,      // the search base is no DN
  kNoConnection,   // the connection is gone or was never there
  kOtherRefusal,   // anything else the server answered
};

// `where` names the server as the other lines do, `detail` is the library's text for the
// code. A search that broke off after its first page lost the server's page cookie: what came
// so far belongs to a result that cannot be completed.
inline DirectoryError SearchFailure(SearchResult result, const std::string& base,
                                    const std::string& where, std::size_t received,
                                    bool at_start, const std::string& detail) {
  if (result == SearchResult::kNoSuchObject) {
    return DirectoryError(DirectoryFailure::kScopeNotFound,
                          "Search scope '" + base + "' not found on directory server " + where);
  }
  if (result == SearchResult::kInvalidDn) {
    return DirectoryError(DirectoryFailure::kScopeNotFound,
                          "Search scope '" + base + "' is no valid distinguished name");
  }
  if (!at_start) {
    return DirectoryError(DirectoryFailure::kPageCookieLost,
                          "The paged search below '" + base + "' broke off after " +
                              std::to_string(received) + " entries: directory server " + where +
                              " lost the page cookie (" + detail + "); nothing exported");
  }
  if (result == SearchResult::kNoConnection) {
    return DirectoryError(DirectoryFailure::kUnreachable,
                          "Directory server " + where + " cannot be reached: " + detail);
  }
  return DirectoryError(DirectoryFailure::kRefused, "Directory server " + where +
                                                        " refused the search below '" + base +
                                                        "': " + detail);
}

}  // namespace quorlan::platform
