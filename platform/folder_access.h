// Folders of the data root made with the suite's access rules: the exported directory data
// and the logs are for the system and its administrators, not for every user of the machine.
#pragma once

#include <filesystem>
#include <string>

namespace quorlan::platform {

// Who may use a folder of the data root.
enum class FolderAccess {
  // The data root itself. Windows: SYSTEM and Administrators full control, the local group
  // Users may only open the folder (to reach config). Linux: root's, mode 0755.
  kDataRoot,
  // config. Windows: as the data root, and Users may change files (the tray saves there as
  // the user). Linux: made as any folder (the package gives it to the group quorlan).
  kShared,
  // logs and data. Windows: SYSTEM and Administrators only. Linux: root's, mode 0750.
  kPrivate,
};

// Creates `folder`, whose parent must exist, with `access` given explicitly (Windows: a
// security descriptor of its own, not inherited). Returns false and changes nothing when
// the folder exists already. Throws quorlan::Error with the system's text when it fails.
bool CreateFolderWithAccess(const std::filesystem::path& folder, FolderAccess access);

// Gives an existing folder `access` anew, and everything below it the folder's rules:
// Windows: owner Administrators and the folder's access list; what lies below inherits it
// and loses entries of its own. Linux: owner root where we may, the folder's mode, and for
// kPrivate no access for others below it (folders at most 0750, files 0640). Links below it are not followed. Throws
// quorlan::Error with the system's text when the folder itself cannot be changed.
void ResetFolderAccess(const std::filesystem::path& folder, FolderAccess access);

// From now on, files and folders this process and its children create are not readable by
// others unless they are given other rights explicitly (Linux: umask 027; Windows: nothing,
// a new file inherits the access list of its folder).
void RestrictNewFilesOfThisProcess();

#if defined(_WIN32)
// The security descriptor a folder of `access` gets, as SDDL (owner Administrators,
// protected access list).
std::wstring FolderSecurityDescriptorText(FolderAccess access);
#endif

}  // namespace quorlan::platform
