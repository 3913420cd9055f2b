// Windows: the protected form is the system's machine-scope data protection (the contract of
// protection: data_protection_test.cpp).
#include <windows.h>
#include <gtest/gtest.h>
// Included after <windows.h>, which it needs.
#include <wincrypt.h>

#include <optional>
#include <string>

#include "platform/data_protection.h"

namespace quorlan::platform {
namespace {

std::string Base64(const std::string& bytes) {
  DWORD length = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  EXPECT_TRUE(CryptBinaryToStringA(data, size, kFlags, nullptr, &length));
  std::string text(length, '\0');
  EXPECT_TRUE(CryptBinaryToStringA(data, size, kFlags, text.data(), &length));
  text.resize(length);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

std::string Unbase64(const std::string& text) {
  DWORD size = 0;
  const auto length = static_cast<DWORD>(text.size());
  EXPECT_TRUE(CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size,
                                   nullptr, nullptr));
  std::string bytes(size, '\0');
  EXPECT_TRUE(CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64,
                                   reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr));
  bytes.resize(size);
  return bytes;
}

// The stored form built independently of the code under test, as any program of the
// system writes it: Base64 of the machine-scope protection of the text's UTF-8 bytes.
std::string SealAsTheSystemDoes(const std::string& text) {
  DATA_BLOB plain{static_cast<DWORD>(text.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB sealed{};
  EXPECT_TRUE(CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr,
                               CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed));
  const std::string bytes(reinterpret_cast<const char*>(sealed.pbData), sealed.cbData);
  LocalFree(sealed.pbData);
  return Base64(bytes);
}

// The bytes behind a stored form, unprotected by the system directly.
std::optional<std::string> OpenAsTheSystemDoes(const std::string& stored) {
  std::string bytes = Unbase64(stored);
  DATA_BLOB sealed{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  DATA_BLOB plain{};
  if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain)) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
  LocalFree(plain.pbData);
  return text;
}

TEST(DataProtectionTest, StoredFormIsTheSystemsProtectionOfTheUtf8Text) {
  // Values written by other programs of the system read back, and ours read there.
  const std::string text = "Kennw\xc3\xb6rter \xe4\xb8\xad";
  EXPECT_EQ(Unprotect(SealAsTheSystemDoes(text)), text);
  EXPECT_EQ(OpenAsTheSystemDoes(Protect(text)), text);
}

}  // namespace
}  // namespace quorlan::platform
