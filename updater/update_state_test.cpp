// The updater's state file of a module, written by UpdateModule in-process against the
// stand-in update server, in virtual time: each result, the run of failures carried over,
// and a state that cannot be written.
#include "updater/update_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/run_state.h"
#include "tests/support/fake_clock.h"
#include "tests/support/updater/confined_commands.h"
#include "tests/support/updater/updater_server_fixture.h"
#include "updater/updater.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::hours;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class UpdateStateTest : public test::UpdaterServerFixture {
 protected:
  // One run of "-u <module>"; `state_folder` empty: no state recorded. Returns the standard
  // output.
  std::string Update(const std::string& module, const fs::path& state_folder) {
    std::ostringstream out;
    UpdaterDependencies deps;
    deps.clock = &clock_;
    deps.out = &out;
    deps.err = &err_;
    if (!state_folder.empty()) {
      deps.state_file = [state_folder](const std::string& name) {
        return state_folder / ("QuorlanHollwickUpdater-" + name + ".json");
      };
    }
    TUpdaterCommands::Settings settings;
    settings.service_manager = service_manager_.program();
    deps.commands = std::make_shared<test::ConfinedCommands>(settings, Root());
    RunUpdaterProgram(RootText() + "QuorlanHollwickUpdater.exe", {"-u", module}, std::move(deps));
    return out.str();
  }

  json Document(const std::string& module) const {
    const StateFileRead read =
        ReadStateFile(states_.path() / ("QuorlanHollwickUpdater-" + module + ".json"));
    EXPECT_TRUE(read.state) << read.error;
    return read.state ? *read.state : json();
  }

  std::string At(hours offset) const { return StateTime(t0_ + offset); }

  // The document of a check at t0 + `offset` (no time passes during these checks).
  json Expected(hours offset, const json& installed, const json& offered, const char* result,
                const json& from, const json& to, const json& reason, const json& failing_since,
                const json& last_success_at) const {
    return {{"schema", 1},
            {"program", "QuorlanHollwickUpdater"},
            {"updated_at", At(offset)},
            {"module", "QuorlanCorvel"},
            {"checked_at", At(offset)},
            {"installed_version", installed},
            {"offered_version", offered},
            {"result", result},
            {"updated_from", from},
            {"updated_to", to},
            {"reason", reason},
            {"failing_since", failing_since},
            {"last_success_at", last_success_at}};
  }

  test::FakeClock clock_;
  std::chrono::system_clock::time_point t0_ = clock_.Now();
  std::ostringstream err_;
  test::TempDir states_;
  test::TempDir tools_;
  test::ServiceManagerStandIn service_manager_{tools_.path()};
};

TEST_F(UpdateStateTest, EachCheckIsRecordedAndARunOfFailuresKeepsItsFirstTime) {
  const std::string module = "QuorlanCorvel";
  const fs::path folder = states_.path();
  InstallModule(module, "1.0.0.1");

  Serve({{module, "1.0.0.1"}});
  Update(module, folder);
  EXPECT_EQ(Document(module), Expected(hours(0), "1.0.0.1", "1.0.0.1", "up_to_date", nullptr,
                                       nullptr, nullptr, nullptr, At(hours(0))));

  // The server knows the module no more: two failing checks an hour apart.
  Serve({});
  for (int check = 1; check <= 2; ++check) {
    clock_.Advance(hours(1));
    fs::remove(Log());
    Update(module, folder);
    const std::string reason = "Unexpected response status code: 404";
    EXPECT_THAT(Messages(), Contains(reason));  // as the updater logged it
    EXPECT_EQ(Document(module), Expected(hours(check), "1.0.0.1", nullptr, "failed", nullptr,
                                         nullptr, reason, At(hours(1)), At(hours(0))));
  }

  // A reply that cannot be read ends the run with an error report: its message is the reason.
  clock_.Advance(hours(1));
  Serve({}, json::array({{{"path", test::kCheckPath}, {"body", "[1]"}}}));
  const std::string report = Update(module, folder);
  const json unreadable = Document(module);
  EXPECT_EQ(unreadable["result"], "failed");
  ASSERT_TRUE(unreadable["reason"].is_string()) << unreadable.dump();
  EXPECT_THAT(report, HasSubstr(unreadable["reason"].get<std::string>()));
  EXPECT_EQ(unreadable["failing_since"], At(hours(1)));

  // A newer version is installed: the failures are over.
  clock_.Advance(hours(1));
  MakePackage(module, "1.0.0.2");
  Serve({{module, "1.0.0.2"}});
  Update(module, folder);
  EXPECT_EQ(Document(module), Expected(hours(4), "1.0.0.1", "1.0.0.2", "updated", "1.0.0.1",
                                       "1.0.0.2", nullptr, nullptr, At(hours(4))));
  // One file per module: nothing else was written.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(err_.str(), "");
}

// The state folder is a file: the log and the standard output are those of a run without a
// state, and the error stream says why the state is missing.
TEST_F(UpdateStateTest, AStateThatCannotBeWrittenLeavesLogAndOutputAsTheyWere) {
  const std::string module = "QuorlanCorvel";
  InstallModule(module, "1.0.0.1");
  Serve({});
  const std::string out_without = Update(module, {});
  const std::vector<std::string> log_without = Messages();
  ASSERT_EQ(err_.str(), "");

  fs::remove(Log());
  test::WriteFileBytes(states_.path() / "state", "not a folder");
  EXPECT_EQ(Update(module, states_.path() / "state"), out_without);
  EXPECT_EQ(Messages(), log_without);
  EXPECT_THAT(err_.str(), StartsWith("Could not write the state file \""));
  EXPECT_EQ(test::ReadFileBytes(states_.path() / "state"), "not a folder");
}

}  // namespace
}  // namespace quorlan
