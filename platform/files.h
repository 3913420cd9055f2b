// File operations that must never leave half a file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorlan::platform {

// Writes `bytes` to a temporary file in the folder of `target`, flushes it to disk and
// renames it over `target`. On failure the old file is untouched, the temporary file is
// removed and quorlan::Error is thrown with the system's error text.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Copies `source` over `target` the same way, keeping the permission bits and the
// modification time of `source`. A running program's file can be replaced this way.
void CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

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
