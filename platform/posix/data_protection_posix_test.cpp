// Tests of machine-bound protection of stored secrets.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "base/error.h"
#include "platform/data_protection.h"

namespace quorlan::platform {
namespace {

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string Unbase64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  const std::size_t padding = std::count(text.end() - 2, text.end(), '=');
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

std::string MachineId() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!id.empty() && static_cast<unsigned char>(id.back()) <= ' ') id.pop_back();
    if (!id.empty()) return id;
  }
  return "";
}

// The stored form built independently of the code under test, as a machine with the given
// identity writes it: Base64("QDP1" + nonce + AES-256-GCM ciphertext + tag), the key
// HKDF-SHA256 over the identity. Stored values must stay readable across versions.
std::string SealAs(const std::string& identity, const std::string& text) {
  unsigned char key[32];
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kdf_context = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  char label[] = "quorlan data protection v1 aes-256-gcm";
  std::string secret = identity;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label, sizeof label - 1),
      OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_derive(kdf_context, key, sizeof key, params), 1);
  EVP_KDF_CTX_free(kdf_context);
  EVP_KDF_free(kdf);

  const unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string body(text.size(), '\0');
  unsigned char tag[16];
  int length = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce);
  EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>("QDP1"), 4);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(body.data()), &length,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(body.data()) + length, &length);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(context);
  return Base64("QDP1" + std::string(reinterpret_cast<const char*>(nonce), 12) + body +
                std::string(reinterpret_cast<const char*>(tag), 16));
}

TEST(DataProtectionTest, RoundTrip) {
  const std::string texts[] = {"",
                               "geheim",
                               "Pässwörd mit Umlauten",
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
      "UURQMQ==",                             // Base64 of the bare magic
      Base64("QDP1" + std::string(27, 'x')),  // one byte short of nonce and tag
      Base64(std::string(64, 'r')),           // well-formed Base64, other content
      "not base64 at all!",
      "abc",
  };
  for (const std::string& value : plain) {
    EXPECT_EQ(Unprotect(value), std::nullopt) << value;
  }
}

TEST(DataProtectionTest, TamperedValuesAreNotProtected) {
  const std::string stored = Protect("the real password");
  const std::string sealed = Unbase64(stored);
  ASSERT_EQ(Base64(sealed), stored);
  // One flipped bit anywhere: magic, nonce, ciphertext or tag.
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    std::string tampered = sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    EXPECT_EQ(Unprotect(Base64(tampered)), std::nullopt) << "byte " << at;
  }
  EXPECT_EQ(Unprotect(Base64(sealed.substr(0, sealed.size() - 1))), std::nullopt);
  EXPECT_EQ(Unprotect(Base64(sealed + "x")), std::nullopt);
  // The stored text itself must be exact Base64: no blanks or line breaks let through.
  EXPECT_EQ(Unprotect(" " + stored), std::nullopt);
  EXPECT_EQ(Unprotect(stored + "\r\n"), std::nullopt);
  EXPECT_EQ(Unprotect(stored.substr(0, 8) + "\n" + stored.substr(8)), std::nullopt);
}

TEST(DataProtectionTest, ValueIsBoundToTheMachineIdentity) {
  const std::string identity = MachineId();
  ASSERT_FALSE(identity.empty());
  EXPECT_EQ(Unprotect(SealAs(identity, "written here")), "written here");
  EXPECT_EQ(Unprotect(SealAs("0123456789abcdef0123456789abcdef", "written elsewhere")),
            std::nullopt);
}

}  // namespace
}  // namespace quorlan::platform
