// Linux: the data root's folders by mode and owner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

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

// Owner root and the exact mode, without following a link that may have taken the place.
void SetOwnerAndMode(const std::filesystem::path& path, mode_t mode) {
  if (::geteuid() == 0 && ::lchown(path.c_str(), 0, 0) != 0) {
    throw Error("Cannot change the owner of \"" + path.string() + "\": " + ErrnoText(errno));
  }
  if (::chmod(path.c_str(), mode) != 0) {
    throw Error("Cannot change the mode of \"" + path.string() + "\": " + ErrnoText(errno));
  }
}

}  // namespace

bool CreateFolderWithAccess(const std::filesystem::path& folder, FolderAccess access) {
  // config is made as before, through the umask; the package gives it its group.
  const mode_t mode = access == FolderAccess::kShared    ? 0777
                      : access == FolderAccess::kPrivate ? kPrivateMode
                                                         : kDataRootMode;
  if (::mkdir(folder.c_str(), mode) != 0) {
    const int error = errno;
    struct stat state {};
    if (error == EEXIST && ::stat(folder.c_str(), &state) == 0 && S_ISDIR(state.st_mode)) {
      return false;
    }
    throw Error("Cannot create \"" + folder.string() + "\": " + ErrnoText(error));
  }
  // The umask may have taken bits away from the data root, which users must still open.
  if (access != FolderAccess::kShared && ::chmod(folder.c_str(), mode) != 0) {
    throw Error("Cannot change the mode of \"" + folder.string() + "\": " + ErrnoText(errno));
  }
  return true;
}

void ResetFolderAccess(const std::filesystem::path& folder, FolderAccess access) {
  if (access == FolderAccess::kShared) return;  // config stays as the admin set it
  SetOwnerAndMode(folder, access == FolderAccess::kPrivate ? kPrivateMode : kDataRootMode);
  if (access != FolderAccess::kPrivate) return;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    struct stat state {};
    if (::lstat(it->path().c_str(), &state) != 0 || S_ISLNK(state.st_mode)) continue;
    // What cannot be changed below is left; the folder itself already keeps others out.
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::lchown(it->path().c_str(), 0, 0);
    }
    const mode_t forbidden =
        S_ISDIR(state.st_mode) ? kPrivateFolderForbidden : kPrivateFileForbidden;
    if ((state.st_mode & forbidden) != 0) {
      [[maybe_unused]] const int ignored =
          ::chmod(it->path().c_str(), state.st_mode & 07777 & ~forbidden);
    }
  }
}

void RestrictNewFilesOfThisProcess() {
  const mode_t old_mask = ::umask(027);
  ::umask(old_mask | 027);
}

}  // namespace quorlan::platform
