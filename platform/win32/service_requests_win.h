// The request loop of the Windows service (internal header of the service host): the
// control handler that the dispatcher calls turns controls into requests, and the service's
// own thread runs the handlers for them in order and reports each state to the service
// manager. Without a registered status handle nothing is reported, so the loop also runs
// without a service manager (which cannot be made to send every control, the system's
// shutdown least of all).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/service_host.h"

namespace quorlan::platform::win32 {

// What a pending state promises the service manager: the next report within this time.
inline constexpr DWORD kPendingWaitHintMs = 10000;
// How often a pending state is reported again while its handler runs.
inline constexpr std::chrono::milliseconds kPendingReportInterval{2000};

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

// Runs on the dispatcher's thread, with the ServiceRun as context: answers at once and
// leaves the work to the thread of HandleRequests, so that a long stop never holds the
// dispatcher.
DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// Runs the handlers for the requests as they come, on the calling thread, until the service
// has stopped or the system shuts down; a dispatcher that ended first is an Error.
ServiceRunEnd HandleRequests(ServiceRun& run, ServiceHandlers& handlers,
                             const ServiceRunOptions& options);

}  // namespace quorlan::platform::win32
