// Copies of a stamped executable with another version record, or with none.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorlan::test {

// Copies `source` (a stamped executable, e.g. QUORLAN_TINY_PROGRAM) to `target` with a
// version record whose "FileVersion" is `version`; an empty `version` gives a record without
// a "FileVersion" entry. The fixed file version is `fixed_version` when given, else the
// leading numbers of `version` (missing or non-numeric parts 0). The record's other entries
// are "ProductName" and "InternalName", both the file name of `target` without extension.
// Creates the folder of `target`; the copy keeps the source's permissions. Throws
// quorlan::Error on failure.
//
// Linux: the ELF section ".qversion" (see platform/file_version.h), any text as
// `fixed_version`. Windows: the version resource, as the build writes it (string table
// "040704B0", translation German/Unicode); `fixed_version` must then be four numbers
// 0..65535.
void MakeVersionedCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& version, const std::string& fixed_version = "");

// Copies `source` to `target` without any version record (Windows: no version resource in
// any language).
void MakeUnversionedCopy(const std::filesystem::path& source, const std::filesystem::path& target);

#ifdef _WIN32
// One string table of a version resource: its name (language and code page as eight
// hexadecimal digits, as written) and its entries, in this order.
struct VersionStringTable {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Copies `source` to `target` with a version resource of exactly these parts: the fixed file
// version, the string tables in this order, and the translations (language, code page) in
// this order (none: no "VarFileInfo" block). For tests of how a reader picks its table.
void MakeCopyWithVersionResource(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const std::array<std::uint16_t, 4>& fixed_version,
    const std::vector<VersionStringTable>& tables,
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& translations);
#endif

}  // namespace quorlan::test
