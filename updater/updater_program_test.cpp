// The real QuorlanHollwickUpdater.exe, run from a temporary installation root against the
// stand-in update server over HTTPS (the test CA trusted through SSL_CERT_FILE).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "common/run_state.h"
#include "common/update_leftovers.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/updater/updater_server_fixture.h"
#include "updater/update_state.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class UpdaterProgramTest : public test::UpdaterServerFixture {
 protected:
  void SetUp() override {
    UpdaterServerFixture::SetUp();
    fs::copy_file(QUORLAN_UPDATER_EXE, Updater());
  }

  fs::path Updater() const { return Root() / "QuorlanHollwickUpdater.exe"; }

  // The run's standard output with line ends as "\n" (the console's CR LF on Windows).
  platform::ProcessOutput Run(const std::vector<std::string>& arguments) {
    platform::ProcessOutput result = platform::RunAndCapture(Updater(), arguments);
    result.std_out = test::WithoutCr(result.std_out);
    return result;
  }
};

TEST_F(UpdaterProgramTest, ModuleIsInstalledOverHttpsWithTheTestCa) {
  const std::string module = test::UniqueModuleName("UpdNew");
  InstallModule(module, "1.0.0.1");
  const std::string program =
      MakePackage(module, "1.0.0.2", {test::ZipFile(module + "/scripts/run.ps1", "script")});
  Serve({{module, "1.0.0.2"}});

  const platform::ProcessOutput result = Run({"-u", module});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  EXPECT_THAT(Targets(), ElementsAre(std::string(test::kCheckPath) + "?module=" + module,
                                     "/packages/" + module + ".zip"));
  for (const auto& request : server_->Requests()) EXPECT_TRUE(request.tls);
  EXPECT_EQ(ReadFileBytes(ModuleExe(module)), program);
  EXPECT_EQ(ReadFileBytes(Root() / "modules" / module / "scripts" / "run.ps1"), "script");
  EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
  const auto messages = Messages();
  EXPECT_TRUE(test::InOrder(messages, {"Aktuelle Modulversion: 1.0.0.1", "Neue Version: 1.0.0.2",
                                       "Entpacke...", "Entpackt!"}));
  EXPECT_EQ(messages.back(), "ERROR: The process \"" + module + ".exe\" not found.\r\n");
}

// The program records its check in the module's state file of the data root.
TEST_F(UpdaterProgramTest, TheCheckIsRecordedInTheModulesStateFile) {
  const std::string module = test::UniqueModuleName("UpdState");
  InstallModule(module, "1.0.0.1");
  Serve({{module, "1.0.0.1"}});
  const fs::path state_file = UpdateStateFile(module);
  fs::remove(state_file);

  const platform::ProcessOutput result = Run({"-u", module});
  EXPECT_EQ(result.std_out, "");
  const StateFileRead read = ReadStateFile(state_file);
  fs::remove(state_file);
  ASSERT_TRUE(read.state) << read.error;
  EXPECT_EQ((*read.state)["module"], module);
  EXPECT_EQ((*read.state)["result"], "up_to_date");
  EXPECT_EQ((*read.state)["installed_version"], "1.0.0.1");
  EXPECT_EQ((*read.state)["offered_version"], "1.0.0.1");
}

TEST_F(UpdaterProgramTest, ServerWhoseCaIsNotTrustedIsRefused) {
  const std::string module = test::UniqueModuleName("UpdCa");
  InstallModule(module, "1.0.0.1");
  const auto& ca = test::TestCa();
  test::StandinOptions options;
  options.cert = ca.other_ca_cert;
  options.key = ca.other_ca_key;
  test::StandinServer other(options);
  other.SetRules(nlohmann::json{
      {"rules",
       nlohmann::json::array(
           {{{"body", nlohmann::json{{"DOWNLOAD_URL", other.Url("/p.zip")}, {"VERSION", "9.0.0.0"}}
                          .dump()}}})}}
                     .dump());
  WriteIni("Url=" + other.Url(test::kCheckPath));

  const platform::ProcessOutput result = Run({"-u", module});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.std_out, StartsWith("Exception at "));
  EXPECT_EQ(Messages().back(), "Raise");
  EXPECT_TRUE(other.Requests().empty());  // no request got through the handshake
  EXPECT_FALSE(fs::exists(Package(module)));
}

// Every file below the module's folder (relative, "/" as separator).
std::vector<std::string> ModuleListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = platform::PathToUtf8(fs::relative(entry.path(), folder));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A running module program is replaced with the package's other files, then its process is
// ended. Linux renames the new file over the running one; Windows refuses that, so the
// running file is moved aside and goes once the program has ended. A second update over the
// new program, which runs by then, lands the same way.
TEST_F(UpdaterProgramTest, RunningModuleIsReplacedAndItsProcessEnded) {
  const std::string module = test::UniqueModuleName("UpdExe");
  InstallModule(module, "1.0.0.1");
  test::Sleepers sleepers;
  for (const char* version : {"1.0.0.2", "1.0.0.3"}) {
    SCOPED_TRACE(version);
    const auto running = sleepers.Start(ModuleExe(module));
    ASSERT_TRUE(test::WaitUntil(running, module + ".exe", true));
    const std::string program =
        MakePackage(module, version, {test::ZipFile(module + "/scripts/run.ps1", version)});
    Serve({{module, version}});
    fs::remove(Log());

    const platform::ProcessOutput result = Run({"-u", module});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.std_out, "");
    EXPECT_EQ(ReadFileBytes(ModuleExe(module)), program);
    EXPECT_EQ(ReadFileBytes(Root() / "modules" / module / "scripts" / "run.ps1"), version);
    EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
    const auto messages = Messages();
    EXPECT_TRUE(test::InOrder(
        messages, {"Updater gestartet...", "Starte Modul-Update für " + module,
                   "Neue Version: " + std::string(version), "Entpacke...", "Entpackt!"}));
    EXPECT_EQ(messages.back(),
              StringPrintf("SUCCESS: The process \"%s.exe\" with PID %ld has been terminated.\r\n",
                           module.c_str(), static_cast<long>(running)));
    EXPECT_THAT(messages, Not(Contains("Updater beendet.")));
    EXPECT_TRUE(test::WaitUntil(running, module + ".exe", false));
  }
  // What was moved aside goes at the next clean-up (the service's, at the start of a pass),
  // now that its program has ended.
  CleanUpUpdateLeftovers(Root() / "modules", /*new_content_too=*/false);
  EXPECT_THAT(ModuleListing(Root() / "modules" / module),
              ElementsAre(module + ".exe", "scripts", "scripts/run.ps1"));
}

// A package that fails while the module runs leaves the old program byte for byte, still
// running, with nothing moved aside or half written left beside it, and the package in tmp.
TEST_F(UpdaterProgramTest, BrokenPackageLeavesTheRunningModuleWhole) {
  struct Case {
    const char* module_stem;  // a module of its own per case: image names are machine-wide
    std::function<void(const std::string& module)> make_package;
  };
  const std::vector<Case> cases = {
      // A checksum that fails in the last entry, before anything is put in place.
      {"UpdCrc",
       [&](const std::string& module) {
         MakePackage(
             module, "1.0.0.2",
             {test::ZipFile(module + "/data.txt", "new data long enough to damage").Stored()});
         std::string bytes = ReadFileBytes(packages_.path() / (module + ".zip"));
         const size_t at = bytes.find("new data long enough");
         ASSERT_NE(at, std::string::npos);
         bytes[at + 5] = 'X';
         WriteFileBytes(packages_.path() / (module + ".zip"), bytes);
       }},
      // Every entry is written; a second program cannot be put in place (a folder stands
      // there) after the running one has been replaced or moved aside.
      {"UpdBlocked",
       [&](const std::string& module) {
         fs::create_directories(Root() / "modules" / module / "Helper.exe" / "in-the-way");
         MakePackage(module, "1.0.0.2", {test::ZipFile(module + "/Helper.exe", "helper")});
       }},
  };
  test::Sleepers sleepers;
  for (const Case& c : cases) {
    const std::string module = test::UniqueModuleName(c.module_stem);
    SCOPED_TRACE(module);
    InstallModule(module, "1.0.0.1");
    const std::string installed = ReadFileBytes(ModuleExe(module));
    c.make_package(module);
    const std::vector<std::string> listing = ModuleListing(Root() / "modules" / module);
    const auto running = sleepers.Start(ModuleExe(module));
    ASSERT_TRUE(test::WaitUntil(running, module + ".exe", true));
    Serve({{module, "1.0.0.2"}});

    const platform::ProcessOutput result = Run({"-u", module});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.std_out, StartsWith("Exception at "));
    EXPECT_EQ(Messages().back(), "Während des Entpackens trat ein unbehandelter Fehler auf");
    EXPECT_EQ(ReadFileBytes(ModuleExe(module)), installed);
    EXPECT_EQ(ModuleListing(Root() / "modules" / module), listing);
    EXPECT_TRUE(fs::exists(Package(module)));
    EXPECT_TRUE(test::IsRunning(running, module + ".exe"));
  }
}

TEST_F(UpdaterProgramTest, NoNewerVersion) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  MakePackage("QuorlanCorvel", "1.0.1.22");
  Serve({{"QuorlanCorvel", "1.0.1.22"}});
  const platform::ProcessOutput result = Run({"-u", "QuorlanCorvel"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  EXPECT_EQ(Messages().back(), "Keine neue Version zum Download vorhanden");
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(UpdaterProgramTest, UserAndPasswordOfTheUrlsAreUsedButNeverLogged) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  const std::string with_user = "https://admin:s3cr%40t@";
  std::string check_url = CheckUrl();
  check_url.replace(0, std::string("https://").size(), with_user);
  WriteIni("Url=" + check_url);
  std::string download_url = server_->Url("/packages/QuorlanCorvel.zip");
  download_url.replace(0, std::string("https://").size(), "https://dl:t0ken@");
  const nlohmann::json reply = {{"DOWNLOAD_URL", download_url}, {"VERSION", "1.0.1.22"}};
  server_->SetRules(
      nlohmann::json{{"rules", nlohmann::json::array({{{"body", reply.dump()}}})}}.dump());

  const platform::ProcessOutput result = Run({"-u", "QuorlanCorvel"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  // The request carried the credentials ("admin:s3cr@t" in Base64).
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_THAT(server_->Requests()[0].header_lines,
              Contains("Authorization: Basic YWRtaW46czNjckB0"));
  const std::string shown = "https://***@" + CheckUrl().substr(8) + "?module=QuorlanCorvel";
  const auto messages = Messages();
  EXPECT_THAT(messages, Contains("Check-URL: " + shown));
  EXPECT_THAT(messages, Contains("Prüfe URL: " + shown));
  std::string shown_reply = reply.dump();
  shown_reply.replace(shown_reply.find("dl:t0ken"), 8, "***");
  EXPECT_THAT(messages, Contains(shown_reply));
  const std::string log = ReadFileBytes(Log());
  EXPECT_THAT(log, Not(HasSubstr("s3cr")));
  EXPECT_THAT(log, Not(HasSubstr("t0ken")));
}

TEST_F(UpdaterProgramTest, LargeBinaryReplyIsLoggedCutAndEscaped) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  const std::string body = std::string("\x01\x1B[2J\r\n", 7) + std::string(1024 * 1024, 'A');
  server_->SetRules(
      nlohmann::json{{"rules", nlohmann::json::array({{{"body_base64", Base64Encode(body)}}})}}
          .dump());

  const platform::ProcessOutput result = Run({"-u", "QuorlanCorvel"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.std_out, StartsWith("Exception at "));
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "\\x01\\x1B[2J\r\n" + std::string(4096 - 7, 'A') +
                                               " ... (gekürzt, Antwort insgesamt 1048583 Bytes)");
  EXPECT_EQ(messages.back(), "Raise");
}

TEST_F(UpdaterProgramTest, Download404LeavesAnEmptyPackage) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  Serve({{"QuorlanCorvel", "1.0.0.2"}});  // no package in the folder
  const platform::ProcessOutput result = Run({"-u", "QuorlanCorvel"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  const auto messages = Messages();
  EXPECT_TRUE(test::InOrder(
      messages, {"Unexpected response status code: 404", "Konnte Datei nicht herunterladen"}));
  EXPECT_EQ(messages.back(), "Konnte Datei nicht herunterladen");
  EXPECT_EQ(fs::file_size(Package("QuorlanCorvel")), 0u);
}

TEST_F(UpdaterProgramTest, OwnPackageIsOnlyUnpacked) {
  const std::string before = ReadFileBytes(Updater());
  const std::string program = MakePackage("QuorlanHollwickUpdater", "99.0.0.0");
  Serve({{"QuorlanHollwickUpdater", "99.0.0.0"}});
  const platform::ProcessOutput result = Run({"-u", "QuorlanHollwickUpdater"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  EXPECT_EQ(ReadFileBytes(Updater()), before);
  EXPECT_EQ(ReadFileBytes(ModuleExe("QuorlanHollwickUpdater")), program);
  const auto messages = Messages();
  EXPECT_THAT(messages, Contains("Ermittle Version von Datei: " + platform::PathToUtf8(Updater())));
  EXPECT_EQ(messages.back(), "Entpackt!");
}

// A refused name is logged as it was given: the arguments reach the program as UTF-8 text.
TEST_F(UpdaterProgramTest, RefusedModuleNameBeyondAsciiIsLoggedAsGiven) {
  const std::string name =
      "M\xC3\xB6"
      "dul";
  const platform::ProcessOutput result = Run({"-u", name});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT(messages[1], HasSubstr("\"" + name + "\""));
  EXPECT_EQ(messages[2], "Updater beendet.");
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(UpdaterProgramTest, HelpAndReportsOnStandardOutputExitCodeZero) {
  platform::ProcessOutput result = Run({"-h"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "Usage: " + platform::PathToUtf8(Updater()) + " -h\n");

  result = Run({"--update"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.std_out, StartsWith("Exception at "));
  EXPECT_THAT(result.std_out, HasSubstr(":\nOption at position 1 needs an argument : update.\n"));

  InstallModule("QuorlanCorvel", "1.0.1.22");
  Serve({{"QuorlanCorvel", "1.0.1"}});
  result = Run({"-u", "QuorlanCorvel"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.std_out, HasSubstr(":\nList index (3) out of bounds.\n"));

  result = Run({});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.std_out, "");
  EXPECT_EQ(Messages().back(), "Updater beendet.");
}

#ifndef _WIN32
// Linux only: it needs a process namespace (unshare) so that ending every QuorlanHollwick.exe
// touches nothing else, and systemd's tool found on PATH.
// The service's own update, run in a process namespace of its own: the sequence ends every
// process named QuorlanHollwick.exe, and inside the namespace that is only the stand-in
// service started here. The service manager is a stand-in found first on PATH. This test
// waits through the real 15 s of the sequence.
TEST_F(UpdaterProgramTest, ServiceSequenceAgainstStandInServiceManager) {
  const auto unshare = platform::FindProgram("unshare");
  if (!unshare ||
      platform::RunAndCapture(*unshare, {"--pid", "--fork", "--mount-proc", "true"}).exit_code !=
          0) {
    GTEST_SKIP() << "no process namespace available (unshare)";
  }

  const fs::path installed = Root() / "QuorlanHollwick.exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, installed, "1.0.0.1");
  const std::string program = MakePackage("QuorlanHollwick", "1.0.0.2");
  Serve({{"QuorlanHollwick", "1.0.0.2"}});

  test::TempDir tools;
  WriteFileBytes(tools.path() / "systemctl",
                 "#!/bin/sh\n"
                 "echo \"$*\" >> '" +
                     (tools.path() / "calls.txt").string() +
                     "'\n"
                     "if [ \"$1\" = start ]; then\n"
                     "  if cmp -s '" +
                     installed.string() + "' '" + ModuleExe("QuorlanHollwick").string() +
                     "'; then echo 'started: new'; else echo 'started: old'; fi\n"
                     "else echo \"$1 requested\"; fi\n");
  fs::permissions(tools.path() / "systemctl", static_cast<fs::perms>(0755));

  // $1 installation root, $2 folder of the stand-in service manager.
  const std::string script =
      "QUORLAN_TINY_SLEEP_QuorlanHollwick=forever \"$1/QuorlanHollwick.exe\" >/dev/null &\n"
      "service=$!\n"
      "i=0\n"
      "while [ \"$(readlink /proc/$service/exe)\" != \"$1/QuorlanHollwick.exe\" ] && [ $i -lt 1000 "
      "]; do\n"
      "  sleep 0.01; i=$((i+1))\n"
      "done\n"
      "PATH=\"$2:$PATH\" \"$1/QuorlanHollwickUpdater.exe\" -u QuorlanHollwick\n"
      "echo \"updater exit $?\"\n"
      "wait $service\n"
      "echo \"service exit $?\"\n";
  const platform::ProcessOutput result = platform::RunAndCapture(
      *unshare, {"--pid", "--fork", "--mount-proc", "--kill-child", "/bin/sh", "-c", script, "sh",
                 Root().string(), tools.path().string()});
  // The updater wrote nothing, ended with 0, and the service was ended by SIGKILL.
  EXPECT_EQ(result.std_out, "updater exit 0\nservice exit 137\n");
  EXPECT_EQ(ReadFileBytes(installed), program);
  EXPECT_EQ(ReadFileBytes(tools.path() / "calls.txt"),
            "stop --no-block QuorlanHollwick\nstart QuorlanHollwick\n");

  const std::string copy_line = "xcopy /K /H /Y \"" + ModuleExe("QuorlanHollwick").string() +
                                "\" \"" + installed.string() + "\"";
  const auto messages = Messages();
  auto entpackt = std::find(messages.begin(), messages.end(), "Entpackt!");
  ASSERT_NE(entpackt, messages.end());
  EXPECT_THAT(
      std::vector<std::string>(entpackt + 1, messages.end()),
      ElementsAre("Stoppe Dienst", "stop requested\n", "Prozess notfalls killen",
                  "Dienst-Datei in Stammverzeichnis kopieren", copy_line, "Dienst wieder starten",
                  "net start QuorlanHollwick", "started: new\n", "Dienst wieder gestartet"));

  // At least 15 s between the first and the last line of the sequence.
  const std::string text = ReadFileBytes(Log());
  const auto first = test::StampSeconds(text, "Stoppe Dienst");
  const auto last = test::StampSeconds(text, "Dienst wieder gestartet");
  ASSERT_TRUE(first && last);
  EXPECT_GE(*last - *first, 15.0);
}
#endif

}  // namespace
}  // namespace quorlan
