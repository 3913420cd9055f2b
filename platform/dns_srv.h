// Finding a service's servers through DNS service (SRV) records, as a domain announces its
// domain controllers (_ldap._tcp.dc._msdcs.<domain>).
#pragma once

#include <string>
#include <vector>

namespace quorlan::platform {

struct ServiceTarget {
  std::string host;  // without the trailing dot
  int port = 0;
  int priority = 0;
  int weight = 0;
};

// The order in which to try `targets`: lower priority first; within one priority, higher
// weight first (a fixed order, so that every run of a program tries the same server first);
// records of equal priority and weight keep the order DNS gave them.
std::vector<ServiceTarget> OrderServiceTargets(std::vector<ServiceTarget> targets);

struct ServiceLookup {
  std::vector<ServiceTarget> targets;  // in the order to try them
  std::string failure;                 // why there are none; "" when targets were found
};

// The SRV records of `name` from the system's resolver, ordered by OrderServiceTargets. A
// name without records, or a resolver that does not answer, gives no targets and a failure
// text that says which. A record whose target is "." (the service is not offered) is left out.
// Linux only: Windows finds its domain controller through its own locator.
ServiceLookup LookUpServiceTargets(const std::string& name);

}  // namespace quorlan::platform
