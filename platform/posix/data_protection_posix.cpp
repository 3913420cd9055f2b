// Linux: values protected with AES-256-GCM under a key derived from this machine's identity.
//
// Stored form: Base64 of "QDP1" + 12-byte nonce + ciphertext + 16-byte tag. The key is
// HKDF-SHA256 over the machine identity; nothing secret is in this file. As with machine-scope
// protection elsewhere, any program on this machine can read a value back, and a copy of the
// file on another machine cannot.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "platform/data_protection.h"

namespace quorlan::platform {

namespace {

// Protect derives a key, seals the text under a fresh random nonce and returns Base64; Unprotect
// checks the layout, derives the key again and opens the value. Both go through DeriveKey, which
// reads the machine identity on every call, so no key is kept in between. Protect reports failure
// by throwing Error, while Unprotect answers nullopt alike for malformed input, a missing identity
// and a failed tag check. The two must agree on these constants, and values already stored depend
// on them.
constexpr char kMagic[] = "QDP1";
// Leaves out the literal's terminating zero: 5 - 1 = 4 bytes are stored and authenticated.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// Separates this use of the machine identity from any other key derived from it.
constexpr char kKeyLabel[] = "quorlan data protection v1 aes-256-gcm";
// The first file with content wins, so the order matters: where the two differ, swapping them
// changes the key and stored values no longer open.
constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// The key material, wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A file that cannot be opened or holds only blanks falls through to the next. Trailing whitespace
// and control bytes are cut, so a final newline does not become part of the key.
std::optional<std::string> MachineIdentity() {
  for (const char* file : kMachineIdFiles) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// The key may be used only after a true result; false means no identity was found or OpenSSL could
// not derive.
bool DeriveKey(Key* key) {
  std::optional<std::string> identity = MachineIdentity();
  if (!identity) return false;
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                    &EVP_KDF_CTX_free);
  if (!context) return false;
  // A writable array because the parameter constructor takes a non-const char*; the size 0 passed
  // with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // The parameters only point at digest, identity and label, so these must stay alive and
  // unchanged until the derivation has run.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, identity->data(), identity->size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyLabel),
                                        sizeof kKeyLabel - 1),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(context.get(), key->bytes.data(), key->bytes.size(), params) == 1;
  // Wiped only after the derivation has read it, and whether or not that succeeded.
  OPENSSL_cleanse(identity->data(), identity->size());
  return ok;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string Protect(const std::string& text) {
  Key key;
  if (!DeriveKey(&key)) {
    throw Error("Cannot protect the value: the machine identity (/etc/machine-id) is not readable");
  }
  // GCM must not use a nonce twice under one key, and the key here is the same on each call. A new
  // nonce also makes equal texts give different stored values.
  std::array<unsigned char, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw Error("Cannot protect the value: no random numbers");
  }
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string sealed(kMagic, kMagicSize);
  sealed.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const std::size_t body_at = sealed.size();
  // One buffer holds everything: for a 5-byte text it is 4 + 12 + 5 + 16 = 37 bytes, with the
  // ciphertext at offset 16 and the tag at 21.
  sealed.resize(body_at + text.size() + kTagSize);
  // Taken after the resize, which may move the buffer.
  auto* body = reinterpret_cast<unsigned char*>(sealed.data() + body_at);
  int length = 0;
  int final_length = 0;
  // The magic is authenticated too, so the format marker cannot be swapped.
  const bool ok = context &&
                  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(),
                                     nonce.data()) == 1 &&
                  EVP_EncryptUpdate(context.get(), nullptr, &length,
                                    reinterpret_cast<const unsigned char*>(kMagic),
                                    static_cast<int>(kMagicSize)) == 1 &&
                  EVP_EncryptUpdate(context.get(), body, &length,
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), body + length, &final_length) == 1 &&
                  static_cast<std::size_t>(length + final_length) == text.size() &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG,
                                      static_cast<int>(kTagSize), body + text.size()) == 1;
  if (!ok) throw Error("Cannot protect the value: encryption failed");
  return Base64Encode(sealed);
}

std::optional<std::string> Unprotect(const std::string& stored) {
  const std::optional<std::string> sealed = Base64Decode(stored);
  // The shortest valid value is 4 + 12 + 16 = 32 bytes, an empty text. This check also keeps the
  // subtraction for body_size from wrapping below zero.
  if (!sealed || sealed->size() < kMagicSize + kNonceSize + kTagSize ||
      sealed->compare(0, kMagicSize, kMagic) != 0) {
    return std::nullopt;
  }
  Key key;
  if (!DeriveKey(&key)) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data() + kMagicSize);
  const auto* body = nonce + kNonceSize;
  const std::size_t body_size = sealed->size() - kMagicSize - kNonceSize - kTagSize;
  std::array<unsigned char, kTagSize> tag{};
  // Copied because OpenSSL takes the tag through a non-const pointer, and sealed is const.
  std::copy(body + body_size, body + body_size + kTagSize, tag.begin());

  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string text(body_size, '\0');
  int length = 0;
  int final_length = 0;
  // The steps mirror Protect: the magic goes in first as additional data, then the ciphertext. The
  // expected tag must be set before the final call, which is the one that compares it.
  const bool ok =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kMagic),
                        static_cast<int>(kMagicSize)) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(text.data()), &length, body,
                        static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(text.data()) + length,
                          &final_length) == 1;
  if (!ok) {
    // The update step writes plaintext before the tag is checked, so on failure the buffer may
    // hold unauthenticated text that must not reach the caller.
    OPENSSL_cleanse(text.data(), text.size());
    return std::nullopt;
  }
  return text;
}

}  // namespace quorlan::platform
