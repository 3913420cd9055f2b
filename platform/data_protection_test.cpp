// Tests of the protection of stored secrets, on both systems.
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quorlan::platform {
namespace {

std::string Base64(const std::string& bytes) { return Base64Encode(bytes); }

std::string Unbase64(const std::string& text) {
  const std::optional<std::string> bytes = Base64Decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or("");
}

// The parts of a protected value that the unprotection checks, as (start, size); a bit
// flipped in any of them must be noticed.
#ifdef _WIN32
// The system's protected blob: the encrypted data and the signature lie after the version,
// provider, master key version and identifier, flags, description, encryption algorithm and
// key length, salt, key, hash algorithm and length, and a second key, each field with a
// length that precedes it. (The system checks the fields before them too; Wine's
// implementation does not check them all.)
std::vector<std::pair<std::size_t, std::size_t>> CheckedParts(const std::string& blob) {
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
  std::size_t data_at = 0, data_size = 0, signature_at = 0, signature_size = 0;
  const bool ok = dword(&value) && skip(16) &&       // version, provider
                  dword(&value) && skip(16) &&       // master key version and identifier
                  dword(&value) &&                   // flags
                  sized(&begin, &size) &&            // description
                  dword(&value) && dword(&value) &&  // encryption algorithm
                  sized(&begin, &size) && sized(&begin, &size) &&  // salt, key
                  dword(&value) && dword(&value) &&                // hash algorithm
                  sized(&begin, &size) &&                          // second key
                  sized(&data_at, &data_size) &&                   // encrypted data
                  sized(&signature_at, &signature_size);           // signature
  EXPECT_TRUE(ok && at == blob.size()) << "not a protected blob";
  EXPECT_GT(data_size, 0u);
  EXPECT_GT(signature_size, 0u);
  if (!ok || at != blob.size()) return {};
  return {{data_at, data_size}, {signature_at, signature_size}};
}
#else
// "QDP1" and the nonce, then the AES-256-GCM ciphertext and its tag: all of it is checked.
std::vector<std::pair<std::size_t, std::size_t>> CheckedParts(const std::string& sealed) {
  EXPECT_GE(sealed.size(), 4u + 12u + 16u);
  return {{0, 16}, {16, sealed.size() - 16}};
}
#endif

TEST(DataProtectionTest, RoundTrip) {
  const std::string texts[] = {"",
                               "geheim",
                               "P\xc3\xa4ssw\xc3\xb6rd mit Umlauten",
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

TEST(DataProtectionTest, EachProtectionIsDifferent) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(Protect("same password"));
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DataProtectionTest, PlainValuesAreNotProtected) {
  const std::string plain[] = {
      "",
      "secret",
      "QDP1",
      "password123",
      "abc",
      "not base64 at all!",
      "UURQMQ==",                                    // Base64 of the bare magic "QDP1"
      Base64("QDP1" + std::string(27, 'x')),         // one byte short of nonce and tag
      Base64(std::string(64, 'r')),                  // well-formed Base64, other content
      Base64(Unbase64(Protect("x")).substr(0, 20)),  // the start of a protected value
  };
  for (const std::string& value : plain) {
    EXPECT_EQ(Unprotect(value), std::nullopt) << value;
  }
}

TEST(DataProtectionTest, TamperedValuesAreNotProtected) {
  const std::string stored = Protect("the real password");
  const std::string sealed = Unbase64(stored);
  ASSERT_EQ(Base64(sealed), stored);
  const std::vector<std::pair<std::size_t, std::size_t>> parts = CheckedParts(sealed);
  ASSERT_FALSE(parts.empty());
  // One flipped bit anywhere in a checked part.
  for (const auto& [begin, size] : parts) {
    for (std::size_t at = begin; at < begin + size; ++at) {
      std::string tampered = sealed;
      tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
      EXPECT_EQ(Unprotect(Base64(tampered)), std::nullopt) << "byte " << at;
    }
    // Cut off before the part.
    if (begin > 0) {
      EXPECT_EQ(Unprotect(Base64(sealed.substr(0, begin))), std::nullopt) << "cut at " << begin;
    }
  }
  EXPECT_EQ(Unprotect(Base64(sealed.substr(0, sealed.size() - 1))), std::nullopt);
#ifndef _WIN32
  // A byte beyond the tag. (The system's blob on Windows is read by the lengths of its
  // fields; what follows the signature is not looked at.)
  EXPECT_EQ(Unprotect(Base64(sealed + "x")), std::nullopt);
#endif
  // The stored text itself must be exact Base64: no blanks or line breaks let through.
  EXPECT_EQ(Unprotect(" " + stored), std::nullopt);
  EXPECT_EQ(Unprotect(stored + "\r\n"), std::nullopt);
  EXPECT_EQ(Unprotect(stored.substr(0, 8) + "\n" + stored.substr(8)), std::nullopt);
}

}  // namespace
}  // namespace quorlan::platform
