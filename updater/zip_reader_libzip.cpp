// The ZIP reader on libzip.
#include <zip.h>

#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/path_text.h"
#include "updater/zip_reader.h"

namespace quorlan {

namespace {

// Reads ZIP archives through libzip: one handle, opened read-only, serves the entry count, the
// metadata lookups and the extraction. Entries are addressed by index, and each extraction opens
// its own libzip file on the shared handle. Failures surface as Error carrying the archive path
// and libzip's reason, which comes from the archive, the open entry or a bare code, depending on
// where the call failed.
constexpr std::uint32_t kUnixFileTypeMask = 0170000;

// Turns a bare libzip code into text. The message is copied into a string before zip_error_fini,
// which may free the storage it points to.
std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

class LibzipReader final : public ZipReader {
 public:
  LibzipReader(zip_t* archive, std::string path) : archive_(archive), path_(std::move(path)) {}
  // The reader owns the handle, so copying is disabled to avoid a double release. Discarding frees
  // it without writing anything back.
  ~LibzipReader() override { zip_discard(archive_); }
  LibzipReader(const LibzipReader&) = delete;
  LibzipReader& operator=(const LibzipReader&) = delete;

  std::size_t EntryCount() const override {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    // A negative count would wrap to a huge size_t, so it becomes 0.
    return count < 0 ? 0 : static_cast<std::size_t>(count);
  }

  ZipEntry Entry(std::size_t index) const override {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) {
      throw Error("Cannot read entry " + std::to_string(index) + " of \"" + path_ +
                  "\": " + zip_strerror(archive_));
    }
    ZipEntry entry;
    // libzip sets a bit in `valid` for each field it filled in; without it the entry keeps its
    // default.
    if (stat.valid & ZIP_STAT_NAME) entry.name = stat.name;
    if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
    if (stat.valid & ZIP_STAT_COMP_SIZE) entry.compressed_size = stat.comp_size;
    entry.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    if (stat.valid & ZIP_STAT_MTIME) {
      entry.modified = std::chrono::system_clock::from_time_t(stat.mtime);
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      // The high 16 bits hold the mode: attributes 0x81A40000 give 0x81A4, octal 0100644, a
      // regular file with rw-r--r--.
      const std::uint32_t mode = attributes >> 16;
      // Archivers that record no mode leave the field zero even on Unix.
      if (mode != 0) entry.unix_mode = mode & (kUnixFileTypeMask | 07777);
    }
    return entry;
  }

  void Extract(std::size_t index,
               const std::function<void(std::string_view)>& sink) const override {
    // Released on every path, also when the sink throws: the entry holds the archive open.
    std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive_, index, 0));
    if (file == nullptr) {
      throw Error("Cannot open entry " + std::to_string(index) + " of \"" + path_ +
                  "\": " + zip_strerror(archive_));
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
      if (got < 0) {
        throw Error("Cannot unpack entry " + std::to_string(index) + " of \"" + path_ +
                    "\": " + zip_file_strerror(file.get()));
      }
      if (got == 0) break;
      // The view points into the reused buffer, so its bytes last only until the sink returns.
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // release() gives up ownership first, so the deleter cannot close the file again, and the
    // close result can still be checked.
    const int closed = zip_fclose(file.release());
    if (closed != 0) {
      throw Error("Cannot unpack entry " + std::to_string(index) + " of \"" + path_ +
                  "\": " + ErrorText(closed));
    }
  }

 private:
  zip_t* archive_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ZipReader> ZipReader::Open(const std::filesystem::path& archive) {
  int code = 0;
  // No handle exists if opening fails, so the reason arrives through `code`. ZIP_CHECKCONS makes
  // libzip run extra consistency checks and reject archives that fail them.
  zip_t* handle =
      zip_open(platform::PathToUtf8(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (handle == nullptr) {
    throw Error("Cannot open archive \"" + platform::PathToUtf8(archive) +
                "\": " + ErrorText(code));
  }
  return std::make_unique<LibzipReader>(handle, platform::PathToUtf8(archive));
}

}  // namespace quorlan
