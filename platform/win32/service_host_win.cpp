// Windows: the service framework on the service control manager: registration, the control
// dispatcher and status reports.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/module_name.h"
#include "platform/path_text.h"
#include "platform/service_host.h"
#include "platform/win32/command_line_win.h"
#include "platform/win32/service_requests_win.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

using win32::ControlHandler;
using win32::HandleRequests;
using win32::Request;
using win32::ServiceRun;

// Closes the service-manager handle it holds when it goes out of scope.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

void CheckServiceName(const std::string& name) {
  if (!IsSafeModuleName(name)) throw Error("Invalid service name \"" + name + "\".");
}

bool HasControlCharacter(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

void CheckRegistrable(const std::string& text) {
  if (HasControlCharacter(text)) {
    throw Error("The text \"" + text + "\" holds a control character and cannot be registered.");
  }
}

ServiceHandle OpenManager(DWORD access) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr) {
    throw Error("Cannot open the service control manager: " + win32::LastErrorText());
  }
  return ServiceHandle(manager);
}

// The one RunService of this process, for the service's main function, which the
// dispatcher calls without a context.
std::atomic<ServiceRun*> g_run{nullptr};

// The service's main function, on a thread the dispatcher starts.
VOID WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  ServiceRun* run = g_run.load();
  if (run == nullptr) return;
  // The dispatcher passes the service's name first.
  const wchar_t* name = argc > 0 && argv[0] != nullptr ? argv[0] : L"";
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name, ControlHandler, run);
  if (handle == nullptr) {
    run->Post(Request::kRegistrationFailed, ::GetLastError());
    return;
  }
  run->SetStatusHandle(handle);
  run->Report(SERVICE_START_PENDING);
  run->Post(Request::kStart);
  run->WaitUntilStopped();
}

// The name of the service that runs in process `process`; empty when there is none.
std::wstring ServiceOfProcess(SC_HANDLE manager, ProcessId process) {
  std::vector<BYTE> buffer(64 * 1024);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0;
    DWORD count = 0;
    const BOOL done = ::EnumServicesStatusExW(
        manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
        static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
    if (!done && ::GetLastError() != ERROR_MORE_DATA) return {};
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (static_cast<ProcessId>(entries[i].ServiceStatusProcess.dwProcessId) == process) {
        return entries[i].lpServiceName;
      }
    }
    if (done) return {};
    // More to come; a buffer too small for even one entry grows.
    if (count == 0) buffer.resize(buffer.size() + needed);
  }
}

}  // namespace

std::string ServiceCommandLine(const ServiceDefinition& definition) {
  const std::string program = PathToUtf8(definition.program);
  CheckRegistrable(program);
  // A path holds no double quote; one that does could not be told from the arguments.
  if (program.find('"') != std::string::npos) {
    throw Error("The path \"" + program + "\" holds a double quote and cannot be registered.");
  }
  for (const std::string& argument : definition.arguments) CheckRegistrable(argument);
  std::string line =
      win32::WideToUtf8(win32::BuildCommandLine(definition.program, definition.arguments));
  // The service manager replaces %name% in the registered line by its variable's value, and
  // there is no way to escape it.
  const std::size_t first_percent = line.find('%');
  if (first_percent != std::string::npos &&
      line.find('%', first_percent + 1) != std::string::npos) {
    throw Error("The command line \"" + line +
                "\" holds two \"%\" characters, which the service manager would read as a "
                "variable; it cannot be registered.");
  }
  return line;
}

// The service control manager keeps no unit file: the text is the registered command line.
std::string ServiceUnitText(const ServiceDefinition& definition) {
  return ServiceCommandLine(definition);
}

void InstallService(const ServiceDefinition& definition, const ServiceManagerPaths&) {
  CheckServiceName(definition.name);
  const std::wstring command_line = win32::Utf8ToWide(ServiceCommandLine(definition));
  const std::wstring name = win32::Utf8ToWide(definition.name);
  const std::wstring display_name = win32::Utf8ToWide(definition.display_name);
  ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  // No account given: the local system account.
  ServiceHandle service(::CreateServiceW(
      manager.get(), name.c_str(), display_name.c_str(), SERVICE_CHANGE_CONFIG | DELETE,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command_line.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    throw Error("Cannot register the service \"" + definition.name +
                "\": " + win32::LastErrorText());
  }
  std::wstring description = win32::Utf8ToWide(definition.description);
  SERVICE_DESCRIPTIONW description_info{description.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description_info)) {
    const std::string error = win32::LastErrorText();
    // A registration that did not take leaves nothing behind.
    ::DeleteService(service.get());
    throw Error("Cannot set the description of the service \"" + definition.name + "\": " + error);
  }
}

void UninstallService(const std::string& name, const ServiceManagerPaths&) {
  CheckServiceName(name);
  ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  ServiceHandle service(::OpenServiceW(manager.get(), win32::Utf8ToWide(name).c_str(), DELETE));
  if (!service) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw Error("The service \"" + name +
                  "\" is not installed: " + win32::SystemErrorText(error));
    }
    throw Error("Cannot open the service \"" + name + "\": " + win32::SystemErrorText(error));
  }
  if (!::DeleteService(service.get())) {
    throw Error("Cannot remove the service \"" + name + "\": " + win32::LastErrorText());
  }
}

bool SendServiceControl(ProcessId process, ServiceControl control) {
  if (process <= 0) return false;
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return false;
  // The service manager takes controls by service name: the service running in that process.
  const std::wstring name = ServiceOfProcess(manager.get(), process);
  if (name.empty()) return false;
  const DWORD access = control == ServiceControl::kStop ? SERVICE_STOP : SERVICE_PAUSE_CONTINUE;
  ServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), access));
  if (!service) return false;
  DWORD code = SERVICE_CONTROL_STOP;
  if (control == ServiceControl::kPause) code = SERVICE_CONTROL_PAUSE;
  if (control == ServiceControl::kContinue) code = SERVICE_CONTROL_CONTINUE;
  SERVICE_STATUS status{};
  return ::ControlService(service.get(), code, &status) != FALSE;
}

bool SystemIsShuttingDown(const std::filesystem::path&) {
  return ::GetSystemMetrics(SM_SHUTTINGDOWN) != 0;
}

ServiceRunEnd RunService(ServiceHandlers& handlers, const ServiceRunOptions& options) {
  // Shared with the dispatcher's thread, which may outlive this call when the service
  // manager never let the service register.
  auto run = std::make_shared<ServiceRun>();
  ServiceRun* expected = nullptr;
  if (!g_run.compare_exchange_strong(expected, run.get())) {
    throw Error("A service is already running in this process.");
  }
  // The dispatcher holds its thread until the service has stopped; the handlers run here.
  std::thread dispatcher([run] {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), ServiceMain}, {nullptr, nullptr}};
    const DWORD error = ::StartServiceCtrlDispatcherW(table) ? ERROR_SUCCESS : ::GetLastError();
    run->Post(Request::kDispatcherEnded, error);
  });
  // Whatever way this ends, the service is reported stopped and the dispatcher ends.
  struct Finish {
    ServiceRun& run;
    std::thread& dispatcher;
    ~Finish() {
      if (run.registered() && run.state() != SERVICE_STOPPED) {
        run.Report(SERVICE_STOPPED, ERROR_EXCEPTION_IN_SERVICE);
      }
      run.MarkStopped();
      g_run.store(nullptr);
      if (run.registered() || run.dispatcher_ended()) {
        dispatcher.join();
      } else {
        dispatcher.detach();
      }
    }
  } finish{*run, dispatcher};

  return HandleRequests(*run, handlers, options);
}

}  // namespace quorlan::platform
