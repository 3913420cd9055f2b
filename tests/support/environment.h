// Setting the environment that a test process and the children it starts see.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorlan::test {

// Sets (overwrites) or removes a variable of this process; children started afterwards
// inherit the change. Names and values are UTF-8. On Windows an empty value removes the
// variable, as the system has no empty variables.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// The value of a variable of this process (UTF-8), nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Sets a variable (or with nullopt removes it) for the life of the object, then restores the
// value it had.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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
