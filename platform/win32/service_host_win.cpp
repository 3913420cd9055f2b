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
#include "platform/win32/service_host_win_testing.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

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

// What a pending state promises the service manager: the next report within this time.
constexpr DWORD kPendingWaitHintMs = 10000;
// How often a pending state is reported again while its handler runs.
constexpr std::chrono::milliseconds kPendingReportInterval{2000};

// A control request on its way from the dispatcher's handler to the thread of RunService.
enum class Request {
  kStart,
  kStop,
  kPause,
  kContinue,
  kShutDown,
  kRegistrationFailed,  // the service's main function could not register its handler
  kDispatcherEnded,
};

// What RunService shares with the service's main function and its control handler, which
// the dispatcher calls on threads of its own.
class ServiceRun {
 public:
  void Post(Request request, DWORD error = ERROR_SUCCESS) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (error != ERROR_SUCCESS) error_ = error;
      if (request == Request::kDispatcherEnded) dispatcher_ended_ = true;
    }
    changed_.notify_all();
  }

  Request Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !requests_.empty(); });
    const Request request = requests_.front();
    requests_.pop_front();
    return request;
  }

  DWORD error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  bool dispatcher_ended() {
    std::lock_guard lock(mutex_);
    return dispatcher_ended_;
  }

  // Tells the service manager the service's state; pending states accept no control.
  void Report(DWORD state, DWORD exit_code = NO_ERROR) {
    std::lock_guard lock(status_mutex_);
    if (status_handle_ == nullptr) return;
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = state;
    const bool steady = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
    status_.dwControlsAccepted =
        steady ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN : 0;
    status_.dwWin32ExitCode = exit_code;
    status_.dwServiceSpecificExitCode = 0;
    const bool pending = !steady && state != SERVICE_STOPPED;
    // A rising checkpoint within each wait hint tells the service manager that a pending
    // state still makes progress (a stop waits for the worker's pass, which can take minutes).
    status_.dwCheckPoint = pending ? status_.dwCheckPoint + 1 : 0;
    status_.dwWaitHint = pending ? kPendingWaitHintMs : 0;
    ::SetServiceStatus(status_handle_, &status_);
  }

  DWORD state() {
    std::lock_guard lock(status_mutex_);
    return status_.dwCurrentState;
  }

  void SetStatusHandle(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard lock(status_mutex_);
    status_handle_ = handle;
  }

  bool registered() {
    std::lock_guard lock(status_mutex_);
    return status_handle_ != nullptr;
  }

  // The service's main function waits on this until the service has stopped.
  void MarkStopped() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  void WaitUntilStopped() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request> requests_;
  DWORD error_ = ERROR_SUCCESS;
  bool dispatcher_ended_ = false;
  bool stopped_ = false;

  std::mutex status_mutex_;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  SERVICE_STATUS status_{};
};

// Reports a pending state again and again while a handler runs, so that a stop which waits
// for a long pass is not taken for a hung service.
class PendingReports {
 public:
  PendingReports(ServiceRun& run, DWORD state) : run_(run) {
    run_.Report(state);
    reporter_ = std::thread([this, state] {
      std::unique_lock lock(mutex_);
      while (!done_cv_.wait_for(lock, kPendingReportInterval, [this] { return done_; })) {
        run_.Report(state);
      }
    });
  }
  ~PendingReports() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    reporter_.join();
  }
  PendingReports(const PendingReports&) = delete;
  PendingReports& operator=(const PendingReports&) = delete;

 private:
  ServiceRun& run_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread reporter_;
};

// The one RunService of this process, for the service's main function, which the
// dispatcher calls without a context.
std::atomic<ServiceRun*> g_run{nullptr};

// Runs on the dispatcher's thread: answers at once and leaves the work to RunService's thread,
// so that a long stop never holds the dispatcher.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* run = static_cast<ServiceRun*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      run->Report(SERVICE_STOP_PENDING);
      run->Post(Request::kStop);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      run->Report(SERVICE_PAUSE_PENDING);
      run->Post(Request::kPause);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      run->Report(SERVICE_CONTINUE_PENDING);
      run->Post(Request::kContinue);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      run->Post(Request::kShutDown);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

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

// Runs the handlers for the requests as they come, on the calling thread, until the service
// has stopped or the system shuts down.
ServiceRunEnd HandleRequests(ServiceRun& run, ServiceHandlers& handlers,
                             const ServiceRunOptions& options) {
  for (;;) {
    switch (run.Next()) {
      case Request::kStart: {
        {
          PendingReports pending(run, SERVICE_START_PENDING);
          handlers.Start();
        }
        run.Report(SERVICE_RUNNING);
        break;
      }
      case Request::kPause: {
        bool paused = false;
        {
          PendingReports pending(run, SERVICE_PAUSE_PENDING);
          paused = handlers.Pause();
        }
        run.Report(paused ? SERVICE_PAUSED : SERVICE_RUNNING);
        break;
      }
      case Request::kContinue: {
        bool continued = false;
        {
          PendingReports pending(run, SERVICE_CONTINUE_PENDING);
          continued = handlers.Continue();
        }
        run.Report(continued ? SERVICE_RUNNING : SERVICE_PAUSED);
        break;
      }
      case Request::kStop: {
        // The system's shutdown comes as a control of its own; the option is asked all the
        // same, as on Linux.
        const bool shutting_down = options.system_shutting_down && options.system_shutting_down();
        {
          PendingReports pending(run, SERVICE_STOP_PENDING);
          if (shutting_down) {
            handlers.ShutDown();
          } else {
            handlers.Stop();
          }
        }
        run.Report(SERVICE_STOPPED);
        return shutting_down ? ServiceRunEnd::kShutDown : ServiceRunEnd::kStopped;
      }
      case Request::kShutDown: {
        {
          PendingReports pending(run, SERVICE_STOP_PENDING);
          handlers.ShutDown();
        }
        run.Report(SERVICE_STOPPED);
        return ServiceRunEnd::kShutDown;
      }
      case Request::kRegistrationFailed:
        throw Error("Cannot register the service's control handler: " +
                    win32::SystemErrorText(run.error()));
      case Request::kDispatcherEnded: {
        const DWORD error = run.error();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
          throw Error(
              "This program runs as a service only when the service control manager starts "
              "it; use \"net start\" with the service's name.");
        }
        if (error != ERROR_SUCCESS) {
          throw Error("Cannot connect to the service control manager: " +
                      win32::SystemErrorText(error));
        }
        throw Error("The service control manager ended the service before it was stopped.");
      }
    }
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

ServiceRunEnd RunControlsForTesting(ServiceHandlers& handlers, const ServiceRunOptions& options,
                                    const std::vector<unsigned long>& controls) {
  ServiceRun run;
  run.Post(Request::kStart);
  for (const unsigned long control : controls) ControlHandler(control, 0, nullptr, &run);
  // Controls that never stop the service end in an error instead of a wait.
  run.Post(Request::kDispatcherEnded, ERROR_SERVICE_NOT_ACTIVE);
  return HandleRequests(run, handlers, options);
}

}  // namespace quorlan::platform
