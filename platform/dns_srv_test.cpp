// The order in which a service's servers are tried, on both systems.
#include "platform/dns_srv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlan::platform {
namespace {

// Runs small record lists through OrderServiceTargets and compares host names alone; they are
// unique within each case, so they are enough to pin the order.
std::vector<std::string> Hosts(const std::vector<ServiceTarget>& targets) {
  std::vector<std::string> hosts;
  for (const auto& target : targets) hosts.push_back(target.host);
  return hosts;
}

TEST(ServiceTargets, LowerPriorityFirstThenHigherWeightAndOtherwiseAsDnsGaveThem) {
  struct Case {
    const char* what;
    std::vector<ServiceTarget> records;
    std::vector<std::string> order;
  };
  // "backup" has the greatest weight, 100, but priority 10, so it must still come last. The tied
  // records arrive as b, a, c, so sorting them by name would fail the case.
  const std::vector<Case> cases = {
      {"priority before weight",
       {{"backup", 389, 10, 100}, {"main", 389, 0, 0}, {"second", 389, 5, 50}},
       {"main", "second", "backup"}},
      {"weight within a priority",
       {{"light", 389, 0, 10}, {"heavy", 389, 0, 90}, {"other site", 389, 1, 100}},
       {"heavy", "light", "other site"}},
      {"equal records keep DNS's order",
       {{"b", 389, 0, 50}, {"a", 389, 0, 50}, {"c", 389, 0, 50}},
       {"b", "a", "c"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hosts(OrderServiceTargets(c.records)), c.order);
  }
}

}  // namespace
}  // namespace quorlan::platform
