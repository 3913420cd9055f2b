// Unpacking a module package.
#include "updater/package_unpacker.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "common/update_leftovers.h"
#include "platform/path_text.h"

namespace quorlan {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint32_t kFolder = 0040000;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A path in a message: UTF-8 text on every system.
std::string Text(const fs::path& path) { return platform::PathToUtf8(path); }

// Whether `path` equals `base` or lies below it; both must be absolute and normal.
bool IsWithin(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the empty last element of a path ending with "/"
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}

fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) throw Error("Cannot resolve \"" + Text(path) + "\": " + error.message());
  return resolved;
}

fs::perms PermissionsFor(const ZipEntry& entry, const std::string& file_name) {
  if (entry.unix_mode && (*entry.unix_mode & 0777) != 0) {
    // Group and other write are never kept: these files are programs that the service
    // runs with its own rights. The owner (the updater) always keeps read and write, so the
    // next package can replace the file: on Windows a file without write bits becomes
    // read-only, which no later update could replace.
    return static_cast<fs::perms>((*entry.unix_mode & 0755) | 0600);
  }
  return EndsWithIgnoreCase(file_name, ".exe") ? static_cast<fs::perms>(0755)
                                               : static_cast<fs::perms>(0644);
}

// Deflate gives at most about 1032 bytes per compressed byte; an entry that claims more is
// lying about its size, as archive bombs do.
constexpr std::uint64_t kMaxExpansion = 1100;
constexpr std::uint64_t kExpansionSlack = 64 * 1024;

bool ClaimsMoreThanCompressionGives(const ZipEntry& entry) {
  return entry.size > kExpansionSlack &&
         (entry.size - kExpansionSlack) / kMaxExpansion > entry.compressed_size;
}

// The files and folders one package run puts in place: every entry is first written to a
// temporary file beside its target; only when all are written does Commit put them over
// their targets, keeping the old content of each until the last one is in place. Whatever
// fails, the destination is left as it was before the run.
//
// Programs (".exe") are put in place after every other file, so a module whose program has
// the new version has all its new files. A run killed while renaming thus leaves a program
// of the old version, and the next update of the module installs the whole package again;
// its clean-up first puts back any old file that was moved aside but not yet replaced.
class PackageInstallation {
 public:
  PackageInstallation() = default;
  PackageInstallation(const PackageInstallation&) = delete;
  PackageInstallation& operator=(const PackageInstallation&) = delete;
  ~PackageInstallation() { RollBack(); }

  // Creates `folder` with its parents, remembering those that did not exist.
  void CreateFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, error));
         p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, error);
    created_folders_.insert(created_folders_.end(), missing.rbegin(), missing.rend());
    if (error) throw Error("Cannot create \"" + Text(folder) + "\": " + error.message());
  }

  void Stage(const ZipReader& reader, std::size_t index, const ZipEntry& entry,
             const fs::path& target);

  void Commit() {
    std::stable_partition(staged_.begin(), staged_.end(), [](const Staged& staged) {
      return !EndsWithIgnoreCase(Text(staged.target.filename()), ".exe");
    });
    for (Staged& staged : staged_) Replace(staged);
    for (const Staged& staged : staged_) {
      std::error_code ignored;
      // The moved-aside file of a program that still runs may not go yet (Windows); the
      // next clean-up removes it.
      if (!staged.backup.empty()) fs::remove(staged.backup, ignored);
    }
    staged_.clear();
    created_folders_.clear();
  }

 private:
  struct Staged {
    fs::path temporary, target, backup;
    bool replaced = false;
  };

  // Puts one staged file over its target. The old file is first copied aside, so that a
  // failure of any later file can bring it back. Where the system refuses to replace the
  // file (a running program's file on Windows), the old file itself is moved aside onto
  // that copy, which the system allows, and the new one takes its place.
  static void Replace(Staged& staged) {
    std::error_code error;
    const fs::file_status old = fs::symlink_status(staged.target, error);
    if (fs::is_regular_file(old) || fs::is_symlink(old)) {
      staged.backup = UpdateLeftoverBeside(staged.target, UpdateLeftover::kOldContent);
      KeepOldContent(staged.target, staged.backup, fs::is_symlink(old));
    }
    fs::rename(staged.temporary, staged.target, error);
    if (error && !staged.backup.empty()) {
      std::error_code moved;
      fs::rename(staged.target, staged.backup, moved);
      if (!moved) {
        // From here the target must be brought back from the backup on any failure.
        staged.replaced = true;
        error.clear();
        fs::rename(staged.temporary, staged.target, error);
      }
    }
    if (error) {
      throw Error("Cannot replace \"" + Text(staged.target) + "\": " + error.message());
    }
    staged.replaced = true;
  }

  // A copy of the old content with its mode and time. A copy and not a second link: a
  // link to a running program's file could not be removed again on Windows.
  static void KeepOldContent(const fs::path& target, const fs::path& backup, bool link) {
    std::error_code error;
    if (link) {
      fs::copy_symlink(target, backup, error);
    } else if (fs::copy_file(target, backup, error)) {
      fs::last_write_time(backup, fs::last_write_time(target, error), error);
    }
    if (error) {
      std::error_code ignored;
      fs::remove(backup, ignored);
      throw Error("Cannot keep the old \"" + Text(target) + "\": " + error.message());
    }
  }

  void RollBack() {
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it) {
      std::error_code ignored;
      if (it->replaced) {
        if (it->backup.empty()) {
          fs::remove(it->target, ignored);
        } else {
          fs::rename(it->backup, it->target, ignored);
        }
      }
      fs::remove(it->temporary, ignored);
      if (!it->backup.empty()) fs::remove(it->backup, ignored);
    }
    staged_.clear();
    for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
      std::error_code ignored;
      fs::remove(*it, ignored);  // only when empty
    }
    created_folders_.clear();
  }

  std::vector<Staged> staged_;
  std::vector<fs::path> created_folders_;
};

void PackageInstallation::Stage(const ZipReader& reader, std::size_t index, const ZipEntry& entry,
                                const fs::path& target) {
  const fs::path temporary = UpdateLeftoverBeside(target, UpdateLeftover::kNewContent);
  staged_.push_back({temporary, target, {}, false});
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Cannot create \"" + Text(temporary) + "\"");
    std::uint64_t written = 0;
    reader.Extract(index, [&](std::string_view bytes) {
      written += bytes.size();
      if (written > entry.size) {
        throw Error("Archive entry " + Quoted(entry.name) + " holds more than the " +
                    std::to_string(entry.size) + " bytes it claims");
      }
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw Error("Cannot write \"" + Text(temporary) + "\"");
    });
    out.close();
    if (!out) throw Error("Cannot write \"" + Text(temporary) + "\"");
  }
  std::error_code error;
  fs::permissions(temporary, PermissionsFor(entry, Text(target.filename())),
                  fs::perm_options::replace, error);
  if (error) {
    throw Error("Cannot set the mode of \"" + Text(temporary) + "\": " + error.message());
  }
  if (entry.modified) {
    fs::last_write_time(temporary, std::chrono::file_clock::from_sys(*entry.modified), error);
    if (error) {
      throw Error("Cannot set the time of \"" + Text(temporary) + "\": " + error.message());
    }
  }
}

// Refuses, before anything is written, a package that cannot fit or that claims sizes no
// real module package has.
void CheckSizes(const ZipReader& reader, const fs::path& root, const UnpackLimits& limits) {
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < reader.EntryCount(); ++index) {
    const ZipEntry entry = reader.Entry(index);
    if (ClaimsMoreThanCompressionGives(entry)) {
      throw Error("Archive entry " + Quoted(entry.name) + " claims " + std::to_string(entry.size) +
                  " bytes from " + std::to_string(entry.compressed_size) +
                  " compressed bytes, more than compression can give: refused as a likely "
                  "archive bomb");
    }
    total += entry.size;
    if (total > limits.max_unpacked_size) {
      throw Error("The package unpacks to more than " + std::to_string(limits.max_unpacked_size) +
                  " bytes: refused as a likely archive bomb");
    }
  }
  std::error_code error;
  const fs::space_info space = fs::space(root, error);
  // Every new file is written before any old one goes, so the whole size must fit.
  if (!error && space.available < total) {
    throw Error("Not enough free space to unpack the package into \"" + Text(root) +
                "\": " + std::to_string(total) + " bytes needed, " +
                std::to_string(space.available) + " bytes available");
  }
}

}  // namespace

bool IsFolderEntryName(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::vector<std::string> CheckedEntrySegments(const std::string& name) {
  if (name.empty()) throw Error("Archive entry without a name");
  if (name[0] == '/' || name[0] == '\\')
    throw Error("Archive entry " + Quoted(name) + " has an absolute name");
  if (name.find(':') != std::string::npos) {
    throw Error("Archive entry " + Quoted(name) + " names a drive or stream");
  }
  std::vector<std::string> segments;
  std::string segment;
  auto take = [&]() {
    if (segment.empty() || segment == ".") {
      // nothing: "a//b" and "a/./b" are "a/b"
    } else if (segment == "..") {
      if (segments.empty()) {
        throw Error("Archive entry " + Quoted(name) + " leads outside the destination folder");
      }
      segments.pop_back();
    } else if (segment.find_first_not_of(". ") == std::string::npos) {
      // Windows drops trailing dots and blanks, so such a name may end up as "..".
      throw Error("Archive entry " + Quoted(name) + " has a name of dots and blanks only");
    } else {
      segments.push_back(segment);
    }
    segment.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      take();
    } else {
      segment += c;
    }
  }
  take();
  return segments;
}

void UnpackArchive(const ZipReader& reader, const fs::path& destination,
                   const UnpackLimits& limits) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) throw Error("Cannot create \"" + Text(destination) + "\": " + error.message());
  const fs::path root = Resolved(destination);
  // A killed earlier run leaves its files behind; an old file it moved aside comes back.
  CleanUpUpdateLeftovers(root, /*new_content_too=*/true);
  CheckSizes(reader, root, limits);

  PackageInstallation installation;
  const std::size_t count = reader.EntryCount();
  for (std::size_t index = 0; index < count; ++index) {
    const ZipEntry entry = reader.Entry(index);
    const std::vector<std::string> segments = CheckedEntrySegments(entry.name);
    if (entry.encrypted) throw Error("Archive entry " + Quoted(entry.name) + " is encrypted");

    const std::uint32_t type = entry.unix_mode ? (*entry.unix_mode & kTypeMask) : 0;
    const bool folder = IsFolderEntryName(entry.name) || type == kFolder;
    if (type != 0 && type != kRegularFile && type != kFolder) {
      throw Error("Archive entry " + Quoted(entry.name) + " is neither a file nor a folder");
    }

    fs::path relative;
    for (const auto& s : segments) relative /= platform::PathFromUtf8(s);
    // Written at the plain path below the destination; a link found there is replaced,
    // but only when what it resolves to lies inside as well.
    const fs::path target = root / relative;
    if (!IsWithin(root, Resolved(target))) {
      throw Error("Archive entry " + Quoted(entry.name) + " leads outside the destination folder");
    }

    if (folder) {
      installation.CreateFolders(target);
      continue;
    }
    if (segments.empty()) {
      throw Error("Archive entry " + Quoted(entry.name) + " names the destination folder itself");
    }
    installation.CreateFolders(target.parent_path());
    // Checked again now that the folders exist, in case one of them was a link.
    if (!IsWithin(root, Resolved(target.parent_path()))) {
      throw Error("Archive entry " + Quoted(entry.name) + " leads outside the destination folder");
    }
    installation.Stage(reader, index, entry, target);
  }
  installation.Commit();
}

}  // namespace quorlan
