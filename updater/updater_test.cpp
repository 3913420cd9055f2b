// UpdateModule in-process against the stand-in update server over HTTPS, with a virtual
// clock and a stand-in service manager: the version request, the reply cases, download,
// unpacking and the commands that put a package into effect.
#include "updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/text.h"
#include "platform/path_text.h"
#include "platform/service_control.h"
#include "tests/support/fake_clock.h"
#include "tests/support/updater/confined_commands.h"
#include "tests/support/updater/updater_server_fixture.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the updater program inside the test process and judges it by what it leaves behind: log
// lines, requests at the server, files below the root and the text it printed. A test first sets
// up installed files, packages and server rules, then calls Update(), then reads Messages(),
// Targets() or the files. The log and the server's request list carry over between runs in one
// test, so tests that loop remove the log first and compare request counts with an earlier value.
// Bounds, clock and process listing are members that a test changes before the run.
class UpdaterTest : public test::UpdaterServerFixture {
 protected:
  // Builds new dependencies for the run from the members as they stand now, so a changed timeout
  // or list_failure_ counts from the next call on. Returns the text the program wrote to its
  // output stream.
  std::string Run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    UpdaterDependencies deps;
    deps.clock = &clock_;
    deps.out = &out;
    deps.http = http_;
    deps.version_request_timeout = version_request_timeout_;
    TUpdaterCommands::Settings settings;
    settings.service_manager = service_manager_.program();
    // Image names are machine-wide: only processes below the root are ended.
    deps.commands = std::make_shared<test::ConfinedCommands>(settings, Root(), list_failure_);
    // The result is expected to be 0 on failing runs too. A test therefore tells an error by the
    // returned text, which then starts with "Exception at ", and by the last log lines.
    EXPECT_EQ(
        RunUpdaterProgram(RootText() + "QuorlanHollwickUpdater.exe", arguments, std::move(deps)),
        0);
    return out.str();
  }

  std::string Update(const std::string& module) { return Run({"-u", module}); }

  // The messages after "Prüfe URL: …".
  std::vector<std::string> AfterRequest() const {
    // rfind with position 0 matches at the start of the message alone, so this is a prefix test.
    // The first matching line counts, which is why the log has to hold a single run.
    const auto messages = Messages();
    auto it = std::find_if(messages.begin(), messages.end(),
                           [](const std::string& m) { return m.rfind("Prüfe URL: ", 0) == 0; });
    // EXPECT records the failure but goes on, so the next statement still has to handle the end
    // iterator; it + 1 would step past the end there.
    EXPECT_NE(it, messages.end());
    return it == messages.end() ? std::vector<std::string>{}
                                : std::vector<std::string>(it + 1, messages.end());
  }

  // The download URL is fixed to the QuorlanCorvel package on server_, also when the body is
  // handed out by another server.
  std::string VersionBody(const std::string& version) const {
    return json{{"DOWNLOAD_URL", server_->Url("/packages/QuorlanCorvel.zip")}, {"VERSION", version}}
        .dump();
  }

  // Waits of the updater go to this clock and are recorded there instead of taking real time. The
  // dependencies hold a plain pointer to it, so it has to outlive the run.
  test::FakeClock clock_;
  // Set: the commands cannot list the processes, for this reason.
  std::optional<std::string> list_failure_;
  // Starts from the updater's own options, so a test that shortens one bound leaves the others as
  // they are.
  HttpOptions http_ = UpdaterHttpOptions();
  // Taken from a default-constructed UpdaterDependencies, so tests that leave it alone run with
  // the default bound.
  std::chrono::milliseconds version_request_timeout_ =
      UpdaterDependencies().version_request_timeout;
  test::TempDir tools_;
  // Initialised from tools_.path(), and members are built in the order of their declaration:
  // tools_ has to stay above this line.
  test::ServiceManagerStandIn service_manager_{tools_.path()};
};

// Equal versions end the run after the version request, which leaves one request and a short log
// that can be compared in full.
TEST_F(UpdaterTest, VersionRequestOnTheWireAndItsLogLines) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  Serve({{"QuorlanCorvel", "1.0.1.22"}});
  EXPECT_EQ(Update("QuorlanCorvel"), "");

  const auto requests = server_->Requests();
  // ASSERT, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].tls);
  // Compares the whole request head byte by byte. A further header, another order or other line
  // ends would fail here.
  EXPECT_EQ(requests[0].head,
            "GET /app/hollwick/checkversion.php?module=QuorlanCorvel HTTP/1.1\r\n"
            "Host: " +
                server_->host() + ":" + std::to_string(server_->port()) +
                "\r\n"
                "Connection: close\r\n\r\n");
  EXPECT_EQ(requests[0].body, "");

  const std::string url = CheckUrl() + "?module=QuorlanCorvel";
  // As the stand-in writes it.
  const std::string body = "{\"DOWNLOAD_URL\": \"" + server_->Url("/packages/QuorlanCorvel.zip") +
                           "\", \"VERSION\": \"1.0.1.22\"}";
  // ElementsAre wants exactly these messages in this order, so a log line added to or dropped from
  // this path has to be changed here as well.
  EXPECT_THAT(
      Messages(),
      ElementsAre(
          "Updater gestartet...", "Starte Modul-Update für QuorlanCorvel", "Check-URL: " + url,
          "Ermittle Version von Datei: " + RootText("modules/QuorlanCorvel/QuorlanCorvel.exe"),
          "Aktuelle Modulversion: 1.0.1.22", "Prüfe URL: " + url, body, "Alte Version: 1.0.1.22",
          "Neue Version: 1.0.1.22", "Keine neue Version zum Download vorhanden"));
}

// One row of the comparison table: the installed version, the version the server offers and how
// the run has to end.
struct VersionCase {
  const char* name;
  std::optional<std::string> local;  // nullopt: no executable; "": no "FileVersion" entry
  std::string server;
  // kNotNewer: no download. kInstalled: the package was fetched and unpacked. kError: the
  // comparison itself raised, before any download.
  enum { kNotNewer, kInstalled, kError } outcome;
  // The expected exception text without its closing full stop, which the test adds. It is read for
  // kError rows alone.
  std::string error;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionCaseTest : public UpdaterTest, public ::testing::WithParamInterface<VersionCase> {};

// Runs the same steps for each row; what differs is the way the local file is set up and the
// checks for the outcome.
TEST_P(VersionCaseTest, DecidesAsTheComparisonSays) {
  const VersionCase& c = GetParam();
  const std::string module = "QuorlanCorvel";
  // Has to come before the plain branch: an empty string here means a file without the entry, not
  // a version to write. A nullopt takes neither branch and leaves the executable missing.
  if (c.local && c.local->empty()) {
    test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, ModuleExe(module), "", "1.0.0.0");
  } else if (c.local) {
    InstallModule(module, *c.local);
  }
  const std::string program = MakePackage(module, "7.7.7.7");
  Serve({{module, c.server}});

  const std::string out = Update(module);
  const auto messages = Messages();
  EXPECT_THAT(messages, testing::Contains("Aktuelle Modulversion: " +
                                          (c.local ? *c.local : std::string("0.0.0.0"))));
  switch (c.outcome) {
    case VersionCase::kNotNewer:
      EXPECT_EQ(out, "");
      EXPECT_EQ(messages.back(), "Keine neue Version zum Download vorhanden");
      EXPECT_EQ(server_->Requests().size(), 1u);
      break;
    case VersionCase::kInstalled:
      EXPECT_EQ(out, "");
      // Exactly two requests: the version check, then the package.
      EXPECT_THAT(Targets(), ElementsAre(std::string(test::kCheckPath) + "?module=" + module,
                                         "/packages/" + module + ".zip"));
      // The bytes prove that the packaged program took the place of the old one; the package
      // itself is removed from tmp after unpacking.
      EXPECT_EQ(ReadFileBytes(ModuleExe(module)), program);
      EXPECT_FALSE(fs::exists(Package(module)));
      break;
    case VersionCase::kError:
      EXPECT_THAT(out, StartsWith("Exception at "));
      EXPECT_THAT(out, HasSubstr(":\n" + c.error + ".\n"));
      // Both versions are logged before they are compared, so the new version is the last line.
      // The error goes to the output and not to the log.
      EXPECT_EQ(messages.back(), "Neue Version: " + c.server);
      EXPECT_EQ(server_->Requests().size(), 1u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCaseTest,
    ::testing::Values(
        VersionCase{"Equal", "1.0.1.22", "1.0.1.22", VersionCase::kNotNewer, ""},
        VersionCase{"PartsAreNumbers", "1.0.1.9", "1.0.1.10", VersionCase::kInstalled, ""},
        VersionCase{"StopsAtTheDecidingPart", "1.2.0.0", "1.1.9.9", VersionCase::kNotNewer, ""},
        VersionCase{"ExtraServerPartIgnored", "1.0.1.22", "1.0.1.22.5", VersionCase::kNotNewer, ""},
        VersionCase{"FewerServerParts", "1.0.1.22", "1.0.1", VersionCase::kError,
                    "List index (3) out of bounds"},
        VersionCase{"InvalidPart", "1.0.1.22", "1.x.1.22", VersionCase::kError,
                    "\"x\" is an invalid integer"},
        VersionCase{"MissingExecutable", std::nullopt, "0.0.0.1", VersionCase::kInstalled, ""},
        VersionCase{"NoFileVersionIsNeverOlder", "", "9.9.9.9", VersionCase::kNotNewer, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The two special names are matched with their exact case: the lower-case spelling is treated as
// an ordinary module and looked up below modules.
TEST_F(UpdaterTest, ServiceAndUpdaterAreReadInTheRootOtherNamesBelowModules) {
  // None of the three files exists, so each counts as 0.0.0.0. Offering the same version ends the
  // runs without a download.
  Serve({{"QuorlanHollwick", "0.0.0.0"},
         {"QuorlanHollwickUpdater", "0.0.0.0"},
         {"quorlanhollwick", "0.0.0.0"}});
  for (const auto& [module, file] : std::vector<std::pair<std::string, std::string>>{
           {"QuorlanHollwick", RootText() + "QuorlanHollwick.exe"},
           {"QuorlanHollwickUpdater", RootText() + "QuorlanHollwickUpdater.exe"},
           {"quorlanhollwick", RootText("modules/quorlanhollwick/quorlanhollwick.exe")}}) {
    fs::remove(Log());
    EXPECT_EQ(Update(module), "");
    EXPECT_THAT(Messages(), testing::Contains("Ermittle Version von Datei: " + file));
    EXPECT_EQ(Messages().back(), "Keine neue Version zum Download vorhanden");
  }
}

// A bad status does not raise by itself. It is logged and the run goes on with an empty version,
// which has no parts, so reading part 0 raises in the comparison.
TEST_F(UpdaterTest, Status404IsLoggedThenTheEmptyVersionFailsTheComparison) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  Serve({});
  const std::string out = Update("QuorlanCorvel");
  EXPECT_THAT(AfterRequest(), ElementsAre("Unexpected response status code: 404",
                                          "Alte Version: 1.0.1.22", "Neue Version: "));
  EXPECT_THAT(out, HasSubstr(":\nList index (0) out of bounds.\n"));
}

// Replies that arrive with a good status but cannot be used: a missing key, text that is no JSON,
// an array instead of an object, a null or an object as a value. Unlike a 404, these end the run
// before the version lines are logged.
TEST_F(UpdaterTest, UnreadableRepliesLogRaiseAndEndTheRun) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  for (const std::string body :
       {"{}", R"({"DOWNLOAD_URL":"https://127.0.0.1/x.zip"})", R"({"VERSION":"9.0.0.0"})",
        "this is not JSON", "[1]", R"({"DOWNLOAD_URL":null,"VERSION":"9.0.0.0"})",
        R"({"DOWNLOAD_URL":"u","VERSION":{"major":9}})"}) {
    SCOPED_TRACE(body);
    fs::remove(Log());
    const size_t before = server_->Requests().size();
    // Rules come before the version list, so this body answers the check request.
    Serve({}, json::array({{{"path", test::kCheckPath}, {"body", body}}}));
    const std::string out = Update("QuorlanCorvel");
    EXPECT_THAT(AfterRequest(), ElementsAre(body, "Raise"));
    EXPECT_THAT(out, StartsWith("Exception at "));
    // The server keeps its requests over the loop, hence the difference: one more request, and for
    // the body with a missing version no attempt at its download URL.
    EXPECT_EQ(server_->Requests().size(), before + 1);
  }
}

// The line breaks inside the body must not split it: Messages() has to give it back as one
// element, equal to the body that was sent.
TEST_F(UpdaterTest, ReplyBodyIsLoggedAsOneMessageWithItsLineBreaks) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  const std::string body = "{\r\n  \"DOWNLOAD_URL\": \"\",\r\n  \"VERSION\": \"1.0.1.22\"\r\n}";
  Serve({}, json::array({{{"path", test::kCheckPath}, {"body", body}}}));
  EXPECT_EQ(Update("QuorlanCorvel"), "");
  EXPECT_THAT(AfterRequest(), ElementsAre(body, "Alte Version: 1.0.1.22", "Neue Version: 1.0.1.22",
                                          "Keine neue Version zum Download vorhanden"));
}

// A JSON number is taken as its text, 1 as "1", while null and objects are refused. Local 2
// against 1 is decided in the first part, so the missing further parts do not matter.
TEST_F(UpdaterTest, NumbersInTheReplyAreText) {
  InstallModule("QuorlanCorvel", "2");
  Serve({}, json::array(
                {{{"path", test::kCheckPath}, {"body", R"({"DOWNLOAD_URL":"","VERSION":1})"}}}));
  EXPECT_EQ(Update("QuorlanCorvel"), "");
  EXPECT_THAT(Messages(), testing::Contains("Neue Version: 1"));
  EXPECT_EQ(Messages().back(), "Keine neue Version zum Download vorhanden");
}

// Three certificates that must fail: one from another CA, a self-signed one and one for a
// different host. The refusal takes the same path as an unreadable reply, with "Raise" as the last
// message.
TEST_F(UpdaterTest, UntrustedCertificateAndWrongHostAreRefused) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  const auto& ca = test::TestCa();
  for (const auto& [cert, key] :
       std::vector<std::pair<fs::path, fs::path>>{{ca.other_ca_cert, ca.other_ca_key},
                                                  {ca.self_signed_cert, ca.self_signed_key},
                                                  {ca.wrong_host_cert, ca.wrong_host_key}}) {
    SCOPED_TRACE(platform::PathToUtf8(cert));
    test::StandinOptions options;
    options.cert = cert;
    options.key = key;
    test::StandinServer other(options);
    // A rule without a path, and a version far above the installed one: if the connection were
    // accepted, the run would log the reply and go on to a download.
    other.SetRules(json{{"rules", json::array({{{"body", VersionBody("9.0.0.0")}}})}}.dump());
    WriteIni("Url=" + other.Url(test::kCheckPath));
    fs::remove(Log());
    const std::string out = Update("QuorlanCorvel");
    EXPECT_THAT(AfterRequest(), ElementsAre("Raise"));
    EXPECT_THAT(out, StartsWith("Exception at "));
    EXPECT_TRUE(other.Requests().empty());  // no request got through the handshake
  }
}

// Covers a server that goes silent before its reply and one that goes silent within the body. In
// both cases nothing of the reply reaches the log.
TEST_F(UpdaterTest, StalledReplyEndsAtItsBound) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  // Shortened because this wait runs in real time; the virtual clock does not cover the network.
  http_.stall_timeout = std::chrono::milliseconds(1000);
  for (const json& stall : {json{{"stall", "reply"}},
                            json{{"stall", "body"}, {"body", VersionBody("9.0.0.0") + "    "}}}) {
    SCOPED_TRACE(stall.dump());
    fs::remove(Log());
    json rule = stall;
    rule["path"] = test::kCheckPath;
    Serve({}, json::array({rule}));
    const std::string out = Update("QuorlanCorvel");
    EXPECT_THAT(AfterRequest(), ElementsAre("Raise"));
    EXPECT_THAT(out, StartsWith("Exception at "));
  }
}

// A version reply that keeps coming slowly, fast enough for the rate bound, ends at the
// version request's total time; the run ends through its error path and downloads nothing.
TEST_F(UpdaterTest, TricklingVersionReplyEndsAtItsTotalTime) {
  // Pins the default here, since the test replaces it with one second below.
  EXPECT_EQ(UpdaterDependencies().version_request_timeout, std::chrono::minutes(2));
  InstallModule("QuorlanCorvel", "1.0.1.22");
  // The newer package really is on offer, so its absence from the requests is due to the failed
  // version reply.
  MakePackage("QuorlanCorvel", "9.0.0.0");
  version_request_timeout_ = std::chrono::milliseconds(1000);
  // At 4 bytes every 0.1 s the reply comes at about 40 bytes per second. The body has more than 74
  // characters, so it needs over 1.8 s and cannot finish within the 1 s set above.
  Serve({}, json::array({{{"path", test::kCheckPath},
                          {"trickle", {{"bytes", 4}, {"every", 0.1}}},
                          {"body", VersionBody("9.0.0.0")}}}));
  const std::string out = Update("QuorlanCorvel");
  EXPECT_THAT(AfterRequest(), ElementsAre("Raise"));
  EXPECT_THAT(out, StartsWith("Exception at "));
  EXPECT_THAT(out, HasSubstr("The request did not finish within 1 s"));
  // One element: the check request, and no request for the package.
  EXPECT_THAT(Targets(), ElementsAre(HasSubstr(test::kCheckPath)));
  EXPECT_FALSE(fs::exists(Package("QuorlanCorvel")));
}

// The package download has no total time: a download longer than the version request's
// bound completes as long as it keeps above the rate.
TEST_F(UpdaterTest, SlowDownloadIsBoundedByTheRateOnly) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  // The package has to exist before the rule below is built, because the rule is computed from its
  // file size.
  const std::string program = MakePackage("QuorlanCorvel", "1.0.0.2");
  const fs::path package = packages_.path() / "QuorlanCorvel.zip";
  version_request_timeout_ = std::chrono::milliseconds(500);
  // A quarter of the size plus one byte gives four pieces: a package of 1000 bytes goes out as
  // 251, 251, 251 and 247. The three pauses of 0.3 s between them add up to 0.9 s, beyond the 500
  // ms allowed for the version request.
  Serve({{"QuorlanCorvel", "1.0.0.2"}},
        json::array({{{"path", "/packages/QuorlanCorvel.zip"},
                      {"trickle", {{"bytes", fs::file_size(package) / 4 + 1}, {"every", 0.3}}},
                      {"body_file", platform::PathToUtf8(package)}}}));
  EXPECT_EQ(Update("QuorlanCorvel"), "");
  EXPECT_EQ(ReadFileBytes(ModuleExe("QuorlanCorvel")), program);
  EXPECT_FALSE(fs::exists(Package("QuorlanCorvel")));
}

TEST_F(UpdaterTest, RedirectsRelativeAndAbsoluteAreFollowed) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  // The order of the rules matters. The last hop returns to the path of the first, so the rule for
  // its query has to stand before the 301 rule; otherwise the 301 would answer again and the
  // redirects would go round in a loop.
  Serve({{"QuorlanCorvel", "1.0.1.22"}},
        json::array(
            {{{"query", "again=1&module=QuorlanCorvel"}, {"body", VersionBody("1.0.1.22")}},
             {{"path", test::kCheckPath},
              {"status", 301},
              {"redirect", "/moved/check.php?module=QuorlanCorvel"}},
             {{"path", "/moved/check.php"},
              {"status", 307},
              {"redirect", "{base}/app/hollwick/checkversion.php?again=1&module=QuorlanCorvel"}}}));
  EXPECT_EQ(Update("QuorlanCorvel"), "");
  EXPECT_THAT(Targets(),
              ElementsAre(std::string(test::kCheckPath) + "?module=QuorlanCorvel",
                          "/moved/check.php?module=QuorlanCorvel",
                          std::string(test::kCheckPath) + "?again=1&module=QuorlanCorvel"));
  // Holds for every hop: the same two headers and nothing added because of the redirect.
  for (const auto& r : server_->Requests()) {
    EXPECT_EQ(r.header_lines, (std::vector<std::string>{"Host: " + server_->host() + ":" +
                                                            std::to_string(server_->port()),
                                                        "Connection: close"}));
  }
  EXPECT_EQ(Messages().back(), "Keine neue Version zum Download vorhanden");
}

// The limit counts followed redirects, not requests: the first request plus 16 followed ones make
// 17. After that the run behaves as with a 404, logging the message and failing on the empty
// version.
TEST_F(UpdaterTest, RedirectLoopEndsAfterSixteen) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  Serve({}, json::array({{{"path", test::kCheckPath}, {"redirect", "/loop"}},
                         {{"path", "/loop"}, {"redirect", "/loop"}}}));
  const std::string out = Update("QuorlanCorvel");
  EXPECT_THAT(AfterRequest(), ElementsAre("Maximum allowed redirects reached : 16",
                                          "Alte Version: 1.0.1.22", "Neue Version: "));
  EXPECT_EQ(server_->Requests().size(), 17u);
  EXPECT_THAT(out, HasSubstr("List index (0) out of bounds."));
}

// A key that is present but empty is used as it is. The module query is still appended, and the
// resulting address has no protocol, which is logged like a bad status and leads to the empty
// version.
TEST_F(UpdaterTest, EmptyUrlKeyIsAnInvalidProtocol) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  WriteIni("Url=");
  const std::string out = Update("QuorlanCorvel");
  EXPECT_THAT(Messages(), testing::Contains("Check-URL: ?module=QuorlanCorvel"));
  EXPECT_THAT(AfterRequest(),
              ElementsAre("Invalid protocol : \"\"", "Alte Version: 1.0.1.22", "Neue Version: "));
  EXPECT_THAT(out, HasSubstr("List index (0) out of bounds."));
}

TEST_F(UpdaterTest, UrlWithAQueryGetsTheModuleAppendedUnchanged) {
  InstallModule("QuorlanCorvel", "1.0.1.22");
  // Also covers how the key is read: lower-case "url" is found like "Url", and the quotes around
  // the value are removed.
  WriteIni("url=\"" + CheckUrl() + "?channel=beta\"");
  Serve({}, json::array({{{"path", test::kCheckPath}, {"body", VersionBody("1.0.1.22")}}}));
  EXPECT_EQ(Update("QuorlanCorvel"), "");
  // The module part is joined with "?" even though the address already has a query, so the target
  // carries two question marks.
  EXPECT_THAT(Targets(),
              ElementsAre(std::string(test::kCheckPath) + "?channel=beta?module=QuorlanCorvel"));
}

// A running module's file is replaced (Linux renames the new file over it; Windows, which
// refuses that, has the running file moved aside), then the running process is ended.
TEST_F(UpdaterTest, RunningModuleIsUpdatedAndEnded) {
  const std::string module = test::UniqueModuleName("UpdIn");
  InstallModule(module, "1.0.0.1");
  // Declared in the test body so that its destructor ends the program even if an assertion returns
  // early.
  test::Sleepers sleepers;
  const auto running = sleepers.Start(ModuleExe(module));
  // The updater can end the process only if the snapshot shows it, so the run must not start
  // before that.
  ASSERT_TRUE(test::WaitUntil(running, module + ".exe", true));
  // The second file shows that the whole package is unpacked and not just the executable.
  const std::string program =
      MakePackage(module, "1.0.0.2", {test::ZipFile(module + "/notes.txt", "n")});
  Serve({{module, "1.0.0.2"}});

  EXPECT_EQ(Update(module), "");
  EXPECT_EQ(ReadFileBytes(ModuleExe(module)), program);
  EXPECT_EQ(ReadFileBytes(Root() / "modules" / module / "notes.txt"), "n");
  EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
  // The wildcard stands for the reply body. The process id in the last line ties the message to
  // the program started above.
  EXPECT_THAT(AfterRequest(),
              ElementsAre(testing::_, "Alte Version: 1.0.0.1", "Neue Version: 1.0.0.2",
                          "Entpacke...", "Entpackt!",
                          StringPrintf("SUCCESS: The process \"%s.exe\" with PID %ld has been "
                                       "terminated.\r\n",
                                       module.c_str(), static_cast<long>(running))));
  // Polled, since a process may still show in the snapshot for a moment after it was ended.
  EXPECT_TRUE(test::WaitUntil(running, module + ".exe", false));
}

// Finding no process to end is a normal outcome: the text is logged as the last line and the run
// ends without an exception.
TEST_F(UpdaterTest, ModuleThatIsNotRunningGetsTheNotFoundText) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  MakePackage("QuorlanCorvel", "1.0.0.2");
  Serve({{"QuorlanCorvel", "1.0.0.2"}});
  EXPECT_EQ(Update("QuorlanCorvel"), "");
  EXPECT_EQ(Messages().back(), "ERROR: The process \"QuorlanCorvel.exe\" not found.\r\n");
}

// These failures are logged and end the run without an exception, in contrast to a download that
// stalls.
TEST_F(UpdaterTest, DownloadFailuresAtHttpLevelLeaveAnEmptyPackage) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  test::StandinOptions plain_options;
  plain_options.tls = false;
  test::StandinServer plain(plain_options);
  struct Case {
    std::string download_url;
    std::string message;
  };
  // No package was made in this test, so the first address gives a 404. The other two are refused
  // for their protocol: an empty address has none, and plain http is not accepted even with a
  // server listening there.
  for (const Case& c : std::vector<Case>{
           {server_->Url("/packages/QuorlanCorvel.zip"), "Unexpected response status code: 404"},
           {"", "Invalid protocol : \"\""},
           {plain.Url("/packages/QuorlanCorvel.zip"), "Invalid protocol : \"http\""}}) {
    SCOPED_TRACE(c.download_url);
    fs::remove(Log());
    // Old content in the package file must not survive: the file is expected with size 0
    // afterwards, so a failed download cannot leave earlier bytes behind as a package.
    WriteFileBytes(Package("QuorlanCorvel"), "an earlier partial download");
    Serve({},
          json::array(
              {{{"path", test::kCheckPath},
                {"body", json{{"DOWNLOAD_URL", c.download_url}, {"VERSION", "1.0.0.2"}}.dump()}}}));
    EXPECT_EQ(Update("QuorlanCorvel"), "");
    const auto messages = Messages();
    // Guards the index size() - 2 below.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], c.message);
    EXPECT_EQ(messages.back(), "Konnte Datei nicht herunterladen");
    EXPECT_TRUE(fs::exists(Package("QuorlanCorvel")));
    EXPECT_EQ(fs::file_size(Package("QuorlanCorvel")), 0u);
  }
  // The http address was turned down before anything was sent to that server.
  EXPECT_TRUE(plain.Requests().empty());
  EXPECT_EQ(ReadFileBytes(ModuleExe("QuorlanCorvel")).empty(), false);
}

// A broken transfer raises, unlike a bad status: the run logs its own message, prints the
// exception and leaves the package file in tmp.
TEST_F(UpdaterTest, DownloadThatStallsIsAnUnhandledError) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  MakePackage("QuorlanCorvel", "1.0.0.2");
  http_.stall_timeout = std::chrono::milliseconds(1000);
  // The rule comes before the package folder, so the request gets this stalling body and not the
  // real package.
  Serve({{"QuorlanCorvel", "1.0.0.2"}}, json::array({{{"path", "/packages/QuorlanCorvel.zip"},
                                                      {"stall", "body"},
                                                      {"body", std::string(4000, 'z')}}}));
  const std::string out = Update("QuorlanCorvel");
  EXPECT_EQ(Messages().back(), "Während Download trat unbehandelter Fehler auf");
  EXPECT_THAT(out, StartsWith("Exception at "));
  EXPECT_TRUE(fs::exists(Package("QuorlanCorvel")));
}

TEST_F(UpdaterTest, PackageThatLeavesModulesIsRefusedAndStaysInTmp) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  // Taken from the modules folder, the entry goes into QuorlanCorvel, back out with the first ".."
  // and up to the installation root with the second. That is the place checked below for evil.txt.
  MakePackage("QuorlanCorvel", "1.0.0.2", {test::ZipFile("QuorlanCorvel/../../evil.txt", "x")});
  Serve({{"QuorlanCorvel", "1.0.0.2"}});
  const std::string out = Update("QuorlanCorvel");
  EXPECT_THAT(out, HasSubstr("evil.txt"));
  const auto messages = Messages();
  EXPECT_EQ(messages[messages.size() - 2], "Entpacke...");
  EXPECT_EQ(messages.back(), "Während des Entpackens trat ein unbehandelter Fehler auf");
  EXPECT_FALSE(fs::exists(Root() / "evil.txt"));
  EXPECT_TRUE(fs::exists(Package("QuorlanCorvel")));
}

TEST_F(UpdaterTest, DamagedPackageIsAnUnpackingError) {
  InstallModule("QuorlanCorvel", "1.0.0.1");
  // Starts with the signature of a zip entry and then breaks off. The download succeeds, so the
  // failure has to come from unpacking.
  WriteFileBytes(packages_.path() / "QuorlanCorvel.zip", "PK\x03\x04 but nothing else");
  Serve({{"QuorlanCorvel", "1.0.0.2"}});
  EXPECT_THAT(Update("QuorlanCorvel"), StartsWith("Exception at "));
  EXPECT_EQ(Messages().back(), "Während des Entpackens trat ein unbehandelter Fehler auf");
}

// The updater does not replace its own program: the new one lands below modules, and the file in
// the root keeps its bytes.
TEST_F(UpdaterTest, UpdatersOwnPackageIsOnlyUnpacked) {
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, Root() / "QuorlanHollwickUpdater.exe", "1.0.0.1");
  const std::string installed = ReadFileBytes(Root() / "QuorlanHollwickUpdater.exe");
  const std::string program = MakePackage("QuorlanHollwickUpdater", "1.0.0.2");
  Serve({{"QuorlanHollwickUpdater", "1.0.0.2"}});
  EXPECT_EQ(Update("QuorlanHollwickUpdater"), "");
  EXPECT_EQ(ReadFileBytes(ModuleExe("QuorlanHollwickUpdater")), program);
  EXPECT_EQ(ReadFileBytes(Root() / "QuorlanHollwickUpdater.exe"), installed);
  // Nothing follows the unpacking: no process is ended, no file is copied and no service is
  // stopped or started.
  EXPECT_EQ(Messages().back(), "Entpackt!");
  EXPECT_FALSE(fs::exists(tools_.path() / "calls.txt"));
}

TEST_F(UpdaterTest, ServiceSequenceStopsReplacesAndStartsWithItsWaits) {
  const fs::path installed = Root() / "QuorlanHollwick.exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, installed, "1.0.0.1");
#ifndef _WIN32
  // Set explicitly so that the check near the end can show that the copy step keeps the file's
  // mode.
  fs::permissions(installed, static_cast<fs::perms>(0755));
#endif
  test::Sleepers sleepers;
  const auto service = sleepers.Start(installed);
  ASSERT_TRUE(test::WaitUntil(service, "QuorlanHollwick.exe", true));
  const std::string program = MakePackage("QuorlanHollwick", "1.0.0.2");
  Serve({{"QuorlanHollwick", "1.0.0.2"}});

  // What the log ends with at each wait, whether the service still ran then, how many calls
  // the service manager had and whether the installed file was the new one.
  std::vector<std::string> last_at_wait;
  std::vector<bool> running_at_wait;
  std::vector<size_t> calls_at_wait;
  std::vector<bool> new_file_at_wait;
  // Called at each virtual wait, in the middle of the run, which makes the state between two steps
  // visible. It captures local variables by reference, so the run has to end before they go out of
  // scope.
  clock_.on_sleep = [&](std::chrono::milliseconds duration) {
    last_at_wait.push_back(test::WithoutCr(Messages().back()));
    running_at_wait.push_back(test::IsRunning(service, "QuorlanHollwick.exe"));
    calls_at_wait.push_back(service_manager_.Calls().size());
    new_file_at_wait.push_back(ReadFileBytes(installed) == program);
    // The 3 s after the forced end are what the system needs to let go of the ended
    // program's file; the virtual wait lets the real process end.
    if (duration == std::chrono::seconds(3)) {
      EXPECT_TRUE(test::WaitUntil(service, "QuorlanHollwick.exe", false));
    }
  };
  EXPECT_EQ(Update("QuorlanHollwick"), "");

  // The expected calls come from the same platform functions, so the test does not fix their
  // arguments itself.
  const platform::ToolCommand stop = platform::StopServiceCommand("QuorlanHollwick");
  const platform::ToolCommand start = platform::StartServiceCommand("QuorlanHollwick");
  const std::string source = RootText("modules/QuorlanHollwick/QuorlanHollwick.exe");
  const std::string copy_line =
      "xcopy /K /H /Y \"" + source + "\" \"" + RootText() + "QuorlanHollwick.exe\"";
  auto messages = Messages();
  // Removes carriage returns so that the comparison below does not depend on the line ends of the
  // tools' output.
  for (auto& message : messages) message = test::WithoutCr(message);
  auto entpackt = std::find(messages.begin(), messages.end(), "Entpackt!");
  // ASSERT, because entpackt + 1 is formed next and would be invalid at the end of the list.
  ASSERT_NE(entpackt, messages.end());
  EXPECT_THAT(
      std::vector<std::string>(entpackt + 1, messages.end()),
      ElementsAre("Stoppe Dienst", test::ServiceManagerStandIn::Said(stop.arguments),
                  "Prozess notfalls killen", "Dienst-Datei in Stammverzeichnis kopieren", copy_line,
                  "Dienst wieder starten", "net start QuorlanHollwick",
                  test::ServiceManagerStandIn::Said(start.arguments), "Dienst wieder gestartet"));
  EXPECT_THAT(service_manager_.Calls(), ElementsAre(stop.arguments, start.arguments));
  using std::chrono::milliseconds;
  EXPECT_THAT(clock_.Sleeps(),
              ElementsAre(milliseconds(10000), milliseconds(3000), milliseconds(2000)));
  EXPECT_THAT(last_at_wait, ElementsAre(test::ServiceManagerStandIn::Said(stop.arguments),
                                        "Prozess notfalls killen", copy_line));
  // The service is ended only after the 10 s wait (a stop that finishes by itself needs no
  // kill); the file is copied after the forced end and before the start.
  ASSERT_EQ(running_at_wait.size(), 3u);
  EXPECT_TRUE(running_at_wait[0]);
  // One call at all three waits is the stop; the start follows after the last wait.
  EXPECT_THAT(calls_at_wait, ElementsAre(1u, 1u, 1u));
  EXPECT_THAT(new_file_at_wait, ElementsAre(false, false, true));
  EXPECT_TRUE(test::WaitUntil(service, "QuorlanHollwick.exe", false));
  EXPECT_EQ(ReadFileBytes(installed), program);
#ifndef _WIN32
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
#endif

  // At least 15 s between "Stoppe Dienst" and "Dienst wieder gestartet", in the log's own stamps.
  const std::string text = ReadFileBytes(Log());
  const auto first = test::StampSeconds(text, "Stoppe Dienst");
  const auto last = test::StampSeconds(text, "Dienst wieder gestartet");
  ASSERT_TRUE(first && last);
  EXPECT_GE(*last - *first, 15.0);
}

// A failure between the stop and the start (here: the processes cannot be listed for the
// forced end) leaves no step out, and the service is started again. Failing service-manager
// commands keep their output as the described line; the exit code follows as a line of its
// own.
TEST_F(UpdaterTest, ServiceSequenceRunsEveryStepWhenTheProcessesCannotBeListed) {
  test::ScopedEnvironment failing;
  failing.Set(test::TinySettingFor(test::kTinyExitEnv, "service-manager.exe"), "5");
  const fs::path installed = Root() / "QuorlanHollwick.exe";
  test::MakeVersionedCopy(QUORLAN_TINY_PROGRAM, installed, "1.0.0.1");
  const std::string program = MakePackage("QuorlanHollwick", "1.0.0.2");
  Serve({{"QuorlanHollwick", "1.0.0.2"}});
  list_failure_ = "Cannot list the processes";

  EXPECT_EQ(Update("QuorlanHollwick"), "");

  const platform::ToolCommand stop = platform::StopServiceCommand("QuorlanHollwick");
  const platform::ToolCommand start = platform::StartServiceCommand("QuorlanHollwick");
  const std::string copy_line = "xcopy /K /H /Y \"" +
                                RootText("modules/QuorlanHollwick/QuorlanHollwick.exe") + "\" \"" +
                                RootText() + "QuorlanHollwick.exe\"";
  auto messages = Messages();
  for (auto& message : messages) message = test::WithoutCr(message);
  auto entpackt = std::find(messages.begin(), messages.end(), "Entpackt!");
  ASSERT_NE(entpackt, messages.end());
  // The reason from list_failure_ does not appear in the log: the copy step follows the line about
  // the forced end directly. EndsWith leaves the start of the exit-code lines open.
  EXPECT_THAT(
      std::vector<std::string>(entpackt + 1, messages.end()),
      ElementsAre("Stoppe Dienst", test::ServiceManagerStandIn::Said(stop.arguments),
                  EndsWith(" ended with exit code 5"), "Prozess notfalls killen",
                  "Dienst-Datei in Stammverzeichnis kopieren", copy_line, "Dienst wieder starten",
                  "net start QuorlanHollwick", test::ServiceManagerStandIn::Said(start.arguments),
                  EndsWith(" ended with exit code 5"), "Dienst wieder gestartet"));
  EXPECT_THAT(service_manager_.Calls(), ElementsAre(stop.arguments, start.arguments));
  // The new program is in place although the stop, the forced end and the start all failed.
  EXPECT_EQ(ReadFileBytes(installed), program);
}

}  // namespace
}  // namespace quorlan
