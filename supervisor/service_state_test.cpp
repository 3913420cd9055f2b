// The service's state file: the 24-hour window of module starts, what a restarted service
// takes over, and a state that cannot be written.
#include "supervisor/service_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/run_state.h"
#include "tests/support/supervisor/worker_test_fixture.h"

namespace quorlan::test {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using ::testing::HasSubstr;

nlohmann::json Document(const std::filesystem::path& file) {
  const StateFileRead read = ReadStateFile(file);
  EXPECT_TRUE(read.state) << read.error;
  return read.state ? *read.state : nlohmann::json();
}

// The pids of a module's starts in the document, oldest first.
std::vector<long> Pids(const nlohmann::json& document, const std::string& module) {
  std::vector<long> pids;
  if (!document["modules"].contains(module)) return pids;
  for (const nlohmann::json& start : document["modules"][module]["starts"]) {
    pids.push_back(start["pid"].get<long>());
  }
  return pids;
}

class ServiceStateTest : public ::testing::Test {
 protected:
  TempDir temp_;
  FakeClock clock_;
  std::filesystem::path file_ = temp_.path() / "data/state/QuorlanHollwick.json";
  std::ostringstream err_;
};

TEST_F(ServiceStateTest, StartsOfTheLastDayAreKeptAndARestartedServiceTakesThemOver) {
  const auto t0 = clock_.Now();
  {
    ServiceState state(file_, clock_, err_, std::nullopt);
    state.Started();
    state.ModuleStarted("A", 11);
    state.ModuleStarted("B", 21);
    clock_.Advance(hours(24));
    state.ModuleStarted("A", 12);
    // Exactly a day old: still within the window.
    EXPECT_EQ(Pids(Document(file_), "A"), (std::vector<long>{11, 12}));
    EXPECT_EQ(Pids(Document(file_), "B"), (std::vector<long>{21}));

    clock_.Advance(seconds(1));
    state.PassStarted();
    const nlohmann::json document = Document(file_);
    EXPECT_EQ(Pids(document, "A"), (std::vector<long>{12}));
    // A module without a start in the window is left out.
    EXPECT_FALSE(document["modules"].contains("B")) << document.dump();
    EXPECT_EQ(document["version"], nullptr);
    state.EndedByService(12);
    state.Stopped();
  }

  // The next run of the service: its own start, pass figures and stop cleared; the module's
  // start (and how it ended) taken over.
  clock_.Advance(seconds(10));
  ServiceState restarted(file_, clock_, err_, "2.0.0.1");
  restarted.Started();
  const auto at = [&](auto offset) { return StateTime(t0 + offset); };
  EXPECT_EQ(
      Document(file_),
      (nlohmann::json{{"schema", 1},
                      {"program", "QuorlanHollwick"},
                      {"updated_at", at(hours(24) + seconds(11))},
                      {"version", "2.0.0.1"},
                      {"pid", platform::CurrentProcessId()},
                      {"started_at", at(hours(24) + seconds(11))},
                      {"stopped_at", nullptr},
                      {"pass", {{"count", 0}, {"started_at", nullptr}, {"ended_at", nullptr}}},
                      {"modules",
                       {{"A",
                         {{"starts",
                           {{{"at", at(hours(24))},
                             {"pid", 12},
                             {"ended_at", at(hours(24) + seconds(1))},
                             {"exit_code", nullptr},
                             {"ended_by_service", true}}}}}}}}}));
  EXPECT_EQ(err_.str(), "");
}

// A previous document with more starts than kept (written by a service that ran for a day
// with a module that kept ending): the restarted service keeps the latest ones.
TEST_F(ServiceStateTest, AModuleKeepsItsLatestStartsUpToTheLimit) {
  const long total = static_cast<long>(ServiceState::kMaxStarts) + 2;
  nlohmann::json starts = nlohmann::json::array();
  for (long pid = 1; pid <= total; ++pid) {
    starts.push_back({{"at", StateTime(clock_.Now() + seconds(pid))},
                      {"pid", pid},
                      {"ended_at", nullptr},
                      {"exit_code", nullptr},
                      {"ended_by_service", false}});
  }
  WriteStateFile(file_, {{"schema", 1}, {"modules", {{"A", {{"starts", starts}}}}}});
  clock_.Advance(seconds(total + 1));
  ServiceState state(file_, clock_, err_, "1.0.0.1");
  state.Started();
  const std::vector<long> pids = Pids(Document(file_), "A");
  ASSERT_EQ(pids.size(), ServiceState::kMaxStarts);
  EXPECT_EQ(pids.front(), 3);
  EXPECT_EQ(pids.back(), total);
}

// The state folder is a file: the worker does all it did without a state, its log holds
// the same lines, and the error stream says once why the state is missing.
TEST_F(WorkerTest, AStateThatCannotBeWrittenLeavesTheWorkAndTheLogAsTheyWere) {
  const std::string name = UniqueName("Mod");
  const std::filesystem::path exe = AddModule(name);
  WriteFileBytes(config_ini_, "[Modules]\r\n" + name + "=1\r\n");
  InstallUpdaterStandIn();
  const auto run = [&](ServiceState* state) {
    const std::size_t before = LogLines().size();
    WorkerSettings settings{root_ / "QuorlanHollwick.exe", config_ini_};
    settings.state = state;
    worker_ = std::make_unique<TWorkerThread>(log_, clock_, settings);
    worker_->Prepare();
    worker_->RunPass();
    EXPECT_TRUE(IsOwnProcessRunning(exe));
    worker_->RunPass();
    worker_->CleanUp();
    EXPECT_TRUE(WaitUntilGone(exe));
    worker_.reset();
    return LogMessagesFrom(before);
  };
  const std::vector<std::string> without_state = run(nullptr);

  WriteFileBytes(temp_.path() / "state", "not a folder");
  std::ostringstream err;
  ServiceState state(temp_.path() / "state/QuorlanHollwick.json", clock_, err, "1.0.0.1");
  state.Started();
  EXPECT_EQ(run(&state), without_state);
  const std::string told = "Could not write the state file \"" +
                           (temp_.path() / "state/QuorlanHollwick.json").string() + "\": ";
  EXPECT_THAT(err.str(), testing::StartsWith(told));
  EXPECT_EQ(err.str().find(told, 1), std::string::npos) << err.str();
  EXPECT_EQ(ReadFileBytes(temp_.path() / "state"), "not a folder");
}

}  // namespace
}  // namespace quorlan::test
