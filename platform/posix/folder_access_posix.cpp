// Linux: the data root's folders by mode and owner, walked through descriptors opened with
// O_NOFOLLOW, so that a symlink in the place of a folder of ours changes nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/folder_access.h"

namespace quorlan::platform {

namespace {

constexpr mode_t kDataRootMode = 0755;
constexpr mode_t kPrivateMode = 0750;
// What a folder below a private folder may not allow (others, the group's write), and what a
// file may not: that, or being run (exports and logs are no programs).
constexpr mode_t kPrivateFolderForbidden = S_IWGRP | S_IRWXO;
constexpr mode_t kPrivateFileForbidden = kPrivateFolderForbidden | S_IXUSR | S_IXGRP;

std::string ErrnoText(int error) { return std::strerror(error); }

// Owns a descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

mode_t ModeOf(FolderAccess access) {
  switch (access) {
    case FolderAccess::kDataRoot:
      return kDataRootMode;
    case FolderAccess::kShared:
      return 0777;  // through the umask; the package gives config its group and mode
    case FolderAccess::kPrivate:
      return kPrivateMode;
  }
  return kPrivateMode;
}

struct stat StateOf(int fd, const std::string& shown) {
  struct stat state {};
  if (::fstat(fd, &state) != 0) {
    throw Error("Cannot read \"" + shown + "\": " + ErrnoText(errno));
  }
  return state;
}

// Opens the folder `name` in `parent` without following a link. Returns -1 with errno
// ENOENT when nothing has that name; throws for a link or anything that is no folder.
int OpenFolderIn(int parent, const std::string& name, const std::string& shown) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno == ENOENT) return fd;
  const int error = errno;
  struct stat state {};
  if (::fstatat(parent, name.c_str(), &state, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(state.st_mode)) {
    throw Error("\"" + shown +
                "\" is a symbolic link, not a folder: the suite follows no link in its data "
                "root. Remove the link and run the installation again");
  }
  if (error == ENOTDIR) {
    throw Error("\"" + shown + "\" is no folder: remove it and run the installation again");
  }
  throw Error("Cannot open \"" + shown + "\": " + ErrnoText(error));
}

void SetOwnerAndMode(int fd, mode_t mode, const std::string& shown) {
  if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0) {
    throw Error("Cannot change the owner of \"" + shown + "\": " + ErrnoText(errno));
  }
  if (::fchmod(fd, mode) != 0) {
    throw Error("Cannot change the mode of \"" + shown + "\": " + ErrnoText(errno));
  }
}

// Takes others out of everything below the private folder `folder`: each entry is opened
// without following a link and changed through that descriptor. What cannot be changed is
// left; the folder above already keeps others out.
void ResetPrivateBelow(int folder) {
  const int listing_fd = ::dup(folder);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Fd child(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (child.get() < 0) continue;  // a link (ELOOP), or gone meanwhile
    struct stat state {};
    if (::fstat(child.get(), &state) != 0) continue;
    if (!S_ISDIR(state.st_mode) && !S_ISREG(state.st_mode)) continue;
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::fchown(child.get(), 0, 0);
    }
    const mode_t forbidden =
        S_ISDIR(state.st_mode) ? kPrivateFolderForbidden : kPrivateFileForbidden;
    if ((state.st_mode & forbidden) != 0) {
      [[maybe_unused]] const int ignored =
          ::fchmod(child.get(), state.st_mode & 07777 & ~forbidden);
    }
    if (S_ISDIR(state.st_mode)) ResetPrivateBelow(child.get());
  }
  ::closedir(listing);
}

void Reset(int fd, const OwnFolder& folder, const std::string& shown) {
  if (folder.access == FolderAccess::kShared) return;  // config stays as the admin set it
  SetOwnerAndMode(fd, ModeOf(folder.access), shown);
  if (folder.existing == ExistingFolder::kResetTree && folder.access == FolderAccess::kPrivate) {
    ResetPrivateBelow(fd);
  }
}

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

}  // namespace

void SecureOwnFolders(const std::filesystem::path& system_folder,
                      const std::vector<OwnFolder>& chain) {
  std::error_code ignored;
  if (!std::filesystem::exists(system_folder, ignored)) {
    std::filesystem::create_directories(system_folder, ignored);
  }
  std::string shown = system_folder.string();
  Fd current(::open(system_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) throw Error("Cannot open \"" + shown + "\": " + ErrnoText(errno));
  for (const OwnFolder& folder : chain) {
    const uid_t parent_owner = StateOf(current.get(), shown).st_uid;
    if (!shown.empty() && shown.back() != '/') shown += '/';
    shown += folder.name;
    Fd next(OpenFolderIn(current.get(), folder.name, shown));
    bool made = false;
    if (next.get() < 0) {
      if (!IsAdministrator() && parent_owner != ::geteuid()) {
        throw Error("\"" + shown + "\" is missing; only root makes it (install the package)");
      }
      if (::mkdirat(current.get(), folder.name.c_str(), ModeOf(folder.access)) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        throw Error("Cannot create \"" + shown + "\": " + ErrnoText(errno));
      }
      next = Fd(OpenFolderIn(current.get(), folder.name, shown));
      if (next.get() < 0) throw Error("Cannot open \"" + shown + "\": " + ErrnoText(errno));
    }
    const struct stat state = StateOf(next.get(), shown);
    if (!TrustedOwner(state.st_uid)) {
      throw Error("\"" + shown + "\" belongs to the user with the id " +
                  std::to_string(state.st_uid) +
                  ", not to root: the suite does not use a folder another user made. Remove "
                  "it and run the installation again");
    }
    if (made) {
      // The umask may have taken bits away from the data root, which users must still open.
      if (folder.access != FolderAccess::kShared &&
          ::fchmod(next.get(), ModeOf(folder.access)) != 0) {
        throw Error("Cannot change the mode of \"" + shown + "\": " + ErrnoText(errno));
      }
    } else if (folder.existing != ExistingFolder::kKeep) {
      Reset(next.get(), folder, shown);
    }
    current = std::move(next);
  }
}

bool IsAdministrator() { return ::geteuid() == 0; }

void RestrictNewFilesOfThisProcess() {
  const mode_t old_mask = ::umask(027);
  ::umask(old_mask | 027);
}

}  // namespace quorlan::platform
