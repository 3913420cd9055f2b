// Windows: the data root's folders with security descriptors of their own.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/folder_access.h"
#include "platform/path_text.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

using win32::SystemErrorText;

// Rights as the file system names them: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE (open and
// list a folder, read files) and "modify" (that, plus write, append and delete).
constexpr wchar_t kReadAndExecute[] = L"0x1200a9";
constexpr wchar_t kModify[] = L"0x1301bf";

// Frees what ConvertStringSecurityDescriptorToSecurityDescriptorW and
// GetNamedSecurityInfoW hand out.
struct LocalMemory {
  PSECURITY_DESCRIPTOR pointer = nullptr;
  ~LocalMemory() {
    if (pointer != nullptr) LocalFree(pointer);
  }
};

void ParseDescriptor(const std::wstring& text, LocalMemory& descriptor) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                            &descriptor.pointer, nullptr)) {
    throw Error("Invalid security descriptor: " + SystemErrorText(GetLastError()));
  }
}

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

// Owner Administrators and an empty, unprotected access list: the object keeps only what
// it inherits. Reparse points are neither changed nor entered: one may lead out of the tree.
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
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    std::wstring path = folder + L"\\" + name;
    // A file that cannot be changed (in use, no rights) is left; the folder above still
    // decides who reaches it.
    SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                              UNPROTECTED_DACL_SECURITY_INFORMATION,
                          owner, nullptr, &empty, nullptr);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ResetBelow(path, owner);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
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

bool CreateFolderWithAccess(const std::filesystem::path& folder, FolderAccess access) {
  const std::wstring text = FolderSecurityDescriptorText(access);
  LocalMemory descriptor;
  ParseDescriptor(text, descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.pointer, FALSE};
  BOOL made = CreateDirectoryW(folder.c_str(), &attributes);
  DWORD error = made ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_INVALID_OWNER) {
    // A caller without administrative rights cannot hand the folder to Administrators: it
    // stays its own, with the same access list.
    LocalMemory without_owner;
    ParseDescriptor(text.substr(text.find(L"D:")), without_owner);
    attributes.lpSecurityDescriptor = without_owner.pointer;
    made = CreateDirectoryW(folder.c_str(), &attributes);
    error = made ? ERROR_SUCCESS : GetLastError();
  }
  if (made) return true;
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes_now = GetFileAttributesW(folder.c_str());
    if (attributes_now != INVALID_FILE_ATTRIBUTES &&
        (attributes_now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
  }
  throw Error("Cannot create \"" + PathToUtf8(folder) + "\": " + SystemErrorText(error));
}

void ResetFolderAccess(const std::filesystem::path& folder, FolderAccess access) {
  LocalMemory descriptor;
  ParseDescriptor(FolderSecurityDescriptorText(access), descriptor);
  const OwnerAndList parts = PartsOf(descriptor.pointer);
  std::wstring path = folder.wstring();
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const DWORD error = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      parts.owner, nullptr, parts.list, nullptr);
  if (error != ERROR_SUCCESS) {
    throw Error("Cannot set the access of \"" + PathToUtf8(folder) + "\": " +
                SystemErrorText(error));
  }
  ResetBelow(path, parts.owner);
}

void RestrictNewFilesOfThisProcess() {
  // A new file inherits the access list of its folder; nothing to do for the process.
}

}  // namespace quorlan::platform
