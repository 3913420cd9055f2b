// quorlan_recording_service: a small real service program for tests of the service framework.
//
// Command line: --run <record file> [<seconds>]. It runs the service with RunService; each
// handler call appends its name ("Start", "Stop", "Pause", "Continue", "ShutDown") as one line
// to the record file. With <seconds>, Stop takes that long before it returns, as a stop that
// waits for a long pass does. When RunService returns it appends "end stopped" or "end
// shutdown" and exits with 0; when RunService fails it appends "error <message>" and exits with
// 1. Any other command line exits with 2.
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/service_host.h"

namespace {

using quorlan::platform::PathFromUtf8;
using quorlan::platform::PathToUtf8;

class RecordingHandlers : public quorlan::platform::ServiceHandlers {
 public:
  RecordingHandlers(std::filesystem::path record, std::chrono::seconds stop_time)
      : record_(std::move(record)), stop_time_(stop_time) {}
  bool Start() override { return Record("Start"); }
  bool Stop() override {
    const bool recorded = Record("Stop");
    std::this_thread::sleep_for(stop_time_);
    return recorded;
  }
  bool Pause() override { return Record("Pause"); }
  bool Continue() override { return Record("Continue"); }
  bool ShutDown() override { return Record("ShutDown"); }

  bool Record(const std::string& line) {
    std::ofstream out(record_, std::ios::app | std::ios::binary);
    out << line << '\n';
    return static_cast<bool>(out);
  }

 private:
  std::filesystem::path record_;
  std::chrono::seconds stop_time_;
};

int Run(const std::vector<std::string>& args) {
  if ((args.size() != 3 && args.size() != 4) || args[1] != "--run") return 2;
  std::chrono::seconds stop_time{0};
  if (args.size() == 4) {
    try {
      stop_time = std::chrono::seconds(std::stoi(args[3]));
    } catch (const std::exception&) {
      return 2;
    }
  }
  RecordingHandlers handlers(PathFromUtf8(args[2]), stop_time);
  try {
    const quorlan::platform::ServiceRunEnd end =
        quorlan::platform::RunService(handlers, quorlan::platform::ServiceRunOptions{});
    handlers.Record(end == quorlan::platform::ServiceRunEnd::kShutDown ? "end shutdown"
                                                                       : "end stopped");
    return 0;
  } catch (const quorlan::Error& error) {
    handlers.Record(std::string("error ") + error.what());
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
// The arguments as the system passed them, in UTF-16: any character survives.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(PathToUtf8(std::filesystem::path(argv[i])));
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
