// Linux: the protected form is bound to the machine identity (the contract of protection:
// data_protection_test.cpp).
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/data_protection.h"

namespace quorlan::platform {
namespace {

// Seals values with its own OpenSSL calls and hands them to Unprotect, so layout, label and key
// derivation are checked against a second implementation instead of against Protect. MachineId
// supplies this machine's identity, SealAs builds a value for a given identity, and Base64 encodes
// it. The test needs a readable machine identity on the host that runs it.
std::string Base64(const std::string& bytes) {
  // Four characters per started group of 3 bytes, plus the zero that EVP_EncodeBlock appends: 37
  // bytes need 4 * 13 + 1 = 53, cut back to 52 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Must read the same files in the same order and trim alike as the code under test, or the derived
// keys differ.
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

  // A fixed nonce will do, since Unprotect takes it from the stored value.
  const unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string body(text.size(), '\0');
  unsigned char tag[16];
  int length = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce);
  // A null output buffer marks the input as additional data: covered by the tag, not encrypted.
  EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>("QDP1"), 4);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(body.data()), &length,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  // The output pointer is computed before the call overwrites length.
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(body.data()) + length, &length);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(context);
  return Base64("QDP1" + std::string(reinterpret_cast<const char*>(nonce), 12) + body +
                std::string(reinterpret_cast<const char*>(tag), 16));
}

TEST(DataProtectionTest, ValueIsBoundToTheMachineIdentity) {
  const std::string identity = MachineId();
  // Stops here because without an identity Unprotect returns nullopt, and the last check would
  // pass without testing anything.
  ASSERT_FALSE(identity.empty());
  EXPECT_EQ(Unprotect(SealAs(identity, "written here")), "written here");
  // The layout is valid and only the key differs, so it is the tag check that fails.
  EXPECT_EQ(Unprotect(SealAs("0123456789abcdef0123456789abcdef", "written elsewhere")),
            std::nullopt);
}

}  // namespace
}  // namespace quorlan::platform
