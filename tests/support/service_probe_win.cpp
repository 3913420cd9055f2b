/*
 * Makes unused service names and inspects, starts and cleans up one service through the service
 * control manager. The probe keeps one connection to the manager, and each query or start opens
 * the service for just the rights it needs and closes it again. Without a connection or a
 * registered service, a query gives zeros and a start gives false.
 */
#include "tests/support/service_probe_win.h"

#include <random>

#include "platform/win32/wide_text.h"

namespace quorlan::test {

std::string UniqueServiceName(const std::string& prefix) {
  std::random_device random;
  return prefix + "_" + std::to_string(::GetCurrentProcessId()) + "_" +
         std::to_string(random() % 100000000);
}

ServiceProbe::ServiceProbe(const std::string& name)
    : name_(platform::win32::Utf8ToWide(name)),
      manager_(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {}

ServiceProbe::~ServiceProbe() {
  if (SC_HANDLE service = Open(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)) {
    SERVICE_STATUS status{};
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    // The id is read after the stop request; 0 means that no process is left to end.
    const DWORD process = Status().dwProcessId;
    if (process != 0) {
      if (HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, process)) {
        ::TerminateProcess(handle, 1);
        ::CloseHandle(handle);
      }
    }
    ::DeleteService(service);
    ::CloseServiceHandle(service);
  }
  if (manager_ != nullptr) ::CloseServiceHandle(manager_);
}

SC_HANDLE ServiceProbe::Open(DWORD access) const {
  return manager_ == nullptr ? nullptr : ::OpenServiceW(manager_, name_.c_str(), access);
}

SERVICE_STATUS_PROCESS ServiceProbe::Status() const {
  SERVICE_STATUS_PROCESS status{};
  if (SC_HANDLE service = Open(SERVICE_QUERY_STATUS)) {
    DWORD needed = 0;
    ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof status, &needed);
    ::CloseServiceHandle(service);
  }
  return status;
}

bool ServiceProbe::Reaches(DWORD state) const {
  // The state is queried anew at each check, so a change made meanwhile is seen.
  return Eventually([&] { return Status().dwCurrentState == state; });
}

bool ServiceProbe::Start() const {
  SC_HANDLE service = Open(SERVICE_START);
  if (service == nullptr) return false;
  // Success means that the start was accepted, not that the service is running; Reaches can wait
  // for that.
  const BOOL started = ::StartServiceW(service, 0, nullptr);
  ::CloseServiceHandle(service);
  return started != FALSE;
}

}  // namespace quorlan::test
