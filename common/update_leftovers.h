// The files a package installation keeps beside the files it replaces, and their clean-up.
//
// While a package is installed, each target file gets two companions in its own folder:
// ".<name>.<process id>-<n>.part" holds the new content until the whole package is written,
// ".<name>.<process id>-<n>.old" the old content until the whole package is in place. The old
// content of a running program's file is the program's file itself, moved aside, because
// Windows lets a running program's file be renamed but not replaced or deleted; such a file
// can go only once the program has ended. Neither name ends with ".exe", so nothing takes one
// of them for a module program.
#pragma once

#include <filesystem>

namespace quorlan {

enum class UpdateLeftover { kNewContent, kOldContent };

// A new name for `kind` beside `target`, unique within this process.
std::filesystem::path UpdateLeftoverBeside(const std::filesystem::path& target,
                                           UpdateLeftover kind);

// Removes what installations left below `root`: old content whose target exists (a file
// that is still in use stays quietly for a later try), and, with `kind` kNewContent too, the
// new content of runs that never finished. Old content whose target is missing belongs to a
// run that was ended between moving the old file aside and putting the new one in: it is put
// back, so the module is whole again (the next update of the module then installs the whole
// package anew, since its program still has the old version).
void CleanUpUpdateLeftovers(const std::filesystem::path& root, bool new_content_too);

}  // namespace quorlan
