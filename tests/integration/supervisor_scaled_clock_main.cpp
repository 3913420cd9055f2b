// QuorlanHollwick for the integration tests: the service program with a clock that runs
// 100 times faster than the real one (sleeps are 100 times shorter, time moves 100 times
// faster), so whole passes and schedules can be watched without waiting through them.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/console.h"
#include "platform/path_text.h"
#include "supervisor/daemon.h"

namespace {

constexpr int kSpeedup = 100;

class ScaledClock final : public quorlan::Clock {
 public:
  std::chrono::system_clock::time_point Now() override {
    const auto elapsed = std::chrono::steady_clock::now() - steady_start_;
    return wall_start_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed * kSpeedup);
  }
  void Sleep(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) /
                                kSpeedup);
  }

 private:
  std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steady_start_ = std::chrono::steady_clock::now();
};

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  quorlan::platform::ShowErrorsInParentConsole();
  const std::vector<std::string> arguments = quorlan::platform::ArgumentsAsUtf8(argc, argv, 1);
#else
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
  static ScaledClock clock;
  quorlan::ServiceProgramOptions options;
  options.clock = &clock;
  return quorlan::RunServiceProgram(arguments, options);
}
