// A worker in a temporary installation root and data root, in virtual time, with real
// module programs and a stand-in updater; every process it starts is ended by id.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "supervisor/worker_thread.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace quorlan::test {

struct LogLine {
  std::string level;
  std::string message;
};

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest();
  ~WorkerTest() override;

  // A name unique to this test run, safe as a module name: base + "_" + process id + number.
  std::string UniqueName(const std::string& base);
  // The installation root with a trailing separator.
  std::string Root() const;
  // Copies the tiny program to modules/<name>/<name>.exe; it runs until it is ended.
  std::filesystem::path AddModule(const std::string& name);
  // A stand-in QuorlanHollwickUpdater.exe in the installation root that records its
  // arguments and prints "Updater lief" (and a line on standard error).
  void InstallUpdaterStandIn(const std::string& version = "1.0.0.1");
  // Each recorded updater run: its arguments after the program name, joined by blanks.
  std::vector<std::string> UpdaterRuns() const;

  // Creates the worker and runs its preparation.
  TWorkerThread& PreparedWorker();
  std::vector<LogLine> LogLines() const;
  std::vector<std::string> LogMessages() const;
  // Messages logged since the given count of lines.
  std::vector<std::string> LogMessagesFrom(std::size_t first) const;

  // Processes whose executable lies in this test's temporary folder.
  std::vector<platform::ProcessEntry> OwnProcesses() const;
  bool IsOwnProcessRunning(const std::filesystem::path& executable) const;
  // Ends every process whose executable lies in this test's temporary folder, by id.
  void EndOwnProcesses();
  // Waits (a bounded while) until no own process runs the executable.
  bool WaitUntilGone(const std::filesystem::path& executable);

  TempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path config_ini_;
  std::filesystem::path log_file_;
  std::filesystem::path updater_record_;
  TEventLog log_;
  FakeClock clock_;
  std::unique_ptr<TWorkerThread> worker_;
  std::vector<std::string> env_set_;

  // Sets an environment variable for the programs this test starts; removed at the end.
  void SetEnv(const std::string& name, const std::string& value);
};

}  // namespace quorlan::test
