// What the updater's tests against the stand-in update server share: a temporary
// installation root, a folder of packages served over HTTPS, module programs of any version.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/layout.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/programs/tiny_program.h"
#include "tests/standins/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updater/updater_test_support.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {

inline constexpr char kCheckPath[] = "/app/hollwick/checkversion.php";

// A name of its own for this test process, for module programs that tests start: image
// names are machine-wide.
inline std::string UniqueModuleName(const char* stem) {
  return stem + std::to_string(platform::CurrentProcessId());
}

class UpdaterServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // The programs' data root (their state files) in the test's folders; Windows names the
    // folder itself.
    data_environment_.Set("PROGRAMDATA", platform::PathToUtf8(program_data_.path()));
#endif
    TestCa();
    server_ = std::make_unique<StandinServer>();
    WriteIni("Url=" + CheckUrl());
  }

  std::filesystem::path Root() const { return root_.path(); }
  // The installation root as the updater writes it: UTF-8 text ending with the separator.
  std::string RootText() const { return platform::PathToUtf8(root_.path()) + kPathDelim; }
  // A path below the root as the updater writes it ("modules/M/M.exe" with this system's
  // separator).
  std::string RootText(const std::string& relative) const {
    std::string text = RootText() + relative;
    std::replace(text.begin() + static_cast<std::ptrdiff_t>(RootText().size()), text.end(), '/',
                 kPathDelim);
    return text;
  }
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
        {"static",
         nlohmann::json::array({nlohmann::json{{"prefix", "/packages/"},
                                               {"dir", platform::PathToUtf8(packages_.path())}}})}};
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
  TempDir program_data_;
  ScopedEnvironment data_environment_;
};

}  // namespace quorlan::test
