// Windows: the system's certificate store, unless SSL_CERT_FILE names a CA file.
#include <cstdlib>

#include "platform/tls_trust.h"

namespace quorlan::platform {

std::optional<std::filesystem::path> TrustedCaFile() {
  const wchar_t* from_env = _wgetenv(L"SSL_CERT_FILE");
  if (from_env != nullptr && *from_env != L'\0') return std::filesystem::path(from_env);
  return std::nullopt;
}

}  // namespace quorlan::platform
