// The machine's WinHTTP proxy setting ("netsh winhttp set proxy"), set by tests on Windows.
#pragma once

#include <string>

namespace quorlan::test {

// Sets the WinHTTP default proxy (WinHttpSetDefaultProxyConfiguration) for the object's life
// and sets "direct" again at its end. The setting is machine-wide (under Wine: the prefix's),
// so only tests that run one at a time may use it. Windows only.
class ScopedWinHttpProxy {
 public:
  ScopedWinHttpProxy(const std::string& proxy, const std::string& bypass);
  ~ScopedWinHttpProxy();
  ScopedWinHttpProxy(const ScopedWinHttpProxy&) = delete;
  ScopedWinHttpProxy& operator=(const ScopedWinHttpProxy&) = delete;
};

}  // namespace quorlan::test
