// The request loop of the Windows service: controls become requests, requests run the
// handlers, and every state is reported on the way.
#include "platform/win32/service_requests_win.h"

#include "base/error.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform::win32 {

namespace {

// Reports a pending state again and again while a handler runs, so that a stop which waits
// for a long pass is not taken for a hung service.
class PendingReports {
 public:
  // Reports once on the calling thread, so the state is pending before the handler starts, then
  // again every 2 s. A stop lasting 7 s is reported at 0, 2, 4 and 6 s, each time with a higher
  // checkpoint.
  PendingReports(ServiceRun& run, DWORD state) : run_(run) {
    run_.Report(state);
    reporter_ = std::thread([this, state] {
      std::unique_lock lock(mutex_);
      // The predicate keeps a spurious wakeup from ending the wait early; only a full interval
      // without done_ leads to another report.
      while (!done_cv_.wait_for(lock, kPendingReportInterval, [this] { return done_; })) {
        run_.Report(state);
      }
    });
  }
  // Joins the reporter before returning, so no pending report can follow the final state that the
  // caller reports next. This also holds when a handler throws.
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
  // Started in the constructor's body, once the mutex, condition and flag it uses exist.
  std::thread reporter_;
};

}  // namespace

DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* run = static_cast<ServiceRun*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Reported before posting: once the request is queued, the loop's thread may report the
      // final state, and a pending report arriving after that would overwrite it. Pause and
      // continue keep the same order.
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
      // Reports nothing here; the loop reports the stop as pending when it takes up the request.
      run->Post(Request::kShutDown);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      // Nothing is posted, so the state stays as it was.
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

ServiceRunEnd HandleRequests(ServiceRun& run, ServiceHandlers& handlers,
                             const ServiceRunOptions& options) {
  for (;;) {
    // Blocks until a request is queued. Returning on a stop or shutdown leaves later requests
    // unhandled.
    switch (run.Next()) {
      case Request::kStart: {
        {
          PendingReports pending(run, SERVICE_START_PENDING);
          handlers.Start();
        }
        // The inner block has already ended the repeated pending reports, so this state stands.
        run.Report(SERVICE_RUNNING);
        break;
      }
      case Request::kPause: {
        bool paused = false;
        {
          PendingReports pending(run, SERVICE_PAUSE_PENDING);
          paused = handlers.Pause();
        }
        // A refused pause leaves the service running; likewise, a refused continue below leaves it
        // paused.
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
        // The service manager sees the same stopped state either way; only the caller learns which
        // it was. An unset option counts as no shutdown.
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
                    SystemErrorText(run.error()));
      // Reached only if no stop or shutdown was queued earlier, since either would have returned.
      case Request::kDispatcherEnded: {
        const DWORD error = run.error();
        // Windows gives this code when the program is started directly, for example from a
        // console.
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
          throw Error(
              "This program runs as a service only when the service control manager starts "
              "it; use \"net start\" with the service's name.");
        }
        if (error != ERROR_SUCCESS) {
          throw Error("Cannot connect to the service control manager: " + SystemErrorText(error));
        }
        throw Error("The service control manager ended the service before it was stopped.");
      }
    }
  }
}

}  // namespace quorlan::platform::win32
