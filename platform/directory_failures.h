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
DirectoryError SearchFailure(SearchResult result, const std::string& base, const std::string& where,
                             std::size_t received, bool at_start, const std::string& detail);

}  // namespace quorlan::platform
