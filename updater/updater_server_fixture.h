// What the updater's tests against the stand-in update server share: a temporary
// installation root, a folder of packages served over HTTPS, module programs of any version.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/standins/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"
#include "updater/updater_test_support.h"

namespace quorlan::test {

inline constexpr char kCheckPath[] = "/app/hollwick/checkversion.php";

// Copies of the tiny program that sleep until ended; whatever is left is ended by id.
class Sleepers {
 public:
  ~Sleepers() {
    for (auto id : ids_) platform::TerminateProcess(id);
  }
  platform::ProcessId Start(const std::filesystem::path& executable) {
    const std::string setting = TinySettingFor(kTinySleepEnv, executable.filename().string());
    ::setenv(setting.c_str(), kTinySleepForever, 1);
    const platform::ProcessId id = platform::StartDetached(executable, {});
    ::unsetenv(setting.c_str());
    ids_.push_back(id);
    return id;
  }

 private:
  std::vector<platform::ProcessId> ids_;
};

// Whether a process with this id and image name shows in the snapshot.
inline bool IsRunning(platform::ProcessId id, const std::string& image_name) {
  const auto ids = platform::FindProcessesByImageName(image_name);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Polls (bounded) until the process shows as running (`running`) or as gone.
inline bool WaitUntil(platform::ProcessId id, const std::string& image_name, bool running) {
  for (int i = 0; i < 1000; ++i) {
    if (IsRunning(id, image_name) == running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A name of its own for this test process, for module programs that tests start: image
// names are machine-wide.
inline std::string UniqueModuleName(const char* stem) {
  return stem + std::to_string(platform::CurrentProcessId());
}

class UpdaterServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestCa();
    server_ = std::make_unique<StandinServer>();
    WriteIni("Url=" + CheckUrl());
  }

  std::filesystem::path Root() const { return root_.path(); }
  std::string RootText() const { return root_.path().string() + "/"; }
  std::string CheckUrl() const { return server_->Url(kCheckPath); }
  std::filesystem::path Log() const { return Root() / "QuorlanHollwickUpdater.log"; }
  std::filesystem::path Package(const std::string& module) const {
    return Root() / "tmp" / (module + ".zip");
  }
  std::filesystem::path ModuleExe(const std::string& module) const {
    return Root() / "modules" / module / (module + ".exe");
  }

  // The [Updater] section of the installation-root QuorlanHollwick.ini, as lines.
  void WriteIni(const std::string& updater_lines) {
    WriteFileBytes(Root() / "QuorlanHollwick.ini", "[Updater]\r\n" + updater_lines + "\r\n");
  }

  // The server offers these versions (module -> version) with packages from packages_;
  // `rules` come first.
  void Serve(const std::map<std::string, std::string>& versions,
             const nlohmann::json& rules = nlohmann::json::array()) {
    nlohmann::json all = {
        {"rules", rules},
        {"versions",
         {{"path", kCheckPath}, {"download_prefix", "/packages/"}, {"modules", versions}}},
        {"static", nlohmann::json::array({nlohmann::json{{"prefix", "/packages/"},
                                                         {"dir", packages_.path().string()}}})}};
    server_->SetRules(all.dump());
  }

  // A package for `module` holding <module>/<module>.exe: a copy of the tiny program with
  // `version`, plus `extra` entries. Returns the program's bytes.
  std::string MakePackage(const std::string& module, const std::string& version,
                          std::vector<ZipSpec> extra = {}) {
    const std::filesystem::path program = packages_.path() / "build" / (module + ".exe");
    MakeVersionedCopy(QUORLAN_TINY_PROGRAM, program, version);
    std::vector<ZipSpec> entries = {ZipFolder(module + "/"),
                                    ZipFileFrom(module + "/" + module + ".exe", program)};
    entries.insert(entries.end(), extra.begin(), extra.end());
    WriteZip(packages_.path() / (module + ".zip"), entries);
    return ReadFileBytes(program);
  }

  void InstallModule(const std::string& module, const std::string& version) {
    MakeVersionedCopy(QUORLAN_TINY_PROGRAM, ModuleExe(module), version);
  }

  std::vector<std::string> Messages() const { return LogMessages(Log()); }

  // Targets of the requests the server received, in order.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& r : server_->Requests()) targets.push_back(r.target);
    return targets;
  }

  TempDir root_;
  TempDir packages_;
  std::unique_ptr<StandinServer> server_;
};

}  // namespace quorlan::test
