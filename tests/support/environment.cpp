// Environment changes for tests: setenv on Linux, _wputenv_s on Windows (which also updates the
// block that CreateProcessW hands to children).
#include "tests/support/environment.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include "platform/path_text.h"
#endif

namespace quorlan::test {

#ifdef _WIN32
namespace {
// Reads and changes the environment of the test process, with names and values held as UTF-8 and
// turned into UTF-16 for the wide calls on Windows. Two scope guards build on the free functions:
// one saves a variable's earlier value and puts it back at its end, the other collects names and
// removes them.
std::wstring Wide(const std::string& text) { return platform::PathFromUtf8(text).native(); }
}  // namespace

void SetEnv(const std::string& name, const std::string& value) {
  if (_wputenv_s(Wide(name).c_str(), Wide(value).c_str()) != 0) {
    throw std::runtime_error("cannot set " + name);
  }
}

void UnsetEnv(const std::string& name) { _wputenv_s(Wide(name).c_str(), L""); }
#else
void SetEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("cannot set " + name);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

std::optional<std::string> GetEnv(const std::string& name) {
#ifdef _WIN32
  // The wide environment: the narrow one is in the ANSI code page.
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return platform::PathToUtf8(std::filesystem::path(value));
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

// name_ is declared before old_, so it is already filled when GetEnv reads the earlier value, and
// that happens before the body changes the variable.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(GetEnv(name_)) {
  if (value) {
    SetEnv(name_, *value);
  } else {
    UnsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    SetEnv(name_, *old_);
  } else {
    UnsetEnv(name_);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Nothing is restored here: a variable that had a value before Set is gone afterwards.
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) UnsetEnv(*it);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  SetEnv(name, value);
  // Recorded only once SetEnv has returned, so a call that throws adds no name.
  names_.push_back(name);
}

}  // namespace quorlan::test
