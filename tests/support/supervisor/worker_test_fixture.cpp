// The worker fixture: temporary folders, real module programs, a stand-in updater.
#include "tests/support/supervisor/worker_test_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/programs/tiny_program.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {

namespace {

// Splits without keeping the separators. Empty parts in the middle stay, but a separator at the
// end adds no empty part: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return parts;
}

}  // namespace

// The temporary folder is resolved with canonical because OwnProcesses and IsOwnProcessRunning
// compare paths as they stand, and a symbolic link in them would not match a running program's
// path. Only the folder itself is resolved, as canonical needs a path that exists.
WorkerTest::WorkerTest()
    : root_(std::filesystem::canonical(temp_.path()) / "root"),
      config_ini_(std::filesystem::canonical(temp_.path()) /
                  "data/Quorlan/Hollwick/config/QuorlanHollwick.ini"),
      log_file_(std::filesystem::canonical(temp_.path()) /
                "data/Quorlan/Hollwick/logs/QuorlanHollwick.log"),
      updater_record_(std::filesystem::canonical(temp_.path()) / "updater-runs.txt") {
  std::filesystem::create_directories(root_);
  // Only the log's folder is made; the settings file and its folder are left to the test.
  std::filesystem::create_directories(log_file_.parent_path());
  log_.SetLogType(TLogType::ltFile);
  log_.SetFileName(log_file_.string());
  log_.AppendContent = true;
  log_.DefaultEventType = TEventType::etDebug;
  log_.Identification = "QuorlanHollwick";
  SetEnv(TinySettingFor(kTinyRecordEnv, "QuorlanHollwickUpdater.exe"), updater_record_.string());
  SetEnv(TinySettingFor(kTinyStdoutEnv, "QuorlanHollwickUpdater.exe"), "Updater lief");
  SetEnv(TinySettingFor(kTinyStderrEnv, "QuorlanHollwickUpdater.exe"), "nur auf stderr");
}

WorkerTest::~WorkerTest() {
  // The worker goes first, so that it cannot start another program while the others are being
  // ended. The temporary folder, declared first among the members, is removed last, when its
  // programs no longer run.
  worker_.reset();
  EndOwnProcesses();
  for (const std::string& name : env_set_) ::unsetenv(name.c_str());
}

void WorkerTest::SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
  // A name set twice is listed twice, which does no harm: unsetting a missing variable succeeds.
  env_set_.push_back(name);
}

std::string WorkerTest::UniqueName(const std::string& base) {
  // The counter is shared by all tests of this process, and the process id separates runs side by
  // side: "mod" in process 4711 becomes "mod_4711_1", then "mod_4711_2".
  static int counter = 0;
  return base + "_" + std::to_string(platform::CurrentProcessId()) + "_" +
         std::to_string(++counter);
}

std::string WorkerTest::Root() const { return root_.string() + "/"; }

std::filesystem::path WorkerTest::AddModule(const std::string& name) {
  const std::filesystem::path path = root_ / "modules" / name / (name + ".exe");
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, path, "1.0.0.1");
  SetEnv(TinySettingFor(kTinySleepEnv, name + ".exe"), kTinySleepForever);
  return path;
}

void WorkerTest::InstallUpdaterStandIn(const std::string& version) {
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, root_ / "QuorlanHollwickUpdater.exe", version);
}

std::vector<std::string> WorkerTest::UpdaterRuns() const {
  std::vector<std::string> runs;
  // A record file that does not exist yet reads as empty, so no run is reported.
  for (const std::string& line : SplitText(ReadFileBytes(updater_record_), "\n")) {
    const std::vector<std::string> argv = SplitText(line, "\t");
    std::string run;
    // Starts at 1 to skip the program name: "prog\t/x\ty" becomes "/x y". A run without arguments
    // still adds an empty string, so the number of runs stays right.
    for (std::size_t i = 1; i < argv.size(); ++i) run += (i > 1 ? " " : "") + argv[i];
    runs.push_back(run);
  }
  return runs;
}

TWorkerThread& WorkerTest::PreparedWorker() {
  WorkerSettings settings;
  settings.LocalExeName = root_ / "QuorlanHollwick.exe";
  settings.ConfigIniPath = config_ini_;
  // A second call replaces the worker, so a reference returned earlier is no longer valid.
  worker_ = std::make_unique<TWorkerThread>(log_, clock_, settings);
  worker_->Prepare();
  return *worker_;
}

std::vector<LogLine> WorkerTest::LogLines() const {
  std::vector<LogLine> lines;
  for (const std::string& line : SplitText(ReadFileBytes(log_file_), "\r\n")) {
    LogLine parsed;
    const std::size_t open = line.find(" [");
    // Without " [" the search is skipped and npos is passed on, so one test below covers both a
    // missing opening and a missing closing bracket.
    const std::size_t close = open == std::string::npos ? open : line.find("] ", open);
    if (close == std::string::npos) {
      // A line without a header, such as the continuation of a message with line breaks, becomes
      // an entry of its own with an empty level.
      parsed.message = line;
    } else {
      const std::string header = line.substr(open + 2, close - open - 2);
      // The level is the last word in the brackets: "12:00 [Agent Debug] ready" gives level
      // "Debug" and message "ready". With no blank inside, rfind gives npos, and adding 1 wraps to
      // 0, so the whole header is the level.
      parsed.level = header.substr(header.rfind(' ') + 1);
      parsed.message = line.substr(close + 2);
    }
    lines.push_back(parsed);
  }
  return lines;
}

std::vector<std::string> WorkerTest::LogMessages() const { return LogMessagesFrom(0); }

std::vector<std::string> WorkerTest::LogMessagesFrom(std::size_t first) const {
  std::vector<std::string> messages;
  const std::vector<LogLine> lines = LogLines();
  // Take LogLines().size() before an action and pass it here to get only what the action logged; a
  // count past the end gives an empty list.
  for (std::size_t i = first; i < lines.size(); ++i) messages.push_back(lines[i].message);
  return messages;
}

std::vector<platform::ProcessEntry> WorkerTest::OwnProcesses() const {
  // The closing slash keeps a sibling folder out: without it, "quorlan-test-12" would also match
  // programs in "quorlan-test-123".
  const std::string prefix = std::filesystem::canonical(temp_.path()).string() + "/";
  std::vector<platform::ProcessEntry> own;
  for (const platform::ProcessEntry& entry : platform::ProcessSnapshot()) {
    if (entry.image_path.string().rfind(prefix, 0) == 0) own.push_back(entry);
  }
  return own;
}

bool WorkerTest::IsOwnProcessRunning(const std::filesystem::path& executable) const {
  for (const platform::ProcessEntry& entry : OwnProcesses()) {
    // The paths must be equal as written, so pass one built from root_, such as AddModule returns.
    if (entry.image_path == executable) return true;
  }
  return false;
}

void WorkerTest::EndOwnProcesses() {
  for (const platform::ProcessEntry& entry : OwnProcesses()) platform::TerminateProcess(entry.id);
  // Ending a process takes effect with a delay, so fresh snapshots are taken for up to 500 times
  // 10 ms, about 5 seconds, of real time.
  for (int i = 0; i < 500 && !OwnProcesses().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool WorkerTest::WaitUntilGone(const std::filesystem::path& executable) {
  for (int i = 0; i < 1000; ++i) {
    if (!IsOwnProcessRunning(executable)) return true;
    // Real processes do not follow the fake clock, so this sleeps in real time, about 10 seconds
    // at most before giving false.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quorlan::test
