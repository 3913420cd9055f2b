// Linux: OpenSSL's own convention for the trusted CA file.
#include <openssl/x509.h>

#include <cstdlib>

#include "platform/tls_trust.h"

namespace quorlan::platform {

std::optional<std::filesystem::path> TrustedCaFile() {
  // The same variable OpenSSL itself reads, so the machine's usual overrides hold here too;
  // Debian's libcurl does not read it on its own.
  const char* from_env = std::getenv(X509_get_default_cert_file_env());
  if (from_env != nullptr && *from_env != '\0') return std::filesystem::path(from_env);
  return std::filesystem::path(X509_get_default_cert_file());
}

}  // namespace quorlan::platform
