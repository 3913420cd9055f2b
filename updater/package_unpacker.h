// Unpacking a module package into the modules folder, entry by entry, never outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "updater/zip_reader.h"

namespace quorlan {

// The path segments of an entry name inside the destination, after "\" and "/" are both
// taken as separators and "." and empty segments are dropped. Throws quorlan::Error for an
// empty name, an absolute name, a drive or any ":" (an alternate data stream on other
// systems), for ".." segments that climb above the destination and for other segments made
// of dots and blanks only (Windows drops trailing dots and blanks). ".." that stays inside
// is resolved here, so "a/../b" gives {"b"}.
std::vector<std::string> CheckedEntrySegments(const std::string& name);

// Whether the entry name denotes a folder (ends with "/" or "\").
bool IsFolderEntryName(const std::string& name);

struct UnpackLimits {
  // The most a whole package may unpack to: module packages are programs and their files,
  // far below this; more is taken for an archive bomb.
  std::uint64_t max_unpacked_size = std::uint64_t{2} << 30;  // 2 GiB
};

// Unpacks every entry of `reader` into `destination` (created when missing), all or
// nothing: on any failure quorlan::Error is thrown and the destination is left as it was
// (no file replaced, added or left behind; folders this run created are removed again).
//
// First, temporary files that a killed earlier run left in the destination are removed.
// Then the package is refused, before anything is written, when an entry claims more bytes
// than its compression can give, when all entries together claim more than
// `limits.max_unpacked_size`, or when they would not fit into the free space. Folder
// entries create folders. A file entry is written to a temporary file beside its target,
// given the archive's modification time and its permission bits (the Unix bits of the
// archive with group and other write taken away and owner read and write added, or else
// rwxr-xr-x for names ending in ".exe" and rw-r--r-- for the rest). When every entry is
// written, the temporary files are renamed over their targets in archive order, each old
// file kept as a copy until the last is in place: a running program's file is
// replaced where the system allows it. Besides the name check, the resolved target
// (symbolic links followed) must lie inside the resolved destination. Encrypted entries,
// symbolic links and other special entries are refused.
void UnpackArchive(const ZipReader& reader, const std::filesystem::path& destination,
                   const UnpackLimits& limits = {});

}  // namespace quorlan
