// Whether a downloaded package is the one the update server and the publisher vouch for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/package_crypto.h"
#include "updater/update_reply.h"

namespace quorlan {

// The publisher's public key, in the installation root (never the data root, which users
// who are no administrators may write). Its presence makes signatures required.
inline constexpr char kSigningKeyFileName[] = "update-signing-key.pem";

// The package's SHA-256 as the reply's "SHA256" member writes it: 64 lower-case hex digits.
std::string HexDigest(const platform::Sha256Digest& digest);

// Checks a downloaded package by its SHA-256: against the reply's "SHA256" when the server
// sends one (a reply without it is accepted: older servers send none), and, when the installation
// holds the signing key, against the reply's "SIGNATURE", which must then be present and valid.
class TPackageCheck {
 public:
  explicit TPackageCheck(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  struct Result {
    bool accepted = true;
    std::vector<std::string> log_lines;  // what was checked and found, for the updater's log
  };
  Result Check(const UpdateReply& reply, const platform::Sha256Digest& digest) const;

 private:
  std::filesystem::path key_file_;
};

}  // namespace quorlan
