// Windows tests: our own handles on the service control manager, for looking at what the code
// under test registered and started.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/eventually.h"

namespace quorlan::test {

// A service name no other test run uses: <prefix>_<process id>_<random>.
std::string UniqueServiceName(const std::string& prefix);

// Looks at one service by name. When it goes, whatever the test left is cleaned up: the
// service is stopped, its process ended and its registration removed.
class ServiceProbe {
 public:
  explicit ServiceProbe(const std::string& name);
  ~ServiceProbe();
  ServiceProbe(const ServiceProbe&) = delete;
  ServiceProbe& operator=(const ServiceProbe&) = delete;

  // The service opened with these rights (close it with CloseServiceHandle); null when it is
  // not registered.
  SC_HANDLE Open(DWORD access) const;
  // Its state, process and checkpoint; all zero when it is not registered.
  SERVICE_STATUS_PROCESS Status() const;
  bool Reaches(DWORD state) const;
  bool Start() const;

 private:
  std::wstring name_;
  SC_HANDLE manager_ = nullptr;
};

}  // namespace quorlan::test
