// The checks of a downloaded package.
#include "updater/package_check.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.h"
#include "platform/path_text.h"

namespace quorlan {

// Decides whether a downloaded package is accepted and collects the log lines that say why. Check
// compares the hash first, if the reply has one, and turns to the signature only when the key file
// exists. Failures go through `refuse`, which adds its line to those already collected, so a
// matching hash followed by a bad signature leaves two lines.
std::string HexDigest(const platform::Sha256Digest& digest) {
  std::string hex;
  for (const std::uint8_t byte : digest) hex += StringPrintf("%02x", byte);
  return hex;
}

TPackageCheck::Result TPackageCheck::Check(const UpdateReply& reply,
                                           const platform::Sha256Digest& digest) const {
  Result result;
  const auto refuse = [&](std::string line) {
    result.log_lines.push_back(std::move(line));
    result.accepted = false;
    return result;
  };
  const std::string actual = HexDigest(digest);
  if (reply.SHA256) {
    std::string expected(Trim(*reply.SHA256));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (expected != actual) {
      return refuse("Prüfsumme des Pakets stimmt nicht überein: erwartet " + *reply.SHA256 +
                    ", erhalten " + actual);
    }
    result.log_lines.push_back("Prüfsumme des Pakets stimmt überein: " + actual);
  }

  const std::string key_name = platform::PathToUtf8(key_file_);
  std::error_code error;
  // A file that is simply absent gives false with no error set; `error` reports that the question
  // itself could not be answered.
  const bool key_installed = std::filesystem::exists(key_file_, error);
  // A key that may be there but cannot be read must not switch the check off.
  if (error) return refuse("Signaturschlüssel kann nicht gelesen werden: " + key_name);
  if (!key_installed) return result;

  std::ifstream in(key_file_, std::ios::binary);
  std::ostringstream key;
  if (in.is_open()) key << in.rdbuf();
  if (!in.is_open() || in.bad())
    return refuse("Signaturschlüssel kann nicht gelesen werden: " + key_name);
  if (!reply.SIGNATURE) {
    return refuse("Paket ohne Signatur abgelehnt, ein Signaturschlüssel ist installiert: " +
                  key_name);
  }
  const std::optional<std::string> signature = Base64Decode(Trim(*reply.SIGNATURE));
  try {
    // Text that is not Base64 is refused with the same line as a wrong signature, and the test for
    // it must come first, before `signature` is dereferenced.
    if (!signature || !platform::VerifyEcdsaP256(key.str(), digest, *signature)) {
      return refuse("Signatur des Pakets ist ungültig, Paket abgelehnt");
    }
  } catch (const std::exception& failure) {
    return refuse("Signaturschlüssel ist unbrauchbar: " + key_name + ": " + failure.what());
  }
  result.log_lines.push_back("Signatur des Pakets ist gültig");
  return result;
}

}  // namespace quorlan
