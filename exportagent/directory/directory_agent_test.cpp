// The real QuorlanCorvel.exe, installed into a root of the test's own, against the Samba AD DC
// of the CTest fixture, with the connection in the installation root's QuorlanHollwick.ini: its
// export mode on the command line, and (Linux) the agent's cycle from the directory to the
// stand-in backend through the installed scripts' path, with no PowerShell on the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/text.h"
#include "exportagent/csv_reader.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/standins/standin_server.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/exportagent/recording_listener.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

fs::path FixtureFolder() {
  const auto state = test::GetEnv("QUORLAN_SAMBA_STATE");
  if (!state) throw std::runtime_error("QUORLAN_SAMBA_STATE is not set (run through ctest)");
#ifdef _WIN32
  if (!state->empty() && state->front() == '/') return platform::PathFromUtf8("Z:" + *state);
#endif
  return platform::PathFromUtf8(*state);
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return nlohmann::json::parse(in);
}

const nlohmann::json& Info() {
  static const nlohmann::json info = ReadJson(FixtureFolder() / "fixture.json");
  return info;
}
std::string Text(const char* key) { return Info().at(key).get<std::string>(); }

#ifdef _WIN32
// Under Wine 8, TLS searches in wldap32 hang: Negotiate with signing and sealing instead.
constexpr char kEncryption[] = "signing";
#else
constexpr char kEncryption[] = "starttls";
#endif

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(platform::PathToUtf8(it->path().filename()));
  }
  return names;
}

class DirectoryAgent : public ::testing::Test {
 protected:
  // An installation root: QuorlanCorvel.exe with its scripts beside it.
  DirectoryAgent() {
    fs::create_directories(agent_.parent_path() / "scripts");
    fs::copy_file(AGENT_EXE, agent_);
    for (const char* script : {"users.ps1", "computers.ps1"}) {
      fs::copy_file(fs::path(AGENT_SCRIPTS_DIR) / script,
                    agent_.parent_path() / "scripts" / script);
    }
  }

  // Corvel.ini: the agent's own settings, and `extra` sections.
  void WriteCorvel(
      const std::string& scope = "",
      const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& extra = {}) {
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> sections = {
        {"Auth",
         {{"Username", "connector"},
          {"Password", platform::Protect("Corvel-Secret")},
          {"x-tenant-id", "7"},
          {"x-tenant-uuid", "TENANT-UUID"},
          {"api-url", backend_ ? backend_->Url("/v2") : "https://127.0.0.1:1/v2"}}},
        {"Param",
         {{"ClientName", "Example"},
          {"TaskInterval", "60"},
          {"ADSearchScope", scope},
          {"UploadConnections", "4"},
          {"UsersTransferEnabled", "1"},
          {"ComputersTransferEnabled", "0"}}}};
    sections.insert(sections.end(), extra.begin(), extra.end());
    test::WriteIni(test::CorvelIniPath(data_.path()), sections);
  }
  // The installation root's QuorlanHollwick.ini: where and as whom the export connects.
  void WriteDirectory(const std::string& bind_password) {
    test::WriteIni(RootIni(), {{"Directory",
                                {{"Server", Text("server")},
                                 {"Encryption", kEncryption},
                                 {"BindUser", Text("admin_upn")},
                                 // Stored protected, as the installer stores passwords.
                                 {"BindPassword", platform::Protect(bind_password)}}}});
  }
  fs::path RootIni() const { return root_.path() / "QuorlanHollwick.ini"; }
  fs::path UsersDir() const { return test::CorvelDataDir(data_.path(), "users"); }

#ifndef _WIN32
  // The fixture's own CA is the system's trust for these tests, as for the HTTP client.
  test::ScopedEnv trust_{"SSL_CERT_FILE", Text("ca_file")};
#endif
  test::AgentProgramData data_;
  quorlan::test::TempDir root_;
  const fs::path agent_ = root_.path() / "modules" / "QuorlanCorvel" / "QuorlanCorvel.exe";
  std::unique_ptr<quorlan::test::StandinServer> backend_;
};

TEST_F(DirectoryAgent, ExportModeWritesTheFileAndSaysSo) {
  WriteCorvel();
  WriteDirectory(Text("admin_password"));
  // As the agent hands the scope to a script: in double quotes, with "2>&1" after it.
  const auto run = platform::RunAndCapture(
      agent_, {"--export", "users", "-SearchScope", "\"" + Text("berlin") + "\"", "2>&1"});
  EXPECT_EQ(run.exit_code, 0) << run.std_out;
  const std::vector<std::string> files = Names(UsersDir());
  ASSERT_EQ(files.size(), 1u) << run.std_out;
  const auto expected = ReadJson(FixtureFolder() / "expected" / "users_berlin.json");
  const std::size_t count = expected.at("rows").size();
  EXPECT_THAT(run.std_out,
              StartsWith("Exported " + std::to_string(count) + " users from '" + Text("berlin") +
                         "' to " + platform::PathToUtf8(UsersDir() / files[0])));
  EXPECT_EQ(ReadCsvFile(UsersDir() / files[0]).size(), count + 1);
  // Nothing but the users folder below data/Corvel: no unfinished file was left.
  EXPECT_THAT(Names(UsersDir().parent_path()), ::testing::ElementsAre("users"));
}

// By hand: the usage starts nothing; without -SearchScope the scope is Corvel.ini's, as the
// agent passes it to its scripts; -OutputFolder keeps the file away from the running agent.
TEST_F(DirectoryAgent, ExportModeByHandTakesCorvelsScopeAndTheAdminsFolder) {
  WriteCorvel(Text("berlin"));
  WriteDirectory(Text("admin_password"));
  const fs::path data_root = test::CorvelIniPath(data_.path()).parent_path().parent_path();
  // Every file and folder below the data root, with its size: the usage changes none.
  const auto everything = [&data_root] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(data_root)) {
      std::error_code error;
      const auto size = entry.is_regular_file(error) ? entry.file_size(error) : 0;
      found.push_back(platform::PathToUtf8(entry.path()) + " " + std::to_string(size));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = everything();
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const auto run = platform::RunAndCapture(agent_, {help});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.std_out, StartsWith("usage: QuorlanCorvel.exe --export users|computers"));
    EXPECT_THAT(run.std_out, HasSubstr("ADSearchScope"));
    EXPECT_EQ(everything(), before);  // no log line, no data folder
  }

  quorlan::test::TempDir chosen;
  const fs::path folder = chosen.path() / "by hand";
  const auto run = platform::RunAndCapture(
      agent_, {"--export", "users", "-OutputFolder", platform::PathToUtf8(folder)});
  EXPECT_EQ(run.exit_code, 0) << run.std_out;
  const std::vector<std::string> files = Names(folder);
  ASSERT_EQ(files.size(), 1u) << run.std_out;
  const auto expected = ReadJson(FixtureFolder() / "expected" / "users_berlin.json");
  const std::size_t count = expected.at("rows").size();
  EXPECT_THAT(run.std_out,
              StartsWith("Exported " + std::to_string(count) + " users from '" + Text("berlin") +
                         "' to " + platform::PathToUtf8(folder / files[0])));
  EXPECT_EQ(ReadCsvFile(folder / files[0]).size(), count + 1);
  EXPECT_THAT(Names(UsersDir()), ::testing::IsEmpty());
  EXPECT_THAT(Names(chosen.path()), ::testing::ElementsAre("by hand"));  // nothing unfinished
}

TEST_F(DirectoryAgent, ExportModeFailureSaysWhyExitsOneAndLeavesNoFile) {
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"wrong password",
       [&] { WriteDirectory("not the password"); },
       {"--export", "users", "-SearchScope", Text("top")},
       "Export of users failed: Directory server " + Text("server") + " refused the bind as '"},
      {"scope not found",
       [&] { WriteDirectory(Text("admin_password")); },
       {"--export", "computers", "-SearchScope", "OU=Nowhere," + Text("base")},
       "Export of computers failed: Search scope 'OU=Nowhere," + Text("base") + "' not found"},
      {"unknown kind", [] {}, {"--export", "printers"}, "Export failed: Unknown export 'printers'"},
      {"output folder without a folder",
       [] {},
       {"--export", "users", "-OutputFolder"},
       "Export failed: -OutputFolder needs a folder."},
  };
  WriteCorvel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const auto run = platform::RunAndCapture(agent_, c.arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.std_out, StartsWith(c.words));
    EXPECT_THAT(Names(UsersDir()), ::testing::IsEmpty());
    EXPECT_THAT(Names(test::CorvelDataDir(data_.path(), "computers")), ::testing::IsEmpty());
  }
}

#ifndef _WIN32
// An installed agent (QuorlanCorvel.exe with its scripts beside it), no powershell.exe on PATH:
// the cycle runs the export mode for users.ps1 and uploads every user of the scope. Corvel.ini
// names a host of its own in a section "Directory": the connection is the installation root's,
// nothing reaches that host, and the log names the file where the section belongs.
TEST_F(DirectoryAgent, CycleExportsEveryUserOfTheScopeToTheBackendWithoutPowerShell) {
  // Both certificate authorities: the backend's (HTTPS) and the directory's (StartTLS).
  quorlan::test::TempDir trust;
  const fs::path bundle = trust.path() / "trust.pem";
  quorlan::test::WriteFileBytes(bundle,
                                quorlan::test::ReadFileBytes(quorlan::test::TestCa().ca_file) +
                                    quorlan::test::ReadFileBytes(Text("ca_file")));
  test::ScopedEnv ssl("SSL_CERT_FILE", platform::PathToUtf8(bundle));
  test::ScopedEnv path("PATH", "/usr/bin:/bin");
  backend_ = std::make_unique<quorlan::test::StandinServer>(test::BackendOptions());
  test::RecordingListener users_host;
  WriteCorvel(Text("berlin"), {{"Directory", {{"Server", users_host.Address()}}}});
  WriteDirectory(Text("admin_password"));
  const fs::path module = agent_.parent_path();

  const auto pid = platform::StartDetached(agent_, {});
  const auto expected = ReadJson(FixtureFolder() / "expected" / "users_berlin.json");
  const std::size_t count = expected.at("rows").size();
  // The task-finished report ends the users export; the agent then pauses for an hour.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  std::vector<quorlan::test::RecordedRequest> requests;
  for (;;) {
    requests = backend_->Requests();
    const bool finished = std::any_of(requests.begin(), requests.end(), [](const auto& r) {
      return r.body.find("\"STATUS_ID\" : 4") != std::string::npos;
    });
    if (finished || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  platform::TerminateProcess(pid);

  std::multiset<std::string> sent;
  for (const auto& request : requests) {
    if (request.path == "/v2/hollwick/users") {
      const auto row = nlohmann::json::parse(request.body);
      sent.insert(row.at("SAMACCOUNTNAME").get<std::string>());
      EXPECT_EQ(row.size(), 26u);  // users.ps1's 25 columns and TASK_UUID
    }
  }
  std::multiset<std::string> wanted;
  for (const auto& row : expected.at("rows")) wanted.insert(row.at("SamAccountName"));
  EXPECT_EQ(sent, wanted);
  EXPECT_GT(wanted.count("juergen.groesse"), 0u);

  const auto log = test::LogEntries(test::CorvelLogPath(data_.path()));
  EXPECT_THAT(log,
              ::testing::Contains("Debug|Running: powershell.exe -ExecutionPolicy Bypass "
                                  "-File \"" +
                                  platform::PathToUtf8(module / "scripts" / "users.ps1") + "\""));
  EXPECT_THAT(log, ::testing::Contains(
                       StartsWith("Debug|No powershell.exe found; running the export mode: \"")));
  EXPECT_THAT(log, ::testing::Contains(StartsWith("Debug|PowerShell succeeded. Output: Exported " +
                                                  std::to_string(count) + " users from '" +
                                                  Text("berlin") + "' to ")));
  EXPECT_THAT(log, ::testing::Contains(
                       "Debug|Users Export Succeeded. Users CSV data sent to API successfully."));
  EXPECT_THAT(Names(UsersDir()), ::testing::IsEmpty());  // uploaded and deleted
  EXPECT_THAT(log,
              ::testing::Contains(
                  "Error|Corvel.ini: section [Directory] (Server) is ignored; the directory "
                  "connection is read from section Directory of " +
                  platform::PathToUtf8(RootIni()) + ", which only administrators can change."));
  EXPECT_THAT(users_host.Finish(), ::testing::IsEmpty());
}

// This computer's own account, as on a Linux server joined to the domain: no BindUser, the
// machine account's keys from a keytab (KRB5_CLIENT_KTNAME) and Kerberos for the fixture's
// realm (KRB5_CONFIG), against a DC that refuses simple binds over plain LDAP. The export mode
// runs in a mount and process namespace of its own, where the hosts file names the DC
// (dc1.acme.test, and alias.acme.test, a name without a service principal) and resolv.conf points
// at a DNS server of the test's own (dnsmasq on 127.0.0.153) that serves the domain's SRV records.
class MachineAccountExport : public DirectoryAgent {
 protected:
  struct Srv {
    std::string host;
    int port;
    int priority;
  };

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  // The export of the users below the top OU into out_, with `directory` as the installation
  // root's [Directory] and `srv` as the domain's SRV records.
  platform::ProcessOutput ExportAsThisComputer(const std::map<std::string, std::string>& directory,
                                               const std::string& keytab,
                                               const std::vector<Srv>& srv) {
    WriteCorvel();
    test::WriteIni(RootIni(), {{"Directory", directory}});
    const fs::path hosts = namespace_.path() / "hosts";
    const fs::path resolv = namespace_.path() / "resolv.conf";
    const fs::path pid = namespace_.path() / "dnsmasq.pid";
    quorlan::test::WriteFileBytes(hosts, "127.0.0.1 localhost\n127.0.0.1 " + Text("dc_host") +
                                             " dc1\n127.0.0.1 alias.acme.test\n");
    quorlan::test::WriteFileBytes(resolv, "nameserver 127.0.0.153\noptions timeout:2\n");
    std::string records;
    for (const Srv& r : srv) {
      records += " --srv-host=_ldap._tcp.dc._msdcs.acme.test," + r.host + "," +
                 std::to_string(r.port) + "," + std::to_string(r.priority) + ",100";
    }
    // dnsmasq returns once it answers; the process namespace ends it with the shell at the
    // latest.
    const std::string script =
        "set -e\n"
        "mount --bind " +
        Quoted(platform::PathToUtf8(hosts)) +
        " /etc/hosts\n"
        "mount --bind " +
        Quoted(platform::PathToUtf8(resolv)) +
        " /etc/resolv.conf\n"
        "dnsmasq --conf-file=/dev/null --listen-address=127.0.0.153 --bind-interfaces "
        "--no-resolv --no-hosts --local=/test/ --log-facility=/dev/null --pid-file=" +
        Quoted(platform::PathToUtf8(pid)) + records + "\n" + "status=0\n" +
        Quoted(platform::PathToUtf8(agent_)) + " --export users -SearchScope " +
        Quoted(Text("top")) + " -OutputFolder " + Quoted(platform::PathToUtf8(out_)) +
        " || status=$?\n" + "kill \"$(cat " + Quoted(platform::PathToUtf8(pid)) +
        ")\"\n"
        "exit $status\n";
    test::ScopedEnv config("KRB5_CONFIG", krb5_conf_);
    test::ScopedEnv keys("KRB5_CLIENT_KTNAME", keytab);
    return platform::RunAndCapture("/usr/bin/unshare",
                                   {"--mount", "--propagation", "private", "--pid", "--fork",
                                    "--kill-child", "/bin/sh", "-c", script},
                                   std::chrono::minutes(3), platform::ErrorOutput::kWithStdOutput);
  }

  // The SamAccountName of every row of the one file in out_, which the run then removes.
  std::multiset<std::string> ExportedUsers() {
    const std::vector<std::string> files = Names(out_);
    if (files.size() != 1) return {};
    CsvTable table = ReadCsvFile(out_ / files[0]);
    fs::remove(out_ / files[0]);
    std::multiset<std::string> users;
    for (std::size_t i = 1; i < table.size(); ++i) users.insert(table[i][0]);
    return users;
  }

  static std::multiset<std::string> EveryUserOfTheScope() {
    std::multiset<std::string> users;
    const nlohmann::json expected = ReadJson(FixtureFolder() / "expected" / "users_top.json");
    for (const auto& row : expected.at("rows")) {
      users.insert(row.at("SamAccountName").get<std::string>());
    }
    return users;
  }

  // The domain's SRV records: the first cannot be reached (port 1), the second is the DC, and
  // the last names the DC by a name without a service principal, so only the order of
  // priority, and going on after a failed connection, gives a complete export.
  const std::vector<Srv> kDomainRecords = {
      {"alias.acme.test", 389, 20}, {Text("dc_host"), 1, 0}, {Text("dc_host"), 389, 10}};

  quorlan::test::TempDir namespace_;
  quorlan::test::TempDir output_;
  const fs::path out_ = output_.path() / "out";
  std::string krb5_conf_ = Text("krb5_conf");
};

TEST_F(MachineAccountExport, JoinedServerReadsEveryUserOfTheScopeWithNothingElseSet) {
  // The tickets stay in memory: no credential cache file appears, not even where KRB5CCNAME
  // points.
  const fs::path cache_file = namespace_.path() / "ccache";
  test::ScopedEnv cache("KRB5CCNAME", "FILE:" + platform::PathToUtf8(cache_file));
  struct Case {
    std::string what;
    std::map<std::string, std::string> directory;
  };
  const std::vector<Case> cases = {
      {"signing and sealing on plain LDAP",
       {{"Server", Text("dc_host")}, {"Encryption", "signing"}}},
      {"the DC from DNS, the default protection", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = ExportAsThisComputer(c.directory, Text("machine_keytab"), kDomainRecords);
    EXPECT_EQ(run.exit_code, 0) << run.std_out;
    EXPECT_THAT(run.std_out, StartsWith("Exported " + std::to_string(EveryUserOfTheScope().size()) +
                                        " users from '" + Text("top") + "'"));
    EXPECT_EQ(ExportedUsers(), EveryUserOfTheScope());
    EXPECT_FALSE(fs::exists(cache_file));
  }
}

// Each failure of the machine account's login says what is wrong and where, and leaves no file.
TEST_F(MachineAccountExport, EachFailureHasItsOwnLine) {
  quorlan::test::TempDir elsewhere;
  const fs::path no_kdc = elsewhere.path() / "krb5.conf";
  std::string conf = quorlan::test::ReadFileBytes(Text("krb5_conf"));
  conf.replace(conf.find("kdc = 127.0.0.1"), 15, "kdc = 127.0.0.1:1");
  quorlan::test::WriteFileBytes(no_kdc, conf);
  const std::string missing = platform::PathToUtf8(elsewhere.path() / "krb5.keytab");
  struct Case {
    std::string what;
    std::map<std::string, std::string> directory;
    std::string keytab;
    std::string krb5_conf;
    std::string words;
  };
  const std::map<std::string, std::string> dc = {{"Server", Text("dc_host")}};
  const std::vector<Case> cases = {
      {"no keytab", dc, missing, Text("krb5_conf"),
       "No keytab for this computer's account: " + missing + " does not exist"},
      {"no machine account in the keytab", dc, Text("user_keytab"), Text("krb5_conf"),
       "No machine account in the keytab " + Text("user_keytab") +
           ": it holds no entry NAME$@REALM (it holds Administrator@" + Text("realm") + ")"},
      {"keytab of another realm", dc, Text("other_realm_keytab"), Text("krb5_conf"),
       "No KDC is known for realm " + Text("other_realm") + " of the keytab " +
           Text("other_realm_keytab")},
      {"no SRV record for the keytab's realm",
       {},
       Text("other_realm_keytab"),
       Text("krb5_conf"),
       "No domain controller found for realm " + Text("other_realm") + " (of the keytab " +
           Text("other_realm_keytab") + "): no SRV record _ldap._tcp.dc._msdcs.west.test"},
      {"KDC unreachable", dc, Text("machine_keytab"), platform::PathToUtf8(no_kdc),
       "No KDC of realm " + Text("realm") + " answered the login of this computer's account " +
           Text("machine_principal")},
      {"unknown service principal",
       {{"Server", "alias.acme.test"}},
       Text("machine_keytab"),
       Text("krb5_conf"),
       "The domain " + Text("realm") + " knows no service ldap/alias.acme.test"},
      {"no protection",
       {{"Server", Text("dc_host")}, {"Encryption", "none"}},
       Text("machine_keytab"),
       Text("krb5_conf"),
       "Refused to log on to directory server " + Text("dc_host") +
           " as this computer's account without protection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    krb5_conf_ = c.krb5_conf;
    const auto run = ExportAsThisComputer(c.directory, c.keytab, kDomainRecords);
    EXPECT_EQ(run.exit_code, 1) << run.std_out;
    EXPECT_THAT(run.std_out, StartsWith("Export of users failed: " + c.words)) << run.std_out;
    EXPECT_THAT(Names(out_), ::testing::IsEmpty());
  }
}
#endif

}  // namespace
}  // namespace quorlan::exportagent
