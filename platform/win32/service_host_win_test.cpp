// The service framework on the service control manager: the registered command line, and a
// real service program installed, started, paused, continued, stopped and removed (what both
// systems refuse: service_host_test.cpp).
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/service_host.h"
#include "platform/win32/service_requests_win.h"
#include "platform/win32/wide_text.h"
#include "tests/support/service_probe_win.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using test::Eventually;
using test::ServiceProbe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ServiceCommandLine, QuotesThePathWithABlankAndEachArgumentByTheCommandLineRules) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Quorlan\\QuorlanHollwick.exe", {"--run"}, "C:\\Quorlan\\QuorlanHollwick.exe --run"},
      {"C:\\Program Files\\Quorlan\\QuorlanHollwick.exe",
       {"--run"},
       "\"C:\\Program Files\\Quorlan\\QuorlanHollwick.exe\" --run"},
      {"C:\\Programme\\Qu\u00f6rlan\\QuorlanHollwick.exe",
       {"--run"},
       "C:\\Programme\\Qu\u00f6rlan\\QuorlanHollwick.exe --run"},
      // One "%" alone is never read as a variable.
      {"C:\\100%\\QuorlanHollwick.exe", {"--run"}, "C:\\100%\\QuorlanHollwick.exe --run"},
      {"C:\\Q\\Q.exe",
       {"--run", "two words", "in\"side", "end\\", "end blank\\", ""},
       "C:\\Q\\Q.exe --run \"two words\" \"in\\\"side\" end\\ \"end blank\\\\\" \"\""},
  };
  for (const Case& c : cases) {
    ServiceDefinition definition;
    definition.program = PathFromUtf8(c.program);
    definition.arguments = c.arguments;
    EXPECT_EQ(ServiceCommandLine(definition), c.expected);
    EXPECT_EQ(ServiceUnitText(definition), c.expected);
  }
}

TEST(ServiceCommandLine, RefusesTextTheServiceControlManagerWouldRead) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // A path holds no double quote; one that did would end the quoted path early.
      {"C:\\x y\"\\QuorlanHollwick.exe", {"--run"}},
      // The service manager reads %name% in the registered line as a variable of its own.
      {"C:\\%SystemRoot%\\QuorlanHollwick.exe", {"--run"}},
      {"C:\\x\\QuorlanHollwick.exe", {"--run", "%TEMP%"}},
  };
  for (const auto& [program, arguments] : cases) {
    ServiceDefinition definition;
    definition.program = PathFromUtf8(program);
    definition.arguments = arguments;
    EXPECT_THROW(ServiceCommandLine(definition), Error) << program;
    EXPECT_THROW(ServiceUnitText(definition), Error) << program;
  }
}

TEST(RunService, OutsideTheServiceManagerIsAClearError) {
  class NoHandlers : public ServiceHandlers {
   public:
    bool Start() override { return called = true; }
    bool Stop() override { return called = true; }
    bool Pause() override { return called = true; }
    bool Continue() override { return called = true; }
    bool ShutDown() override { return called = true; }
    bool called = false;
  } handlers;
  try {
    RunService(handlers, ServiceRunOptions{});
    ADD_FAILURE() << "RunService returned";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("only when the service control manager starts it"));
  }
  EXPECT_FALSE(handlers.called);
}

TEST(ServiceLifecycle, InstalledServiceRunsItsHandlersAndIsRemoved) {
  test::TempDir dir;
  const std::string name = test::UniqueServiceName("QuorlanTest");
  // Blanks in the program's path and in an argument: the registered line must keep both.
  const std::filesystem::path folder = dir.path() / PathFromUtf8("service folder \u00e4");
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "recording service.exe";
  std::filesystem::copy_file(PathFromUtf8(QUORLAN_RECORDING_SERVICE), program);
  const std::filesystem::path record = dir.path() / "record file.txt";

  ServiceDefinition definition;
  definition.name = name;
  definition.display_name = "Display " + name;
  definition.description = "\u00dcberwachung von Quorlan-Client-Modulen.";
  definition.program = program;
  definition.arguments = {"--run", PathToUtf8(record)};
  ServiceProbe probe(name);
  InstallService(definition, {});

  // Registered as described: own process, automatic start, normal error control, the local
  // system account, the command line and the description.
  SC_HANDLE service = probe.Open(SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> config_buffer(needed);
  ASSERT_TRUE(::QueryServiceConfigW(
      service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config_buffer.data()), needed, &needed));
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config_buffer.data());
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(win32::WideToUtf8(config->lpBinaryPathName), ServiceCommandLine(definition));
  EXPECT_EQ(win32::WideToUtf8(config->lpServiceStartName), "LocalSystem");
  EXPECT_EQ(win32::WideToUtf8(config->lpDisplayName), definition.display_name);
  ::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> description_buffer(needed);
  ASSERT_TRUE(::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, description_buffer.data(),
                                     needed, &needed));
  const auto* description =
      reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description_buffer.data());
  EXPECT_EQ(win32::WideToUtf8(description->lpDescription), definition.description);
  ::CloseServiceHandle(service);

  // A second registration under the same name is refused.
  EXPECT_THROW(InstallService(definition, {}), Error);

  ASSERT_TRUE(probe.Start());
  ASSERT_TRUE(probe.Reaches(SERVICE_RUNNING));
  const ProcessId process = static_cast<ProcessId>(probe.Status().dwProcessId);
  ASSERT_GT(process, 0);
  EXPECT_FALSE(SendServiceControl(CurrentProcessId(), ServiceControl::kPause));

  ASSERT_TRUE(SendServiceControl(process, ServiceControl::kPause));
  EXPECT_TRUE(probe.Reaches(SERVICE_PAUSED));
  ASSERT_TRUE(SendServiceControl(process, ServiceControl::kContinue));
  EXPECT_TRUE(probe.Reaches(SERVICE_RUNNING));
  ASSERT_TRUE(SendServiceControl(process, ServiceControl::kStop));
  EXPECT_TRUE(probe.Reaches(SERVICE_STOPPED));
  EXPECT_TRUE(Eventually([&] { return test::ReadFileLines(record).size() >= 5; }));
  EXPECT_THAT(test::ReadFileLines(record),
              ElementsAre("Start", "Pause", "Continue", "Stop", "end stopped"));
  // No service runs in that process any more.
  EXPECT_FALSE(SendServiceControl(process, ServiceControl::kStop));

  UninstallService(name, {});
  EXPECT_EQ(probe.Open(SERVICE_QUERY_STATUS), nullptr);
  try {
    UninstallService(name, {});
    ADD_FAILURE() << "removed twice";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("is not installed"));
  }
}

TEST(ServiceLifecycle, AStopThatTakesLongIsReportedPendingWithARisingCheckpoint) {
  test::TempDir dir;
  const std::string name = test::UniqueServiceName("QuorlanSlowStop");
  const std::filesystem::path record = dir.path() / "record.txt";
  ServiceDefinition definition;
  definition.name = name;
  definition.display_name = name;
  definition.program = PathFromUtf8(QUORLAN_RECORDING_SERVICE);
  // Stop takes 7 s: longer than one wait hint would allow without further reports.
  definition.arguments = {"--run", PathToUtf8(record), "7"};
  ServiceProbe probe(name);
  InstallService(definition, {});
  ASSERT_TRUE(probe.Start());
  ASSERT_TRUE(probe.Reaches(SERVICE_RUNNING));
  const ProcessId process = static_cast<ProcessId>(probe.Status().dwProcessId);
  ASSERT_TRUE(SendServiceControl(process, ServiceControl::kStop));

  // While Stop runs: pending, with a wait hint, and the checkpoint rises between reports.
  ASSERT_TRUE(Eventually([&] { return test::ReadFileLines(record).size() >= 2; }));
  const SERVICE_STATUS_PROCESS first = probe.Status();
  EXPECT_EQ(first.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_GT(first.dwWaitHint, 0u);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const SERVICE_STATUS_PROCESS later = probe.Status();
  EXPECT_EQ(later.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_GT(later.dwCheckPoint, first.dwCheckPoint);
  EXPECT_EQ(later.dwControlsAccepted, 0u);

  EXPECT_TRUE(probe.Reaches(SERVICE_STOPPED));
  EXPECT_EQ(probe.Status().dwCheckPoint, 0u);
  EXPECT_THAT(test::ReadFileLines(record), ElementsAre("Start", "Stop", "end stopped"));
}

// The controls as the control handler receives them, without a service manager: under Wine the
// system's shutdown never arrives.
class ListHandlers : public ServiceHandlers {
 public:
  bool Start() override { return Add("Start"); }
  bool Stop() override { return Add("Stop"); }
  bool Pause() override { return Add("Pause"); }
  bool Continue() override { return Add("Continue"); }
  bool ShutDown() override { return Add("ShutDown"); }
  std::vector<std::string> calls;

 private:
  bool Add(const char* call) {
    calls.push_back(call);
    return true;
  }
};

// The request loop without a service manager: the start, then `controls` as the control
// handler receives them, in order. Controls that never stop the service end in an Error
// (the dispatcher's end) instead of a wait.
ServiceRunEnd RunControls(ServiceHandlers& handlers, const ServiceRunOptions& options,
                          const std::vector<unsigned long>& controls) {
  win32::ServiceRun run;
  run.Post(win32::Request::kStart);
  for (const unsigned long control : controls) win32::ControlHandler(control, 0, nullptr, &run);
  run.Post(win32::Request::kDispatcherEnded, ERROR_SERVICE_NOT_ACTIVE);
  return win32::HandleRequests(run, handlers, options);
}

TEST(ServiceControls, EachControlReachesItsHandlerAndTheShutdownEndsWithoutAStop) {
  struct Case {
    std::vector<unsigned long> controls;
    bool system_shutting_down;
    std::vector<std::string> calls;
    ServiceRunEnd end;
  };
  const Case cases[] = {
      {{SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_STOP},
       false,
       {"Start", "Pause", "Continue", "Stop"},
       ServiceRunEnd::kStopped},
      // Stop while paused.
      {{SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_STOP},
       false,
       {"Start", "Pause", "Stop"},
       ServiceRunEnd::kStopped},
      // The system's shutdown: only ShutDown, and what comes after it is not handled.
      {{SERVICE_CONTROL_SHUTDOWN, SERVICE_CONTROL_STOP},
       false,
       {"Start", "ShutDown"},
       ServiceRunEnd::kShutDown},
      // A stop while the system shuts down counts as the shutdown.
      {{SERVICE_CONTROL_STOP}, true, {"Start", "ShutDown"}, ServiceRunEnd::kShutDown},
      // Interrogation and controls the service does not take change nothing.
      {{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_PARAMCHANGE, SERVICE_CONTROL_STOP},
       false,
       {"Start", "Stop"},
       ServiceRunEnd::kStopped},
  };
  for (const Case& c : cases) {
    ListHandlers handlers;
    ServiceRunOptions options;
    options.system_shutting_down = [&c] { return c.system_shutting_down; };
    EXPECT_EQ(RunControls(handlers, options, c.controls), c.end);
    EXPECT_EQ(handlers.calls, c.calls);
  }
}

}  // namespace
}  // namespace quorlan::platform
