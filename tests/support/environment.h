// Setting the environment that a test process and the children it starts see.
#pragma once

#include <string>
#include <vector>

namespace quorlan::test {

// Sets (overwrites) or removes a variable of this process; children started afterwards
// inherit the change. Names and values are UTF-8. On Windows an empty value removes the
// variable, as the system has no empty variables.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Sets variables for the lifetime of the object and removes them again when it ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);

 private:
  std::vector<std::string> names_;
};

}  // namespace quorlan::test
