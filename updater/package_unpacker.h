// Unpacking a module package into the modules folder, entry by entry, never outside it.
#pragma once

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

// Unpacks every entry of `reader` into `destination` (created when missing), in archive
// order; stops at the first failure with quorlan::Error. Folder entries create folders. A
// file entry is written to a temporary file beside its target, given the archive's
// modification time and its permission bits (the Unix bits of the archive with group and
// other write taken away, or else rwxr-xr-x for names ending in ".exe" and rw-r--r-- for
// the rest) and then renamed over the target: a running program's file is replaced, and a
// failing entry leaves the old file whole. Besides the name check, the resolved target
// (symbolic links followed) must lie inside the resolved destination. Encrypted entries,
// symbolic links and other special entries are refused. Files of earlier entries stay.
void UnpackArchive(const ZipReader& reader, const std::filesystem::path& destination);

}  // namespace quorlan
