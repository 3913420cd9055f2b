// Package checks with the system's cryptography (CNG), so the Windows build needs no OpenSSL.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "base/error.h"
#include "platform/package_crypto.h"

namespace quorlan::platform {

namespace {

// Computes SHA-256 over data fed in pieces and checks ECDSA P-256 signatures against a finished
// digest. A PEM key is decoded to DER and then to its curve point, which is laid out as a CNG key
// blob; the DER signature is unpacked to fixed-width r and s. An unusable key or a failing CNG
// call throws, while a malformed or non-matching signature only makes the check return false. A
// Sha256 object takes its Update calls first and Finish once at the end.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw Error(std::string(what) + ": status " + StatusText(status));
}

// Owns a provider handle. A failed open throws from the constructor, so a constructed object holds
// an open provider.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  explicit Algorithm(const wchar_t* name) {
    Check(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0), "Cannot open an algorithm");
  }
  ~Algorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~Key() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
};

// The DER of the PEM text, or an empty vector when it is no PEM.
std::vector<BYTE> PemToDer(std::string_view pem) {
  // The first call has no buffer and only asks for the size; the second one decodes.
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

// The curve's object identifier, DER-encoded, as the key's algorithm parameters hold it.
constexpr BYTE kPrime256v1[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The uncompressed point (0x04, X, Y) of a P-256 public key in PEM; throws when it is none.
std::vector<BYTE> P256Point(std::string_view pem) {
  const std::vector<BYTE> der = PemToDer(pem);
  if (der.empty()) throw Error("Cannot read the public key: no PEM text");
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  // With the ALLOC flag the system allocates the structure, which LocalFree must release.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(),
                           static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                           &info_size)) {
    throw Error("Cannot read the public key: error " + std::to_string(GetLastError()));
  }
  // The 65 bytes are the 0x04 marker plus 32 each for X and Y; the length is tested before the
  // first byte is read.
  const bool p256 =
      info->Algorithm.pszObjId != nullptr &&
      std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
      info->Algorithm.Parameters.cbData == sizeof kPrime256v1 &&
      std::memcmp(info->Algorithm.Parameters.pbData, kPrime256v1, sizeof kPrime256v1) == 0 &&
      info->PublicKey.cbData == 65 && info->PublicKey.pbData[0] == 0x04;
  std::vector<BYTE> point;
  // Copied before LocalFree, because pbData points into the freed block; the throw comes after it,
  // so a rejected key does not leak.
  if (p256) point.assign(info->PublicKey.pbData, info->PublicKey.pbData + 65);
  LocalFree(info);
  if (!p256) throw Error("The public key is not a P-256 key");
  return point;
}

// One DER INTEGER at `at` as 32 big-endian bytes into `out`; false when it is none or too big.
bool ReadInteger(std::string_view der, std::size_t& at, BYTE* out) {
  if (at + 2 > der.size() || static_cast<BYTE>(der[at]) != 0x02) return false;
  std::size_t length = static_cast<BYTE>(der[at + 1]);
  at += 2;
  // 33 allows for the zero byte DER puts before a 32-byte value whose top bit is set. Long-form
  // lengths (0x80 and up) fail here too.
  if (length == 0 || length > 33 || at + length > der.size()) return false;
  std::string_view value = der.substr(at, length);
  at += length;
  if (static_cast<BYTE>(value[0]) & 0x80) return false;  // negative
  while (value.size() > 1 && value[0] == '\0') value.remove_prefix(1);
  if (value.size() > 32) return false;
  std::memset(out, 0, 32);
  // Right-aligned: a 31-byte value leaves out[0] zero.
  std::memcpy(out + 32 - value.size(), value.data(), value.size());
  return true;
}

// The signature as CNG takes it (r and s, 32 bytes each), from its DER form
// SEQUENCE { INTEGER r, INTEGER s }; false when it is not that.
bool RawSignature(std::string_view der, BYTE (&raw)[64]) {
  if (der.size() < 2 || static_cast<BYTE>(der[0]) != 0x30) return false;
  const std::size_t length = static_cast<BYTE>(der[1]);
  // Two integers of at most 35 bytes each make 70, so the short length form is enough.
  if (length >= 0x80 || length + 2 != der.size()) return false;
  std::size_t at = 2;
  // The first call moves `at` on to s; the last test rejects bytes left over after s.
  return ReadInteger(der, at, raw) && ReadInteger(der, at, raw + 32) && at == der.size();
}

}  // namespace

// The destructor body destroys the hash before the algorithm member closes its provider.
struct Sha256::State {
  Algorithm algorithm{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  Check(BCryptCreateHash(state_->algorithm.handle, &state_->hash, nullptr, 0, nullptr, 0, 0),
        "Cannot start a SHA-256 hash");
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // CNG takes a 32-bit length, so 2.5 GiB goes in as 1, 1 and 0.5 GiB. Empty input makes no
    // call.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    Check(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         piece, 0),
          "Cannot hash");
    bytes.remove_prefix(piece);
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  // The hash was not created as reusable, so it takes no more data after this.
  Check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "Cannot hash");
  return digest;
}

bool VerifyEcdsaP256(std::string_view public_key_pem, const Sha256Digest& digest,
                     std::string_view der_signature) {
  const std::vector<BYTE> point = P256Point(public_key_pem);
  std::vector<BYTE> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header->cbKey = 32;
  // Skips the 0x04 marker, as the blob holds only X and Y after its header.
  std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), point.data() + 1, 64);

  Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  // Declared after the algorithm, so the key is destroyed before its provider closes.
  Key key;
  Check(BCryptImportKeyPair(algorithm.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle,
                            blob.data(), static_cast<ULONG>(blob.size()), 0),
        "Cannot read the public key");
  BYTE raw[64];
  // Parsed after the key import, so a bad key throws even when the signature is malformed.
  if (!RawSignature(der_signature, raw)) return false;
  const NTSTATUS status =
      BCryptVerifySignature(key.handle, nullptr, const_cast<PUCHAR>(digest.data()),
                            static_cast<ULONG>(digest.size()), raw, sizeof raw, 0);
  if (status == kInvalidSignature) return false;
  Check(status, "Cannot check a signature");
  return true;
}

}  // namespace quorlan::platform
