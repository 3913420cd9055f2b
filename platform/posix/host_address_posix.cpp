// A host name's address from getaddrinfo (hosts file and DNS, as nsswitch.conf orders them).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include "platform/host_address.h"

namespace quorlan::platform {

std::string FirstIpv4Address(const std::string& host_name) {
  if (host_name.empty()) return "";
  // The C library's resolver opens and closes a socket for every query unless told to keep
  // it, and a lookup thread asks for thousands of names: each thread keeps its own (the
  // resolver's state is the thread's, and the C library closes its socket when the thread ends).
  static thread_local const bool kept_open = [] {
    if (res_init() != 0) return false;
    _res.options |= RES_STAYOPEN;
    return true;
  }();
  static_cast<void>(kept_open);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* found = nullptr;
  if (getaddrinfo(host_name.c_str(), nullptr, &hints, &found) != 0) return "";
  std::string text;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    char buffer[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer) != nullptr) {
      text = buffer;
      break;
    }
  }
  freeaddrinfo(found);
  return text;
}

}  // namespace quorlan::platform
