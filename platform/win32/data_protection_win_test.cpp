// Tests of machine-scope protection of stored secrets through the system's data-protection
// API.
#include <gtest/gtest.h>
#include <windows.h>
// Included after <windows.h>, which it needs.
#include <wincrypt.h>

#include <optional>
#include <set>
#include <utility>

#include "base/error.h"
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

TEST(DataProtectionTest, RoundTrip) {
  const std::string texts[] = {"",
                               "geheim",
                               "P\xc3\xa4sssw\xc3\xb6rd mit Umlauten \xe4\xb8\xad\xf0\x9f\x94\x91",
                               "a=b;c\"d'e\r\nnext line",
                               std::string("zero\0byte", 9),
                               std::string(10000, 'p')};
  for (const std::string& text : texts) {
    const std::string stored = Protect(text);
    EXPECT_NE(stored, text);
    EXPECT_EQ(stored.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << stored;
    EXPECT_EQ(Unprotect(stored), text);
  }
}

TEST(DataProtectionTest, StoredFormIsTheSystemsProtectionOfTheUtf8Text) {
  // Values written by other programs of the system read back, and ours read there.
  const std::string text = "Kennw\xc3\xb6rter \xe4\xb8\xad";
  EXPECT_EQ(Unprotect(SealAsTheSystemDoes(text)), text);
  EXPECT_EQ(OpenAsTheSystemDoes(Protect(text)), text);
}

TEST(DataProtectionTest, EachProtectionIsDifferent) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(Protect("same password"));
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DataProtectionTest, PlainValuesAreNotProtected) {
  const std::string plain[] = {
      "",
      "secret",
      "password123",
      "abc",
      "not base64 at all!",
      "UURQMQ==",                                    // well-formed Base64 of a few bytes
      Base64(std::string(64, 'r')),                  // well-formed Base64, other content
      Base64(Unbase64(Protect("x")).substr(0, 20)),  // the start of a protected value
  };
  for (const std::string& value : plain) {
    EXPECT_EQ(Unprotect(value), std::nullopt) << value;
  }
}

// Where the encrypted data and the signature lie in a protected blob: after the version,
// provider, master key version and identifier, flags, description, encryption algorithm and
// key length, salt, key, hash algorithm and length, and a second key, each field with a
// length that precedes it.
struct SealedParts {
  std::size_t data_at = 0;
  std::size_t data_size = 0;
  std::size_t signature_at = 0;
  std::size_t signature_size = 0;
};

std::optional<SealedParts> ParseSealed(const std::string& blob) {
  std::size_t at = 0;
  auto dword = [&](std::uint32_t* value) {
    if (at + 4 > blob.size()) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      *value |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[at + i])) << (8 * i);
    }
    at += 4;
    return true;
  };
  auto skip = [&](std::size_t size) {
    if (at + size > blob.size()) return false;
    at += size;
    return true;
  };
  auto sized = [&](std::size_t* begin, std::size_t* size) {
    std::uint32_t length = 0;
    if (!dword(&length)) return false;
    *begin = at;
    *size = length;
    return skip(length);
  };
  std::uint32_t value = 0;
  std::size_t begin = 0, size = 0;
  SealedParts parts;
  const bool ok = dword(&value) && skip(16) &&       // version, provider
                  dword(&value) && skip(16) &&       // master key version and identifier
                  dword(&value) &&                   // flags
                  sized(&begin, &size) &&            // description
                  dword(&value) && dword(&value) &&  // encryption algorithm
                  sized(&begin, &size) && sized(&begin, &size) &&     // salt, key
                  dword(&value) && dword(&value) &&                   // hash algorithm
                  sized(&begin, &size) &&                             // second key
                  sized(&parts.data_at, &parts.data_size) &&          // encrypted data
                  sized(&parts.signature_at, &parts.signature_size);  // signature
  if (!ok || at != blob.size()) return std::nullopt;
  return parts;
}

TEST(DataProtectionTest, TamperedValuesAreNotProtected) {
  const std::string stored = Protect("the real password");
  const std::string sealed = Unbase64(stored);
  ASSERT_EQ(Base64(sealed), stored);
  const std::optional<SealedParts> parts = ParseSealed(sealed);
  ASSERT_TRUE(parts.has_value());
  ASSERT_GT(parts->data_size, 0u);
  ASSERT_GT(parts->signature_size, 0u);
  // One flipped bit anywhere in the encrypted data or the signature. (The system checks
  // the fields before them too; Wine's implementation does not check them all.)
  for (const auto& [begin, size] : {std::pair{parts->data_at, parts->data_size},
                                    std::pair{parts->signature_at, parts->signature_size}}) {
    for (std::size_t at = begin; at < begin + size; ++at) {
      std::string tampered = sealed;
      tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
      EXPECT_EQ(Unprotect(Base64(tampered)), std::nullopt) << "byte " << at;
    }
  }
  EXPECT_EQ(Unprotect(Base64(sealed.substr(0, sealed.size() - 1))), std::nullopt);
  EXPECT_EQ(Unprotect(Base64(sealed.substr(0, parts->data_at))), std::nullopt);
  // The stored text itself must be exact Base64: no blanks or line breaks let through.
  EXPECT_EQ(Unprotect(" " + stored), std::nullopt);
  EXPECT_EQ(Unprotect(stored + "\r\n"), std::nullopt);
  EXPECT_EQ(Unprotect(stored.substr(0, 8) + "\n" + stored.substr(8)), std::nullopt);
}

}  // namespace
}  // namespace quorlan::platform
