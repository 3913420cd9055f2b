// A host name's address from GetAddrInfoW (hosts file and DNS, as the DNS client orders them).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/host_address.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

// Winsock is started once for the process and left running: lookups run on threads that may
// still be inside the resolver when the program ends.
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

std::string FirstIpv4Address(const std::string& host_name) {
  if (host_name.empty() || !WinsockStarted()) return "";
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(win32::Utf8ToWide(host_name).c_str(), nullptr, &hints, &found) != 0) {
    return "";
  }
  std::string text;
  for (const ADDRINFOW* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    // The four bytes as dotted text by hand: InetNtop's declaration differs between SDKs.
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    text = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    break;
  }
  FreeAddrInfoW(found);
  return text;
}

}  // namespace quorlan::platform
