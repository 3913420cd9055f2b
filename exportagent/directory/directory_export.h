// One export: a paged directory search streamed into a CSV file that appears in one piece.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "exportagent/directory/directory_addresses.h"
#include "exportagent/directory/directory_columns.h"
#include "platform/directory.h"

namespace quorlan::exportagent {

// Entries a page; Active Directory's own limit (MaxPageSize) is 1,000.
inline constexpr int kDirectoryPageSize = 1000;

struct ExportOutcome {
  std::size_t rows = 0;
  std::string scope;           // the search base used (the default naming context for "")
  std::filesystem::path file;  // the CSV file in the data folder
  // The line that says how many host names were not looked up because the lookups' budget was
  // spent; empty when all were.
  std::string address_note;
};

// Searches `kind` below `scope` (empty: the domain's default naming context) and writes
// <data_folder>/<kind>_<yyyyMMdd_HHmmss>.csv, stamped with the local time `now` (a name that is
// taken gets "_2", "_3", ... before ".csv"; no file is ever replaced). Rows are
// written as the entries arrive into a file beside the data folder (never inside it, where
// the agent takes the newest file of any name) and moved in when the search has ended; on
// any failure that file is removed and the error travels up. Creates the data folder. A kind
// with an address column gets its addresses looked up as `addresses` says.
ExportOutcome ExportDirectory(platform::DirectoryReader& directory, const ExportKind& kind,
                              std::string scope, const std::filesystem::path& data_folder,
                              std::chrono::system_clock::time_point now,
                              const AddressLookupOptions& addresses = {});

}  // namespace quorlan::exportagent
