// The directory export against a real Active Directory domain controller (Samba AD DC, started
// by the CTest fixture tests/samba/samba_dc.py): every value compared with what ldapsearch read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "exportagent/csv_reader.h"
#include "exportagent/directory/directory_export.h"
#include "platform/directory.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using platform::DirectoryConnection;
using platform::DirectoryEncryption;
using platform::DirectoryFailure;
using ::testing::HasSubstr;

// A path the fixture (a Linux program) wrote, as this program reaches it (Wine: drive Z:).
fs::path FixturePath(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path.front() == '/') return platform::PathFromUtf8("Z:" + path);
#endif
  return platform::PathFromUtf8(path);
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return nlohmann::json::parse(in);
}

// The running fixture: fixture.json and the expected rows beside it.
struct Fixture {
  Fixture() {
    const auto state = test::GetEnv("QUORLAN_SAMBA_STATE");
    if (!state) throw std::runtime_error("QUORLAN_SAMBA_STATE is not set (run through ctest)");
    folder = FixturePath(*state);
    info = ReadJson(folder / "fixture.json");
  }
  std::string Text(const char* key) const { return info.at(key).get<std::string>(); }
  nlohmann::json Expected(const std::string& name) const {
    return ReadJson(folder / "expected" / (name + ".json"));
  }
  fs::path folder;
  nlohmann::json info;
};

const Fixture& Dc() {
  static const Fixture fixture;
  return fixture;
}

// The encryption this build's tests use, and how they name an account: under Wine 8, TLS
// searches in wldap32 hang, so the Windows tests use Negotiate with signing and sealing on the
// plain port, which takes a user principal name; a simple bind takes the DN.
#ifdef _WIN32
constexpr DirectoryEncryption kTestEncryption = DirectoryEncryption::kSigning;
constexpr char kAdminAccount[] = "admin_upn";
constexpr char kLockedAccount[] = "locked_upn";
#else
constexpr DirectoryEncryption kTestEncryption = DirectoryEncryption::kStartTls;
constexpr char kAdminAccount[] = "admin_dn";
constexpr char kLockedAccount[] = "locked_dn";
#endif

DirectoryConnection Connection(DirectoryEncryption encryption) {
  DirectoryConnection connection;
  connection.server = Dc().Text("server");
  connection.encryption = encryption;
  connection.bind_user = Dc().Text(kAdminAccount);
  connection.bind_password = Dc().Text("admin_password");
  connection.connect_timeout = std::chrono::seconds(5);
  connection.request_timeout = std::chrono::seconds(60);
  return connection;
}

class SambaExport : public ::testing::Test {
 protected:
#ifndef _WIN32
  // The fixture's own CA is the system's trust for these tests, as for the HTTP client.
  test::ScopedEnv trust_{"SSL_CERT_FILE", Dc().Text("ca_file")};
#endif

  // Exports `kind` below `scope` and compares every row with the fixture's expectation.
  void ExportAndCompare(DirectoryEncryption encryption, const std::string& kind_name,
                        const std::string& expected_name) {
    const nlohmann::json expected = Dc().Expected(expected_name);
    const auto directory = platform::OpenDirectory(Connection(encryption));
    const ExportKind& kind = *FindExportKind(kind_name);
    const ExportOutcome outcome =
        ExportDirectory(*directory, kind, expected.at("scope").get<std::string>(),
                        temp_.path() / "data" / kind_name, std::chrono::system_clock::now());

    CsvTable table = ReadCsvFile(outcome.file);
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(table[0][0].rfind("\xEF\xBB\xBF", 0), 0u);
    table[0][0].erase(0, 3);
    EXPECT_EQ(table[0], HeaderRow(kind));
    const auto& rows = expected.at("rows");
    ASSERT_EQ(outcome.rows, rows.size());
    ASSERT_EQ(table.size(), rows.size() + 1);

    const std::size_t guid_column =
        std::find(table[0].begin(), table[0].end(), "ObjectGUID") - table[0].begin();
    std::map<std::string, const CsvRow*> by_guid;
    for (std::size_t i = 1; i < table.size(); ++i) by_guid[table[i][guid_column]] = &table[i];
    ASSERT_EQ(by_guid.size(), rows.size()) << "a GUID twice";
    std::size_t compared = 0;
    for (const auto& row : rows) {
      const std::string guid = row.at("ObjectGUID").get<std::string>();
      const auto found = by_guid.find(guid);
      ASSERT_NE(found, by_guid.end()) << "no row for " << row.dump();
      for (std::size_t c = 0; c < table[0].size(); ++c) {
        EXPECT_EQ((*found->second)[c], row.at(table[0][c]).get<std::string>())
            << table[0][c] << " of " << row.at("DistinguishedName").get<std::string>();
        ++compared;
      }
    }
    EXPECT_EQ(compared, rows.size() * table[0].size());
  }

  // The expected row of the user whose sAMAccountName is `sam`.
  static nlohmann::json UserRow(const std::string& expected_name, const std::string& sam) {
    const nlohmann::json expected = Dc().Expected(expected_name);
    for (const auto& row : expected.at("rows")) {
      if (row.at("SamAccountName") == sam) return row;
    }
    throw std::runtime_error("no user " + sam);
  }

  quorlan::test::TempDir temp_;
};

TEST_F(SambaExport, EveryUserValueBelowTheTopIsWhatTheDirectoryHolds) {
  ExportAndCompare(kTestEncryption, "users", "users_top");
}

TEST_F(SambaExport, TheScopeLimitsTheRows) {
  ExportAndCompare(kTestEncryption, "users", "users_sales");
}

TEST_F(SambaExport, EveryComputerValueIsWhatTheDirectoryHolds) {
  ExportAndCompare(kTestEncryption, "computers", "computers_top");
  // The address column sits where computers.ps1 writes it, and the fixture holds a computer
  // whose name resolves (the hosts file's localhost) beside ones whose names do not.
  const std::vector<std::string> header = HeaderRow(*FindExportKind("computers"));
  const auto address = std::find(header.begin(), header.end(), "IPv4Address");
  ASSERT_NE(address, header.end());
  EXPECT_EQ(*(address - 1), "WhenChanged");
  EXPECT_EQ(*(address + 1), "Description");
  const nlohmann::json expected = Dc().Expected("computers_top");
  std::set<std::string> addresses;
  for (const auto& row : expected.at("rows")) {
    addresses.insert(row.at("IPv4Address").get<std::string>());
  }
  EXPECT_EQ(addresses, (std::set<std::string>{"", "127.0.0.1"}));
}

// The fixture's special cases reach the expectation (so the comparison above covers them):
// more users than a page, each value form, and flags the bind account may not read.
TEST_F(SambaExport, TheDirectoryHoldsTheSpecialCases) {
  EXPECT_GE(Dc().Expected("users_top").at("rows").size(), 2500u);
  EXPECT_LT(Dc().Expected("users_sales").at("rows").size(),
            Dc().Expected("users_top").at("rows").size());
  EXPECT_EQ(UserRow("users_top", "disabled.user").at("Enabled"), "False");
  EXPECT_EQ(UserRow("users_top", "never.expires").at("PasswordNeverExpires"), "True");
  EXPECT_EQ(UserRow("users_top", "locked.out").at("LockedOut"), "True");
  EXPECT_EQ(UserRow("users_top", "juergen.groesse").at("Surname"), "Größe-Äöü");
  EXPECT_EQ(UserRow("users_top", "wang.fang").at("GivenName"), "芳");
  EXPECT_THAT(UserRow("users_sales", "has.manager").at("Manager").get<std::string>(),
              HasSubstr("CN=Pat O'Brien\\, Jr.,"));
  EXPECT_NE(UserRow("users_top", "expiring.user").at("AccountExpirationDate"), "");
  EXPECT_NE(UserRow("users_top", "boss.person").at("LastLogonDate"), "");
  EXPECT_THAT(UserRow("users_top", "boss.person").at("SID").get<std::string>(),
              ::testing::StartsWith("S-1-5-21-"));
  // Flags the bind account may not read are empty, never a default.
  const nlohmann::json hidden = UserRow("users_top", "hidden.flags");
  EXPECT_EQ(hidden.at("GivenName"), "Hidden");
  for (const char* column : {"Enabled", "PasswordNeverExpires", "LockedOut"}) {
    EXPECT_EQ(hidden.at(column), "") << column;
  }
  const nlohmann::json computers = Dc().Expected("computers_top");
  std::map<std::string, std::string> enabled;
  for (const auto& row : computers.at("rows")) {
    enabled[row.at("Name").get<std::string>()] = row.at("Enabled").get<std::string>();
  }
  EXPECT_EQ(enabled["PC003"], "False");
  EXPECT_EQ(enabled["PC004"], "True");
  EXPECT_EQ(enabled["PC005"], "");
}

TEST_F(SambaExport, EmptyScopeIsTheDomainsDefaultNamingContext) {
  const auto directory = platform::OpenDirectory(Connection(kTestEncryption));
  EXPECT_EQ(directory->DefaultNamingContext(), Dc().Text("base"));
  // Lookups off: the domain controller's own name would go to the machine's name server.
  AddressLookupOptions no_lookups;
  no_lookups.enabled = false;
  const ExportOutcome outcome =
      ExportDirectory(*directory, *FindExportKind("computers"), "", temp_.path() / "data",
                      std::chrono::system_clock::now(), no_lookups);
  EXPECT_EQ(outcome.scope, Dc().Text("base"));
  // The fixture's computers, the domain controller itself and the member server whose keytab
  // the Kerberos tests use.
  EXPECT_EQ(outcome.rows, Dc().Expected("computers_top").at("rows").size() + 2);
  // The column stays, empty, localhost's computer included.
  const CsvTable table = ReadCsvFile(outcome.file);
  const std::size_t column = static_cast<std::size_t>(AddressColumn(*FindExportKind("computers")));
  ASSERT_EQ(table.size(), outcome.rows + 1);
  EXPECT_EQ(table[0][column], "IPv4Address");
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i][column], "") << i;
}

// Each failure an admin must act on: its kind, its words, and no file left behind.
TEST_F(SambaExport, FailuresAreClearAndLeaveNoFile) {
  struct Case {
    const char* what;
    std::function<void(DirectoryConnection&)> change;
    std::string scope;
    DirectoryFailure failure;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"nobody listens", [](DirectoryConnection& c) { c.server = "127.0.0.1:1"; }, Dc().Text("top"),
       DirectoryFailure::kUnreachable, "cannot be reached"},
      {"wrong password", [](DirectoryConnection& c) { c.bind_password = "wrong"; },
       Dc().Text("top"), DirectoryFailure::kBindRefused, "refused the bind as"},
      {"locked account",
       [](DirectoryConnection& c) {
         c.bind_user = Dc().Text(kLockedAccount);
         c.bind_password = Dc().Text("user_password");
       },
       Dc().Text("top"), DirectoryFailure::kBindRefused, "refused the bind as"},
      {"scope not found", [](DirectoryConnection&) {}, "OU=Nowhere," + Dc().Text("base"),
       DirectoryFailure::kScopeNotFound, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryConnection connection = Connection(kTestEncryption);
    c.change(connection);
    const fs::path data = temp_.path() / c.what / "users";
    try {
      const auto directory = platform::OpenDirectory(connection);
      ExportDirectory(*directory, *FindExportKind("users"), c.scope, data,
                      std::chrono::system_clock::now());
      ADD_FAILURE() << "no error";
    } catch (const platform::DirectoryError& error) {
      EXPECT_EQ(error.failure(), c.failure) << error.what();
      EXPECT_THAT(error.what(), HasSubstr(c.words));
    }
    if (fs::exists(data)) {
      EXPECT_TRUE(fs::is_empty(data));
    }
    if (fs::exists(data.parent_path())) {
      for (const auto& entry : fs::directory_iterator(data.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "users");  // no unfinished file beside it
      }
    }
  }
}

#ifndef _WIN32
// LDAPS reads what StartTLS reads. Plain LDAP carries no login at all: neither the account's
// password nor, without an account, this computer's Kerberos login without a protection layer.
TEST_F(SambaExport, LdapsReadsTheSameAndPlainLdapCarriesNoUnprotectedLogin) {
  ExportAndCompare(DirectoryEncryption::kLdaps, "computers", "computers_top");

  DirectoryConnection computer = Connection(DirectoryEncryption::kNone);
  computer.bind_user.clear();
  computer.bind_password.clear();
  for (const auto& [connection, words] :
       {std::pair{Connection(DirectoryEncryption::kNone),
                  std::string("would send the password in clear text")},
        std::pair{computer, std::string("as this computer's account without protection")}}) {
    try {
      platform::OpenDirectory(connection);
      ADD_FAILURE() << "bound over plain LDAP without protection";
    } catch (const platform::DirectoryError& error) {
      EXPECT_EQ(error.failure(), DirectoryFailure::kRefused) << error.what();
      EXPECT_THAT(error.what(), HasSubstr(words));
    }
  }
}

TEST_F(SambaExport, UntrustedCertificateIsRefusedBeforeTheBind) {
  test::ScopedEnv other_trust("SSL_CERT_FILE", Dc().Text("other_ca_file"));
  for (const auto encryption : {DirectoryEncryption::kStartTls, DirectoryEncryption::kLdaps}) {
    try {
      platform::OpenDirectory(Connection(encryption));
      ADD_FAILURE() << "connected";
    } catch (const platform::DirectoryError& error) {
      EXPECT_EQ(error.failure(), DirectoryFailure::kTlsUntrusted) << error.what();
      EXPECT_THAT(error.what(), HasSubstr("not trusted"));
    }
  }
}

TEST_F(SambaExport, LockedAccountIsNamedAsSuch) {
  DirectoryConnection connection = Connection(DirectoryEncryption::kStartTls);
  connection.bind_user = Dc().Text("locked_dn");
  connection.bind_password = Dc().Text("user_password");
  try {
    platform::OpenDirectory(connection);
    ADD_FAILURE() << "bound";
  } catch (const platform::DirectoryError& error) {
    EXPECT_THAT(error.what(), HasSubstr("account locked out"));
  }
}

// The server restarts in the middle of a paged search: the export fails as such and leaves
// nothing. Last in this program: it restarts the fixture's DC.
TEST_F(SambaExport, ZzServerRestartMidSearchLosesThePageCookieAndLeavesNoFile) {
  const auto directory = platform::OpenDirectory(Connection(DirectoryEncryption::kStartTls));
  const fs::path data = temp_.path() / "data" / "users";
  bool restarted = false;
  class Restarting final : public platform::DirectoryReader {
   public:
    Restarting(platform::DirectoryReader& inner, bool& restarted)
        : inner_(inner), restarted_(restarted) {}
    std::string DefaultNamingContext() override { return inner_.DefaultNamingContext(); }
    void SearchSubtree(
        const std::string& base, const std::string& filter,
        const std::vector<std::string>& attributes, int page_size,
        const std::function<void(const platform::DirectoryEntry&)>& on_entry) override {
      std::size_t seen = 0;
      inner_.SearchSubtree(base, filter, attributes, page_size, [&](const auto& entry) {
        on_entry(entry);
        if (++seen == 1500 && !restarted_) {
          restarted_ = true;
          const auto run = platform::RunAndCapture(
              "/usr/bin/python3", {SAMBA_DC_SCRIPT, "restart", platform::PathToUtf8(Dc().folder)});
          ASSERT_EQ(run.exit_code, 0) << run.std_out;
        }
      });
    }

   private:
    platform::DirectoryReader& inner_;
    bool& restarted_;
  } restarting(*directory, restarted);
  try {
    ExportDirectory(restarting, *FindExportKind("users"), Dc().Text("top"), data,
                    std::chrono::system_clock::now());
    ADD_FAILURE() << "no error";
  } catch (const platform::DirectoryError& error) {
    EXPECT_EQ(error.failure(), DirectoryFailure::kPageCookieLost) << error.what();
    // At least the entries before the restart; those the client had already received follow.
    EXPECT_THAT(error.what(), HasSubstr("broke off after "));
    EXPECT_THAT(error.what(), HasSubstr("nothing exported"));
  }
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_EQ(std::distance(fs::directory_iterator(data.parent_path()), fs::directory_iterator()), 1);
}
#endif

}  // namespace
}  // namespace quorlan::exportagent
