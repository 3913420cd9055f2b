// The checks of a downloaded package: its SHA-256 and the publisher's ECDSA signature.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorlan::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes handed in piece by piece, as they arrive.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything handed in; the object takes no more bytes after this.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `der_signature` (an ECDSA signature, DER-encoded) was made over `digest` with the
// private half of `public_key_pem` (a P-256 public key, PEM "PUBLIC KEY"). A signature that
// is not valid, by another key or over other bytes, or that is not DER at all, gives false.
// Throws quorlan::Error when the key cannot be read or is not a P-256 key.
bool VerifyEcdsaP256(std::string_view public_key_pem, const Sha256Digest& digest,
                     std::string_view der_signature);

}  // namespace quorlan::platform
