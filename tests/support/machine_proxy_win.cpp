// Windows: the WinHTTP default proxy, as netsh winhttp sets it.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/error.h"
#include "tests/support/machine_proxy.h"

namespace quorlan::test {

namespace {

std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before it is
  // called.
  if (text.empty()) return {};
  // The first call, without a buffer, only returns the number of wide characters; as the length is
  // given explicitly, no terminator is counted.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

void SetDefaultProxy(const std::string& proxy, const std::string& bypass) {
  // The info structure points into these two strings, so they must live until the WinHTTP call has
  // returned.
  std::wstring wide_proxy = Wide(proxy);
  std::wstring wide_bypass = Wide(bypass);
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType =
      proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = proxy.empty() ? nullptr : wide_proxy.data();
  info.lpszProxyBypass = bypass.empty() ? nullptr : wide_bypass.data();
  if (!WinHttpSetDefaultProxyConfiguration(&info)) {
    throw Error("WinHttpSetDefaultProxyConfiguration failed with error " +
                std::to_string(GetLastError()));
  }
}

}  // namespace

ScopedWinHttpProxy::ScopedWinHttpProxy(const std::string& proxy, const std::string& bypass) {
  SetDefaultProxy(proxy, bypass);
}

ScopedWinHttpProxy::~ScopedWinHttpProxy() {
  // SetDefaultProxy throws on failure, and an exception leaving a destructor would end the whole
  // test program, so a failed reset is swallowed.
  try {
    SetDefaultProxy("", "");
  } catch (const std::exception&) {
  }
}

}  // namespace quorlan::test
