// A small reader of ZIP archives: the entries as stored and their bytes, nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan {

// One entry of the central directory, as the archive stores it. Names come back raw:
// "../x", "/abs", "a\b" and "C:/x" are all possible, and checking them is the caller's job.
struct ZipEntry {
  std::string name;
  bool encrypted = false;
  std::uint64_t size = 0;  // uncompressed, as the archive claims
  std::uint64_t compressed_size = 0;
  // The stored modification time (DOS time, read as local time), when the entry has one.
  std::optional<std::chrono::system_clock::time_point> modified;
  // The Unix file mode (type and permission bits) when the archive was made on a system
  // that records one; nullopt otherwise.
  std::optional<std::uint32_t> unix_mode;
};

class ZipReader {
 public:
  virtual ~ZipReader() = default;

  // Opens an archive and reads its central directory. Throws quorlan::Error naming the
  // archive and the reason when it is missing, unreadable or not a consistent archive.
  static std::unique_ptr<ZipReader> Open(const std::filesystem::path& archive);

  virtual std::size_t EntryCount() const = 0;
  virtual ZipEntry Entry(std::size_t index) const = 0;

  // Hands the entry's uncompressed bytes to `sink` piece by piece. Throws quorlan::Error
  // when the data cannot be decompressed or fails its checksum; the checksum is known only
  // at the end, so the sink may have seen every byte before the error comes.
  virtual void Extract(std::size_t index,
                       const std::function<void(std::string_view)>& sink) const = 0;
};

}  // namespace quorlan
