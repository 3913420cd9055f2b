// The order of SRV records, shared by every system that looks them up.
#include "platform/dns_srv.h"

#include <algorithm>

namespace quorlan::platform {

std::vector<ServiceTarget> OrderServiceTargets(std::vector<ServiceTarget> targets) {
  std::stable_sort(targets.begin(), targets.end(),
                   [](const ServiceTarget& a, const ServiceTarget& b) {
                     if (a.priority != b.priority) return a.priority < b.priority;
                     return a.weight > b.weight;
                   });
  return targets;
}

}  // namespace quorlan::platform
