// Windows: the machine-wide WinHTTP proxy ("netsh winhttp set proxy"), which services use:
// an account like the local system account has no per-user browser proxy.
#include <windows.h>
#include <winhttp.h>

#include "platform/system_proxy.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

// Takes a string that WinHTTP allocated and frees it.
std::string TakeText(LPWSTR text) {
  if (text == nullptr) return {};
  std::string result = win32::WideToUtf8(text);
  GlobalFree(text);
  return result;
}

}  // namespace

std::optional<SystemProxySetting> SystemProxy() {
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetDefaultProxyConfiguration(&info)) return std::nullopt;
  SystemProxySetting setting;
  setting.proxy = TakeText(info.lpszProxy);
  setting.bypass = TakeText(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || setting.proxy.empty()) {
    return std::nullopt;
  }
  setting.origin = "WinHTTP";
  return setting;
}

// libcurl's SSPI offers the service's own account (Negotiate, else NTLM) for an empty user
// name and password.
bool ProxyLoginWithOwnAccount() { return true; }

}  // namespace quorlan::platform
