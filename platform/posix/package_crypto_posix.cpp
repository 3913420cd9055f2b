// Package checks with OpenSSL.
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include "base/error.h"
#include "platform/package_crypto.h"

namespace quorlan::platform {

namespace {

// Reports the oldest error in this thread's OpenSSL queue and empties the rest, so a later failure
// is not described by a leftover.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

// Owns the context apart from Sha256: when the Sha256 constructor throws, ~Sha256 does not run,
// but the finished state_ member still frees it.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw Error("Cannot start a SHA-256 hash: " + OpenSslError());
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    throw Error("Cannot hash: " + OpenSslError());
  }
}

// Ends the hash: the context is not started again, so neither Update nor Finish may follow.
// OpenSSL writes 32 bytes before the size is compared, so the digest must have room for them.
Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &size) != 1 || size != digest.size()) {
    throw Error("Cannot hash: " + OpenSslError());
  }
  return digest;
}

// Throws when the key cannot be used; a signature that does not match, or is not valid DER, gives
// false.
bool VerifyEcdsaP256(std::string_view public_key_pem, const Sha256Digest& digest,
                     std::string_view der_signature) {
  // The BIO reads the caller's bytes without copying them, and the length is passed, so the text
  // needs no closing null.
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (key == nullptr) throw Error("Cannot read the public key: " + OpenSslError());
  char curve[64] = {};
  size_t curve_size = 0;
  // The key type is tested first, as only an EC key has a curve to name. A P-384 key gives
  // "secp384r1" and is refused.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, &curve_size) != 1 ||
      std::string_view(curve) != SN_X9_62_prime256v1) {
    ERR_clear_error();
    throw Error("The public key is not a P-256 key");
  }
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (context == nullptr || EVP_PKEY_verify_init(context.get()) != 1) {
    throw Error("Cannot check a signature: " + OpenSslError());
  }
  // The digest is given as it is: the signature is over the SHA-256 of the package.
  const int verified =
      EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(der_signature.data()),
                      der_signature.size(), digest.data(), digest.size());
  // A failed check can leave errors queued, which the next OpenSslError call would otherwise
  // report.
  ERR_clear_error();
  // 0 means a mismatch and a negative result an error, so only 1 counts.
  return verified == 1;
}

}  // namespace quorlan::platform
