// Windows: security descriptors of files and folders, read and set through handles.
#include "platform/win32/security_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "base/error.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform::win32 {

namespace {

// Answers who owns a file or folder and who may read it, by turning SIDs into text and comparing
// them with three fixed SIDs and that of the process's user. The queries take a handle, such as
// one from OpenWithoutFollowing, so several answers concern the same object even if its path
// changes meanwhile. A SID or path that cannot be read becomes an empty string; only
// ParseDescriptor throws.
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

}  // namespace

// Pass an empty LocalMemory: a pointer it already holds is overwritten, not freed.
void ParseDescriptor(const std::wstring& text, LocalMemory& descriptor) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                            &descriptor.pointer, nullptr)) {
    throw Error("Invalid security descriptor: " + SystemErrorText(GetLastError()));
  }
}

OwnedHandle OpenWithoutFollowing(const std::wstring& path, DWORD access) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened. Failure shows only in the
  // result's valid().
  return OwnedHandle(CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return L"";
    // On success the length excludes the terminator; when the buffer is too small it includes it.
    // A path of 600 characters first gives 601, the buffer grows to 602, and the next call gives
    // 600.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  // Tested first, since the shorter prefix matches these paths too: "\\?\UNC\server\share" becomes
  // "\\server\share".
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
  if (buffer.rfind(L"\\\\?\\", 0) == 0) return buffer.substr(4);
  return buffer;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring OwnerOf(HANDLE handle) {
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor.pointer) != ERROR_SUCCESS) {
    return L"";
  }
  // The owner points into the descriptor, so its text is made before that is freed.
  return SidText(owner);
}

std::wstring OwnUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  OwnedHandle guard(token);
  DWORD size = 0;
  // This call is meant to fail: it only reports the size, which varies with the SID stored behind
  // the TOKEN_USER.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return L"";
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

bool IsTrustedOwner(const std::wstring& sid_text) {
  // OwnUserSid is also empty when it fails, and would then equal an unreadable owner.
  if (sid_text.empty()) return false;
  return sid_text == kSystem || sid_text == kAdministrators || sid_text == kTrustedInstaller ||
         sid_text == OwnUserSid();
}

bool ReadableByOthersThroughHandle(HANDLE handle) {
  PACL list = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                      nullptr, &descriptor.pointer) != ERROR_SUCCESS) {
    return false;
  }
  return ListLetsOthersRead(list);
}

bool ListLetsOthersRead(PACL list) {
  if (list == nullptr) return true;  // no list: everyone has every right
  // One shared bit is enough: 0x1200a9 includes FILE_READ_DATA (1), while 0x100000 shares none.
  constexpr DWORD kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  const std::wstring own = OwnUserSid();
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // Such an entry applies only to children, not to this object.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReading) == 0) continue;
    // The SID lies inside the entry, starting at SidStart.
    const std::wstring who = SidText(&allowed->SidStart);
    if (who != kSystem && who != kAdministrators && who != kTrustedInstaller && who != own) {
      return true;
    }
  }
  return false;
}

}  // namespace quorlan::platform::win32
