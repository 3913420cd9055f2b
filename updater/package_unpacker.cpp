// Unpacking a module package.
#include "updater/package_unpacker.h"

#include <atomic>
#include <fstream>
#include <system_error>

#include "common/error.h"
#include "common/text.h"
#include "platform/path_text.h"
#include "platform/process.h"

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

fs::path TemporaryNameBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // Never ends with ".exe", so nothing takes a half-written file for a module program.
  return target.parent_path() /
         platform::PathFromUtf8(
             StringPrintf(".%s.%ld-%u.part", platform::PathToUtf8(target.filename()).c_str(),
                          static_cast<long>(platform::CurrentProcessId()), counter++));
}

void WriteEntry(const ZipReader& reader, std::size_t index, const ZipEntry& entry,
                const fs::path& target) {
  const fs::path temporary = TemporaryNameBeside(target);
  try {
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) throw Error("Cannot create \"" + Text(temporary) + "\"");
      reader.Extract(index, [&](std::string_view bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw Error("Cannot write \"" + Text(temporary) + "\"");
      });
      out.close();
      if (!out) throw Error("Cannot write \"" + Text(temporary) + "\"");
    }
    std::error_code error;
    fs::permissions(temporary, PermissionsFor(entry, Text(target.filename())),
                    fs::perm_options::replace, error);
    if (error)
      throw Error("Cannot set the mode of \"" + Text(temporary) + "\": " + error.message());
    if (entry.modified) {
      fs::last_write_time(temporary, std::chrono::file_clock::from_sys(*entry.modified), error);
      if (error) {
        throw Error("Cannot set the time of \"" + Text(temporary) + "\": " + error.message());
      }
    }
    fs::rename(temporary, target, error);
    if (error) throw Error("Cannot replace \"" + Text(target) + "\": " + error.message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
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

void UnpackArchive(const ZipReader& reader, const fs::path& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) throw Error("Cannot create \"" + Text(destination) + "\": " + error.message());
  const fs::path root = Resolved(destination);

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
      fs::create_directories(target, error);
      if (error) throw Error("Cannot create \"" + Text(target) + "\": " + error.message());
      continue;
    }
    if (segments.empty()) {
      throw Error("Archive entry " + Quoted(entry.name) + " names the destination folder itself");
    }
    fs::create_directories(target.parent_path(), error);
    if (error) {
      throw Error("Cannot create \"" + Text(target.parent_path()) + "\": " + error.message());
    }
    // Checked again now that the folders exist, in case one of them was a link.
    if (!IsWithin(root, Resolved(target.parent_path()))) {
      throw Error("Archive entry " + Quoted(entry.name) + " leads outside the destination folder");
    }
    WriteEntry(reader, index, entry, target);
  }
}

}  // namespace quorlan
