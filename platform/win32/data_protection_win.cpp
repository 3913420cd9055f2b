// Windows: values protected with the system's data-protection API in machine scope.
//
// Stored form: standard Base64 (no line breaks) of the protected blob. The protected bytes
// are the UTF-8 text as the programs hold it; no additional entropy. Any program on this
// machine can read a value back; a copy of the file on another machine cannot.
#include <windows.h>
// Included after <windows.h>, which it needs.
#include <wincrypt.h>

#include "base/error.h"
#include "base/text.h"
#include "platform/data_protection.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

// Frees (and first wipes) a blob the system allocated.
struct BlobGuard {
  DATA_BLOB blob{};
  bool wipe = false;
  ~BlobGuard() {
    if (blob.pbData == nullptr) return;
    if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};

}  // namespace

std::string Protect(const std::string& text) {
  DATA_BLOB plain{static_cast<DWORD>(text.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  BlobGuard sealed;
  if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob)) {
    throw Error("Cannot protect the value: " + win32::LastErrorText());
  }
  return Base64Encode(
      std::string_view(reinterpret_cast<const char*>(sealed.blob.pbData), sealed.blob.cbData));
}

std::optional<std::string> Unprotect(const std::string& stored) {
  std::optional<std::string> sealed_bytes = Base64Decode(stored);
  if (!sealed_bytes || sealed_bytes->empty()) return std::nullopt;
  DATA_BLOB sealed{static_cast<DWORD>(sealed_bytes->size()),
                   reinterpret_cast<BYTE*>(sealed_bytes->data())};
  BlobGuard plain;
  plain.wipe = true;
  if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain.blob)) {
    return std::nullopt;
  }
  if (plain.blob.cbData == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(plain.blob.pbData), plain.blob.cbData);
}

}  // namespace quorlan::platform
