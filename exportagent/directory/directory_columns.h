// The columns of the users and computers exports and the directory attributes behind them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace quorlan::exportagent {

// How an attribute's values become a cell.
enum class ValueForm {
  kText,             // values as UTF-8 text, several joined by "; "
  kGuid,             // binary objectGUID as GUID text
  kSid,              // binary objectSid as "S-1-5-..."
  kFileTime,         // FILETIME as local "yyyy-MM-dd HH:mm:ss"; 0 and "never" empty
  kGeneralizedTime,  // generalized time (UTC) as local "yyyy-MM-dd HH:mm:ss"
  kFlagSet,          // "True" when the integer has the bit
  kFlagClear,        // "True" when the integer lacks the bit (Enabled)
  kIpv4Address,      // the host name's IPv4 address, looked up by the export (empty here)
};

struct DirectoryColumn {
  std::string_view name;       // CSV header, as the export scripts write it
  std::string_view attribute;  // LDAP attribute
  ValueForm form;
  std::uint32_t bit = 0;  // for the flag forms
};

struct ExportKind {
  std::string_view name;    // "users" or "computers": mode argument and data folder name
  std::string_view filter;  // LDAP filter of the subtree search
  std::span<const DirectoryColumn> columns;
};

// The kind named `name` ("users", "computers"), nullptr for any other name.
const ExportKind* FindExportKind(std::string_view name);

// The attributes a search for `kind` asks for: those of its columns, each once.
std::vector<std::string> RequestedAttributes(const ExportKind& kind);

// One entry's cells, in column order.
std::vector<std::string> RowValues(const ExportKind& kind, const platform::DirectoryEntry& entry);

// The column of the kind's looked-up address, -1 when it has none.
int AddressColumn(const ExportKind& kind);

// The header row.
std::vector<std::string> HeaderRow(const ExportKind& kind);

}  // namespace quorlan::exportagent
