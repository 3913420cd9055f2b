// Linux: atomic file replacement and the exclusively locked log file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace quorlan::platform {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Closes a descriptor when it goes out of scope.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close gives (a delayed write error shows here).
  int CloseNow() {
    int result = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Writes all bytes, going on after partial writes and interruptions. Returns 0 or errno.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// A temporary file beside `target` with a name no other writer picks.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};

TempFile CreateTempBeside(const std::filesystem::path& target, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + target.filename().string() + ".tmp-" +
                             std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(random() % 1000000);
    TempFile temp;
    temp.path = folder / name;
    // The mode passes through the process's umask, as for any new file.
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (temp.fd >= 0) return temp;
    if (errno != EEXIST) throw Error(ErrnoText(errno));
  }
  throw Error(ErrnoText(EEXIST));
}

// Fills a temporary file beside `target` with `fill` (given the descriptor, returns 0 or
// errno), flushes it and renames it over `target`. The temporary file is removed on every
// failure.
template <typename Fill>
void ReplaceAtomically(const std::filesystem::path& target, mode_t create_mode, Fill fill) {
  TempFile temp = CreateTempBeside(target, create_mode);
  FdGuard guard(temp.fd);
  int error = fill(temp.fd);
  if (error == 0 && ::fsync(temp.fd) != 0) error = errno;
  const int close_error = guard.CloseNow();
  if (error == 0) error = close_error;
  if (error == 0 && ::rename(temp.path.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.path.c_str());
    throw Error(ErrnoText(error));
  }
  // The rename itself survives a crash only once the folder is flushed too; a failure here
  // does not undo the replacement, so it is not reported.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         FileReaders readers) {
  struct stat old_state {};
  const bool has_old = ::stat(target.c_str(), &old_state) == 0;
  const bool secret = readers == FileReaders::kAdministratorsOnly;
  ReplaceAtomically(target, secret ? 0600 : 0666, [&](int fd) {
    if (secret) {
      if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0) return errno;
      if (::fchmod(fd, 0600) != 0) return errno;
    } else if (has_old && S_ISREG(old_state.st_mode)) {
      // A rewritten file keeps its permissions (and, where we may, its owner), so a file a
      // user may edit stays editable after a service rewrote it.
      if (::fchmod(fd, old_state.st_mode & 07777) != 0) return errno;
      if (::geteuid() == 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, old_state.st_uid, old_state.st_gid);
      }
    }
    return WriteAll(fd, bytes.data(), bytes.size());
  });
}

bool ReadableByOthers(const std::filesystem::path& path) {
  struct stat state {};
  if (::stat(path.c_str(), &state) != 0) return false;
  const bool foreign_owner = state.st_uid != 0 && state.st_uid != ::geteuid();
  return foreign_owner || (state.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw Error(ErrnoText(errno));
  // A file system without the flag: a second link fails when the name is taken, and dropping
  // the first one then completes the move.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw Error(ErrnoText(errno));
  }
  if (::unlink(from.c_str()) != 0) throw Error(ErrnoText(errno));
  return true;
}

void CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  const int source_fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (source_fd < 0) throw Error(ErrnoText(errno));
  FdGuard source_guard(source_fd);
  struct stat source_state {};
  if (::fstat(source_fd, &source_state) != 0) throw Error(ErrnoText(errno));
  if (!S_ISREG(source_state.st_mode)) throw Error(ErrnoText(EISDIR));
  ReplaceAtomically(target, 0600, [&](int fd) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(source_fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (got == 0) break;
      if (const int error = WriteAll(fd, buffer, static_cast<std::size_t>(got)); error != 0) {
        return error;
      }
    }
    if (::fchmod(fd, source_state.st_mode & 07777) != 0) return errno;
    const struct timespec times[2] = {source_state.st_atim, source_state.st_mtim};
    if (::futimens(fd, times) != 0) return errno;
    return 0;
  });
}

ExclusiveWriteFile::~ExclusiveWriteFile() { Close(); }

std::string ExclusiveWriteFile::Open(const std::filesystem::path& path, bool append) {
  Close();
  // Never O_TRUNC here: the file may only be emptied once this writer holds the lock, or a
  // refused second writer would already have wiped the first one's log.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = -1;
  // Logs hold server replies and script output: not for other users (0640).
  do {
    fd = ::open(path.c_str(), flags, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrnoText(errno);
  // The lock belongs to this open file description: another process, or another open of
  // the same file in this one, is refused while it is held. Readers take no lock.
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return "The file is in use by another process";
    return ErrnoText(error);
  }
  if (!append && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return ErrnoText(error);
  }
  handle_ = fd;
  return std::string();
}

bool ExclusiveWriteFile::Write(std::string_view bytes) {
  if (handle_ < 0) return false;
  return WriteAll(static_cast<int>(handle_), bytes.data(), bytes.size()) == 0;
}

void ExclusiveWriteFile::Close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = ErrnoText(errno);
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "read error";
    return std::nullopt;
  }
  return bytes.str();
}

}  // namespace quorlan::platform
