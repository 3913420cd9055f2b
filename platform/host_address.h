// A host name's address, as the system's resolver (hosts file, DNS) gives it.
#pragma once

#include <string>

namespace quorlan::platform {

// The first IPv4 address the system's resolver returns for `host_name`, as dotted text
// ("192.0.2.10"); "" when it has none or the lookup fails. Blocks for as long as the resolver
// takes: callers that must not wait run it on a thread of their own.
std::string FirstIpv4Address(const std::string& host_name);

}  // namespace quorlan::platform
