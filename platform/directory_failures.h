// The admin's line for a search that failed, worded the same on both systems; each directory
// implementation only sorts its library's result code into a SearchResult.
#pragma once

#include <cstddef>
#include <string>

#include "platform/directory.h"

namespace quorlan::platform {

enum class SearchResult {
  kNoSuchObject,  // the search base does not exist
  kInvalidDn,     // the search base is no DN
  kNoConnection,  // the connection is gone or was never there
  kOtherRefusal,  // anything else the server answered
};

// `where` names the server as the other lines do, `detail` is the library's text for the
// code. A search that broke off after its first page cannot be completed, whether the
// connection went (the server closed it, or stopped answering) or the server ended the search
// with an error: what came so far is no whole result.
inline DirectoryError SearchFailure(SearchResult result, const std::string& base,
                                    const std::string& where, std::size_t received, bool at_start,
                                    const std::string& detail) {
  if (result == SearchResult::kNoSuchObject) {
    return DirectoryError(DirectoryFailure::kScopeNotFound,
                          "Search scope '" + base + "' not found on directory server " + where);
  }
  if (result == SearchResult::kInvalidDn) {
    return DirectoryError(DirectoryFailure::kScopeNotFound,
                          "Search scope '" + base + "' is no valid distinguished name");
  }
  if (!at_start) {
    const std::string cause = result == SearchResult::kNoConnection
                                  ? " closed the connection or stopped answering ("
                                  : " ended the search (";
    return DirectoryError(DirectoryFailure::kPageCookieLost,
                          "The paged search below '" + base + "' broke off after " +
                              std::to_string(received) + " entries: directory server " + where +
                              cause + detail + "); nothing exported");
  }
  if (result == SearchResult::kNoConnection) {
    return DirectoryError(DirectoryFailure::kUnreachable,
                          "Directory server " + where + " cannot be reached: " + detail);
  }
  return DirectoryError(
      DirectoryFailure::kRefused,
      "Directory server " + where + " refused the search below '" + base + "': " + detail);
}

}  // namespace quorlan::platform
