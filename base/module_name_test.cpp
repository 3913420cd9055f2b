// The module-name check that guards folder, command-line and service names.
#include "base/module_name.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(ModuleNameTest, SafeModuleNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"QuorlanCorvel", true}, {"a-b_C9", true}, {"", false},    {"a.b", false},
               {"..", false},           {"a b", false},   {"a/b", false}, {"a\\b", false},
               {"M\xC3\xBC", false},    {"x;rm", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSafeModuleName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace quorlan
