// Folders of the data root made with the suite's access rules: the exported directory data
// and the logs are for the system and its administrators, not for every user of the machine.
// Any user may make folders and links below the machine's common application data folder,
// so the suite's folders are walked one level at a time through handles that follow no link,
// and a folder someone else made is never taken over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorlan::platform {

// Who may use a folder of the data root.
enum class FolderAccess {
  // The data root and the folder above it. Windows: SYSTEM and Administrators full control,
  // the local group Users may only open the folder (to reach config). Linux: root's, 0755.
  kDataRoot,
  // config. Windows: as the data root, and Users may change files (the tray saves there as
  // the user). Linux: made as any folder (the package gives it to the group quorlan).
  kShared,
  // logs and data (and config where only administrators may change the settings).
  // Windows: SYSTEM and Administrators only. Linux: root's, mode 0750.
  kPrivate,
};

// What becomes of a folder of the chain that exists already.
enum class ExistingFolder {
  // Left as it is (once checked).
  kKeep,
  // Given its access anew, the folder itself only.
  kResetFolder,
  // Given its access anew, and everything below it the folder's rules: Windows: owner
  // Administrators, what lies below inherits the folder's list and loses entries of its own;
  // Linux: owner root where we may, for kPrivate no access for others below it (folders at
  // most 0750, files 0640). Links below are neither changed nor entered.
  kResetTree,
};

// One folder of a chain the suite owns.
struct OwnFolder {
  std::string name;  // one path component
  FolderAccess access;
  ExistingFolder existing = ExistingFolder::kKeep;
};

// Walks from `system_folder` (a folder of the machine, taken as it is; made when missing)
// down through `chain`, one level at a time, each through a handle opened without following
// links or junctions. A missing folder is made with its access. Every folder, found or made,
// must be a real folder (no link, no junction) whose owner is the system, the
// administrators (Windows: also TrustedInstaller) or the caller itself; whatever is decided
// about it is read from that handle, and its access is set through it. A caller without
// administrative rights makes a folder only inside one it owns itself, so a user's program
// never makes the suite's folders below the machine's. Anything else is refused: throws
// quorlan::Error naming the folder, why, and what the admin can do.
void SecureOwnFolders(const std::filesystem::path& system_folder,
                      const std::vector<OwnFolder>& chain);

// Whether this process runs with administrative rights (Windows: SYSTEM or an elevated
// member of Administrators; Linux: root).
bool IsAdministrator();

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
