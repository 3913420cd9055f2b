// Windows: values protected with the system's data-protection API in machine scope.
//
// Stored form: standard Base64 (no line breaks) of the protected blob. The protected bytes
// are the UTF-8 text as the programs hold it; no additional entropy. Any program on this
// machine can read a value back; a copy of the file on another machine cannot.
#include <windows.h>
// Included after <windows.h>, which it needs.
#include <wincrypt.h>

#include "common/error.h"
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

std::optional<std::string> Base64Encode(const BYTE* bytes, DWORD size) {
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (size == 0) return std::string();
  DWORD length = 0;
  if (!CryptBinaryToStringA(bytes, size, kFlags, nullptr, &length) || length == 0) {
    return std::nullopt;
  }
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(bytes, size, kFlags, text.data(), &length)) return std::nullopt;
  text.resize(length);
  // Some versions end the text with a line break even when asked not to.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '\0')) {
    text.pop_back();
  }
  return text;
}

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Strict Base64: whole groups of four, only the alphabet, "=" only as the last one or two
// characters, no blanks or line breaks (the system's decoder would skip those), and only
// the one canonical spelling of the bytes.
std::optional<std::string> Base64Decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Letter(text[i])) return std::nullopt;
  }
  DWORD size = 0;
  const auto length = static_cast<DWORD>(text.size());
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                            nullptr)) {
    return std::nullopt;
  }
  std::string bytes(size, '\0');
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  if (Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), size) != text) return std::nullopt;
  return bytes;
}

}  // namespace

std::string Protect(const std::string& text) {
  DATA_BLOB plain{static_cast<DWORD>(text.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  BlobGuard sealed;
  if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob)) {
    throw Error("Cannot protect the value: " + win32::LastErrorText());
  }
  std::optional<std::string> encoded = Base64Encode(sealed.blob.pbData, sealed.blob.cbData);
  if (!encoded || encoded->empty()) {
    throw Error("Cannot protect the value: " + win32::LastErrorText());
  }
  return *encoded;
}

std::optional<std::string> Unprotect(const std::string& stored) {
  std::optional<std::string> sealed_bytes = Base64Decode(stored);
  if (!sealed_bytes) return std::nullopt;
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
