// File operations that must never leave half a file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan::platform {

// Who may read a file that WriteFileAtomically writes.
enum class FileReaders {
  // A rewritten file keeps its access; a new one gets what its folder gives.
  kAsBefore,
  // The system and the administrators only (Windows: SYSTEM and Administrators, a protected
  // list; Linux: root's, mode 0600), whatever the file allowed before: files that hold a
  // secret. Set before the first byte is written.
  kAdministratorsOnly,
};

// Writes `bytes` to a temporary file in the folder of `target`, flushes it to disk and
// renames it over `target`. On failure the old file is untouched, the temporary file is
// removed and quorlan::Error is thrown with the system's error text.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         FileReaders readers = FileReaders::kAsBefore);

// Whether anyone but the system, the administrators and this process's user may read the
// file `path` (Linux: another user than root owns it, or its group or others may read it).
// false when it cannot be read.
bool ReadableByOthers(const std::filesystem::path& path);

// The whole content of `path`, read through a handle that lets other processes replace, rename
// or delete the file meanwhile (on Windows an open file without that sharing makes a writer's
// atomic replacement fail). nullopt when it cannot be opened or read; `error` then says why.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error);

// Copies `source` over `target` the same way, keeping the permission bits and the
// modification time of `source`. A running program's file can be replaced this way.
void CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames `from` to `to` in one step unless `to` exists: returns false then, and both stay as
// they were (two writers that pick the same name cannot replace each other's file). Both must
// lie on one file system. Throws quorlan::Error with the system's error text on any other
// failure.
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A file opened for writing that other processes may read but not write: the writer takes
// an exclusive lock when it opens the file, so a second writer fails to open it.
class ExclusiveWriteFile {
 public:
  ExclusiveWriteFile() = default;
  ~ExclusiveWriteFile();
  ExclusiveWriteFile(const ExclusiveWriteFile&) = delete;
  ExclusiveWriteFile& operator=(const ExclusiveWriteFile&) = delete;

  // Opens `path`; `append` keeps the content and writes at the end, otherwise the file is
  // created or emptied. Returns an empty text on success, else the system's error text.
  std::string Open(const std::filesystem::path& path, bool append);
  // Writes all bytes with one write call; returns false when the write failed.
  bool Write(std::string_view bytes);
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

 private:
  // The descriptor (Linux) or the HANDLE (Windows); -1 when closed.
  std::intptr_t handle_ = -1;
};

}  // namespace quorlan::platform
