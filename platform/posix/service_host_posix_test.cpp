// The systemd service framework: the registered command line, control signals, sd_notify,
// and the shutdown check (what both systems refuse: service_host_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "platform/service_host.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

using ::testing::ElementsAre;

// Exercises the service framework inside the test process: RunService runs on a second thread with
// handlers that record their calls, while the test thread sends the process real signals and reads
// the state lines from a datagram socket. Waiting on the number of recorded calls keeps the two
// threads in step. The remaining tests compare generated command line and unit file text, or put a
// small shell script in the place of systemctl.
struct CommandLineCase {
  const char* program;
  const char* expected;
};

class ServiceCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Percent and dollar signs are doubled without causing quotes, so /opt/100%/$HOME becomes
// /opt/100%%/$$HOME, whereas a blank, a quote character or a backslash puts the whole word in
// double quotes. The plain --run must stay unquoted next to a quoted program, as each word is
// treated on its own.
TEST_P(ServiceCommandLineTest, QuotesBlanksAndEscapesTheServiceManagersSyntax) {
  ServiceDefinition definition;
  definition.program = GetParam().program;
  definition.arguments = {"--run"};
  EXPECT_EQ(ServiceCommandLine(definition), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceCommandLineTest,
    ::testing::Values(CommandLineCase{"/opt/quorlan/QuorlanHollwick.exe",
                                      "/opt/quorlan/QuorlanHollwick.exe --run"},
                      CommandLineCase{"/opt/Quorlan Client/QuorlanHollwick.exe",
                                      "\"/opt/Quorlan Client/QuorlanHollwick.exe\" --run"},
                      CommandLineCase{"/opt/100%/$HOME/QuorlanHollwick.exe",
                                      "/opt/100%%/$$HOME/QuorlanHollwick.exe --run"},
                      CommandLineCase{"/opt/a\"b\\c/x'y.exe",
                                      "\"/opt/a\\\"b\\\\c/x'y.exe\" --run"}));

// The unit file opens with where the admin names a proxy; where else it can be named comes
// from the program that owns that setting.
TEST(ServiceUnitText, OpensWithWhereTheAdminNamesAProxy) {
  ServiceDefinition definition;
  definition.name = "Svc";
  definition.program = "/opt/svc/svc.exe";
  const std::string systemd_way =
      "# A proxy for updates and uploads: \"systemctl edit Svc.service\", then\n"
      "#   [Service]\n"
      "#   Environment=https_proxy=http://proxy.example:3128 no_proxy=localhost,.corp.example\n";
  // With start position 0, rfind can only match at the very beginning, so a result of 0 means
  // "starts with". Including [Unit] in the prefix also proves that no line about another setting
  // appears while that field is empty.
  EXPECT_EQ(ServiceUnitText(definition).rfind(systemd_way + "[Unit]\n", 0), 0u);
  definition.proxy_setting_elsewhere = "Proxy= in the settings file";
  EXPECT_EQ(ServiceUnitText(definition)
                .rfind(systemd_way + "# (or Proxy= in the settings file).\n[Unit]\n", 0),
            0u);
}

// Handlers that record what was called.
class RecordingHandlers : public ServiceHandlers {
 public:
  bool Start() override { return Record("Start"); }
  bool Stop() override { return Record("Stop"); }
  bool Pause() override { return Record("Pause"); }
  bool Continue() override { return Record("Continue"); }
  bool ShutDown() override { return Record("ShutDown"); }
  // Returns a copy made under the lock, because the service thread may append while the test
  // thread is polling.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t Count() { return Calls().size(); }

 private:
  bool Record(const char* name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    return true;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Gives up after 5000 sleeps of one millisecond without reporting anything; a call that never came
// shows in the assertions that follow.
void WaitForCount(RecordingHandlers& handlers, std::size_t count) {
  for (int i = 0; i < 5000 && handlers.Count() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A datagram socket standing in for the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the size less one keep the path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A state line that never arrives ends the receive after five seconds instead of hanging the
    // test.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }
  // Each call takes one whole datagram, so two state lines never run together; a timeout or error
  // gives an empty string.
  std::string Receive() {
    char buffer[256];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_ = -1;
};

TEST(RunService, DispatchesSignalsToTheHandlersAndTellsTheServiceManager) {
  test::TempDir temp;
  NotifySocket notify(temp.path() / "notify");
  RecordingHandlers handlers;
  ServiceRunOptions options;
  // NotifySocket sets NOTIFY_SOCKET, which counts as running under systemd; without this hook the
  // stop would ask the machine's real systemctl.
  options.system_shutting_down = [] { return false; };
  // Starts as the opposite of the expected result, so the check proves that RunService's value
  // arrived.
  ServiceRunEnd end = ServiceRunEnd::kShutDown;
  std::thread service([&] { end = RunService(handlers, options); });

  // RunService installs its signal handlers before it calls Start, so once Start is recorded a
  // signal no longer ends the test process.
  WaitForCount(handlers, 1);
  EXPECT_EQ(notify.Receive(), "READY=1");
  ASSERT_TRUE(SendServiceControl(CurrentProcessId(), ServiceControl::kPause));
  // Waiting for each call before the next signal fixes the order; different signals pending
  // together need not be delivered in the order sent.
  WaitForCount(handlers, 2);
  ASSERT_TRUE(SendServiceControl(CurrentProcessId(), ServiceControl::kContinue));
  WaitForCount(handlers, 3);
  ASSERT_TRUE(SendServiceControl(CurrentProcessId(), ServiceControl::kStop));
  service.join();

  EXPECT_EQ(end, ServiceRunEnd::kStopped);
  EXPECT_THAT(handlers.Calls(), ElementsAre("Start", "Pause", "Continue", "Stop"));
  EXPECT_EQ(notify.Receive(), "STOPPING=1");
}

TEST(RunService, AStopDuringTheSystemsShutdownIsDispatchedAsShutDown) {
  RecordingHandlers handlers;
  ServiceRunOptions options;
  options.system_shutting_down = [] { return true; };
  ServiceRunEnd end = ServiceRunEnd::kStopped;
  std::thread service([&] { end = RunService(handlers, options); });
  // SIGINT takes the same path as SIGTERM; the hook's answer alone turns the stop into ShutDown.
  WaitForCount(handlers, 1);
  ::kill(::getpid(), SIGINT);
  service.join();
  EXPECT_EQ(end, ServiceRunEnd::kShutDown);
  EXPECT_THAT(handlers.Calls(), ElementsAre("Start", "ShutDown"));
}

TEST(SystemIsShuttingDown, AsksSystemctlForTheSystemState) {
  test::TempDir temp;
  const std::filesystem::path systemctl = temp.path() / "systemctl";
  for (const auto& [state, expected] : std::vector<std::pair<std::string, bool>>{
           {"stopping", true}, {"running", false}, {"degraded", false}, {"offline", false}}) {
    // The script prints a state only for is-system-running; any other first argument exits with no
    // output, which would fail the "stopping" case.
    test::WriteFileBytes(
        systemctl, "#!/bin/sh\n[ \"$1\" = is-system-running ] || exit 2\necho " + state + "\n");
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
    EXPECT_EQ(SystemIsShuttingDown(systemctl), expected) << state;
  }
  // The given path is used unchecked, so the start itself fails, and that error counts as not
  // shutting down.
  EXPECT_FALSE(SystemIsShuttingDown(temp.path() / "missing"));
}

}  // namespace
}  // namespace quorlan::platform
