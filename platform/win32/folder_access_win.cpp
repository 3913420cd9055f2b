// Windows: the data root's folders with security descriptors of their own, walked through
// handles opened without following reparse points, so that a junction or a link in the place
// of a folder of ours changes nothing.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/folder_access.h"
#include "platform/path_text.h"
#include "platform/win32/security_win.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

using win32::LocalMemory;
using win32::OwnedHandle;
using win32::SystemErrorText;

// Rights as the file system names them: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE (open and
// list a folder, read files) and "modify" (that, plus write, append and delete).
constexpr wchar_t kReadAndExecute[] = L"0x1200a9";
constexpr wchar_t kModify[] = L"0x1301bf";

constexpr DWORD kCheckAccess = READ_CONTROL | FILE_READ_ATTRIBUTES;
constexpr DWORD kResetAccess = kCheckAccess | WRITE_DAC | WRITE_OWNER;

// The entries of a descriptor's access list and its owner.
struct OwnerAndList {
  PSID owner = nullptr;
  PACL list = nullptr;
};

OwnerAndList PartsOf(PSECURITY_DESCRIPTOR descriptor) {
  OwnerAndList parts;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &parts.owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &parts.list, &defaulted);
  return parts;
}

// The object behind `handle` is what `expected` names, and no reparse point: a junction or
// a link opened without following is a reparse point; where the system follows one anyway
// (Wine), the handle's final path names another place.
bool IsPlainObjectAt(HANDLE handle, const std::wstring& expected, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  attributes = information.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  return win32::SamePath(win32::FinalPathOf(handle), expected);
}

// Owner Administrators and an empty, unprotected access list: the object keeps only what
// it inherits. Each object is opened without following and changed through its handle;
// reparse points are neither changed nor entered: one may lead out of the tree.
void ResetBelow(const std::wstring& folder, PSID owner) {
  ACL empty{};
  InitializeAcl(&empty, sizeof empty, ACL_REVISION);
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    // A file that cannot be opened (in use, no rights) is left; the folder above still
    // decides who reaches it.
    OwnedHandle child = win32::OpenWithoutFollowing(path, kResetAccess);
    if (!child.valid()) continue;
    DWORD attributes = 0;
    if (!IsPlainObjectAt(child.get(), path, attributes)) continue;
    SetSecurityInfo(child.get(), SE_FILE_OBJECT,
                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                        UNPROTECTED_DACL_SECURITY_INFORMATION,
                    owner, nullptr, &empty, nullptr);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ResetBelow(path, owner);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

// Makes `path` with the descriptor of `access`. Returns false when something of that name
// is there already (it is looked at through a handle afterwards).
bool MakeFolder(const std::wstring& path, FolderAccess access) {
  const std::wstring text = FolderSecurityDescriptorText(access);
  LocalMemory descriptor;
  win32::ParseDescriptor(text, descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.pointer, FALSE};
  BOOL made = CreateDirectoryW(path.c_str(), &attributes);
  DWORD error = made ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_INVALID_OWNER) {
    // A caller without administrative rights cannot hand the folder to Administrators: it
    // stays its own, with the same access list.
    LocalMemory without_owner;
    win32::ParseDescriptor(text.substr(text.find(L"D:")), without_owner);
    attributes.lpSecurityDescriptor = without_owner.pointer;
    made = CreateDirectoryW(path.c_str(), &attributes);
    error = made ? ERROR_SUCCESS : GetLastError();
  }
  if (made) return true;
  if (error == ERROR_ALREADY_EXISTS) return false;
  throw Error("Cannot create \"" + win32::WideToUtf8(path) + "\": " + SystemErrorText(error));
}

void Reset(HANDLE folder, const std::wstring& path, const OwnFolder& own) {
  LocalMemory descriptor;
  win32::ParseDescriptor(FolderSecurityDescriptorText(own.access), descriptor);
  const OwnerAndList parts = PartsOf(descriptor.pointer);
  const DWORD error = SetSecurityInfo(
      folder, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      parts.owner, nullptr, parts.list, nullptr);
  if (error != ERROR_SUCCESS) {
    throw Error("Cannot set the access of \"" + win32::WideToUtf8(path) +
                "\": " + SystemErrorText(error));
  }
  if (own.existing == ExistingFolder::kResetTree) ResetBelow(path, parts.owner);
}

}  // namespace

std::wstring FolderSecurityDescriptorText(FolderAccess access) {
  // Owner Administrators (SYSTEM's and an elevated administrator's token may set it); a
  // protected list, so nothing comes from C:\ProgramData (where Users may read).
  std::wstring text = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  switch (access) {
    case FolderAccess::kDataRoot:
      // This folder only: what lies below inherits no entry for Users.
      text += L"(A;;" + std::wstring(kReadAndExecute) + L";;;BU)";
      break;
    case FolderAccess::kShared:
      text += L"(A;OICI;" + std::wstring(kModify) + L";;;BU)";
      break;
    case FolderAccess::kPrivate:
      break;
  }
  return text;
}

void SecureOwnFolders(const std::filesystem::path& system_folder,
                      const std::vector<OwnFolder>& chain) {
  std::error_code ignored;
  if (!std::filesystem::exists(system_folder, ignored)) {
    std::filesystem::create_directories(system_folder, ignored);
  }
  OwnedHandle current(CreateFileW(system_folder.c_str(), kCheckAccess,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!current.valid()) {
    throw Error("Cannot open \"" + PathToUtf8(system_folder) + "\": " + win32::LastErrorText());
  }
  std::wstring current_path = win32::FinalPathOf(current.get());
  if (current_path.empty()) {
    throw Error("Cannot read the path of \"" + PathToUtf8(system_folder) +
                "\": " + win32::LastErrorText());
  }
  const bool administrator = IsAdministrator();
  for (const OwnFolder& own : chain) {
    const std::wstring parent_owner = win32::OwnerOf(current.get());
    // A drive's root ("C:\\") ends in the separator already.
    const std::wstring separator = current_path.ends_with(L'\\') ? L"" : L"\\";
    const std::wstring path = current_path + separator + win32::Utf8ToWide(own.name);
    const std::string shown = win32::WideToUtf8(path);
    const DWORD access = own.existing == ExistingFolder::kKeep ? kCheckAccess : kResetAccess;
    OwnedHandle next = win32::OpenWithoutFollowing(path, access);
    bool made = false;
    if (!next.valid()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) {
        throw Error("Cannot open \"" + shown + "\": " + SystemErrorText(error));
      }
      if (!administrator && parent_owner != win32::OwnUserSid()) {
        throw Error("\"" + shown +
                    "\" is missing; only an administrator makes it (run the installation)");
      }
      made = MakeFolder(path, own.access);
      next = win32::OpenWithoutFollowing(path, access);
      if (!next.valid()) {
        throw Error("Cannot open \"" + shown + "\": " + win32::LastErrorText());
      }
    }
    DWORD attributes = 0;
    if (!IsPlainObjectAt(next.get(), path, attributes)) {
      throw Error("\"" + shown +
                  "\" is a junction or a link, not a folder: the suite follows no link in "
                  "its data root. Remove it and run the installation again");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw Error("\"" + shown + "\" is no folder: remove it and run the installation again");
    }
    const std::wstring owner = win32::OwnerOf(next.get());
    if (!win32::IsTrustedOwner(owner)) {
      throw Error("\"" + shown + "\" belongs to " +
                  (owner.empty() ? std::string("an unknown owner") : win32::WideToUtf8(owner)) +
                  ", not to the system or the administrators: the suite does not use a folder "
                  "another user made. Remove it and run the installation again");
    }
    if (!made && own.existing != ExistingFolder::kKeep) Reset(next.get(), path, own);
    current = std::move(next);
    current_path = path;
  }
}

bool IsAdministrator() {
  if (win32::OwnUserSid() == L"S-1-5-18") return true;
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size)) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, buffer, &member) && member;
}

void RestrictNewFilesOfThisProcess() {
  // A new file inherits the access list of its folder; nothing to do for the process.
}

}  // namespace quorlan::platform
