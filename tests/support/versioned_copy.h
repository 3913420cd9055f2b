// Copies of a stamped executable with another version record, or with none.
#pragma once

#include <filesystem>
#include <string>

namespace quorlan::test {

// Copies `source` (an ELF executable, e.g. QUORLAN_TINY_PROGRAM) to `target` with a version
// record whose "FileVersion" is `version`; an empty `version` gives a record without a
// "FileVersion" entry. The fixed file version is `fixed_version` when given, else the
// leading numbers of `version` (missing or non-numeric parts 0). Creates the folder of
// `target`; the copy keeps the source's permissions. Throws quorlan::Error on failure.
void MakeVersionedCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& version, const std::string& fixed_version = "");

// Copies `source` to `target` without any version record.
void MakeUnversionedCopy(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quorlan::test
