// Windows: security descriptors of files and folders, read and set through handles.
#pragma once

#include <windows.h>

#include <string>

namespace quorlan::platform::win32 {

// Frees what the security functions hand out with LocalAlloc.
struct LocalMemory {
  PSECURITY_DESCRIPTOR pointer = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (pointer != nullptr) LocalFree(pointer);
  }
};

// Closes a handle when it goes out of scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Parses SDDL text; throws quorlan::Error when it is no descriptor.
void ParseDescriptor(const std::wstring& text, LocalMemory& descriptor);

// Opens a file or folder without following a reparse point (a junction, a symbolic link)
// at its last component, with `access` and every sharing mode.
OwnedHandle OpenWithoutFollowing(const std::wstring& path, DWORD access);

// The path the system has for the object behind `handle` ("C:\\ProgramData\\Quorlan"),
// without the "\\?\" prefix; empty when it cannot tell.
std::wstring FinalPathOf(HANDLE handle);

// Whether two paths name the same place, compared as the file system compares names.
bool SamePath(const std::wstring& a, const std::wstring& b);

// The owner of the object behind `handle`, as SID text ("S-1-5-18"); empty when unreadable.
std::wstring OwnerOf(HANDLE handle);

// Whether `sid_text` may own the suite's folders and secret files: SYSTEM, Administrators,
// TrustedInstaller, or the user this process runs as.
bool IsTrustedOwner(const std::wstring& sid_text);

// The SID of the user this process runs as, as text.
std::wstring OwnUserSid();

// Whether the access list behind `handle` lets anyone but SYSTEM, Administrators,
// TrustedInstaller and this process's user read the file's content.
bool ReadableByOthersThroughHandle(HANDLE handle);
// The same for an access list (nullptr, no list at all, lets everyone read).
bool ListLetsOthersRead(PACL list);

// A file that holds a secret: owner Administrators, SYSTEM and Administrators only, nothing
// inherited.
inline constexpr wchar_t kAdministratorsOnlyFile[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

}  // namespace quorlan::platform::win32
