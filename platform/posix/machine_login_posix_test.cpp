// Linux: the machine account's Kerberos login, where no KDC is needed: which keytab entries
// are machine accounts, and the line for each Kerberos failure. The login itself is tested
// against the Samba DC's KDC in the export agent's directory tests.
#include "platform/posix/machine_login_posix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <krb5/krb5.h>

#include <string>

#include "tests/support/environment.h"

namespace quorlan::platform {
namespace {

using ::testing::HasSubstr;

TEST(MachineLogin, OnlyNameDollarAtRealmIsAMachineAccount) {
  struct Case {
    const char* principal;
    bool machine;
  };
  const Case cases[] = {
      {"QUORLANHOST$@ACME.TEST", true},
      {"web01$@EXAMPLE.COM", true},
      {"Administrator@ACME.TEST", false},
      {"host/web01.acme.test@ACME.TEST", false},
      {"HTTP/web01$@ACME.TEST", false},
      {"$@ACME.TEST", false},
      {"QUORLANHOST$", false},
      {"QUORLANHOST$@", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMachinePrincipal(c.principal), c.machine) << c.principal;
  }
}

// The failures an admin can act on each get their own line; every line names the account or
// the service, and none carries more than the library's message.
TEST(MachineLogin, EachKerberosFailureHasItsLine) {
  const MachineAccount account{"/etc/krb5.keytab", "WEB01$@ACME.TEST", "ACME.TEST"};
  struct Case {
    long code;
    const char* service;
    DirectoryFailure failure;
    const char* words;
  };
  const Case cases[] = {
      {KRB5_KDC_UNREACH, "", DirectoryFailure::kUnreachable,
       "No KDC of realm ACME.TEST answered the login of this computer's account WEB01$@ACME.TEST"},
      {KRB5_REALM_CANT_RESOLVE, "", DirectoryFailure::kRefused,
       "No KDC is known for realm ACME.TEST of the keytab /etc/krb5.keytab"},
      {KRB5_REALM_UNKNOWN, "", DirectoryFailure::kRefused, "No KDC is known for realm"},
      {KRB5KRB_AP_ERR_SKEW, "", DirectoryFailure::kRefused,
       "This computer's clock and the domain's differ by more than Kerberos allows"},
      {KRB5_KDCREP_SKEW, "", DirectoryFailure::kRefused, "set the clock right"},
      {KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, "ldap/10.0.0.5", DirectoryFailure::kRefused,
       "The domain ACME.TEST knows no service ldap/10.0.0.5"},
      {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, "", DirectoryFailure::kBindRefused,
       "The domain ACME.TEST has no account WEB01$@ACME.TEST"},
      {KRB5KDC_ERR_PREAUTH_FAILED, "", DirectoryFailure::kBindRefused,
       "The domain refused the key of WEB01$@ACME.TEST"},
      {KRB5KDC_ERR_CLIENT_REVOKED, "", DirectoryFailure::kBindRefused, "disabled or locked"},
      {KRB5_CC_NOMEM, "ldap/dc1.acme.test", DirectoryFailure::kRefused,
       "Kerberos refused a ticket for ldap/dc1.acme.test to the login of this computer's account"},
  };
  for (const Case& c : cases) {
    const DirectoryError error =
        KerberosFailure(c.code, "the library's words", account, c.service, "10.0.0.5");
    EXPECT_EQ(error.failure(), c.failure) << error.what();
    EXPECT_THAT(error.what(), HasSubstr(c.words));
    EXPECT_THAT(error.what(), HasSubstr("the library's words"));
  }
}

// With no keytab where KRB5_CLIENT_KTNAME points, the line names that file and what to do.
TEST(MachineLogin, MissingKeytabIsNamed) {
  test::ScopedEnv keytab("KRB5_CLIENT_KTNAME", "FILE:/nonexistent/quorlan/krb5.keytab");
  try {
    FindMachineAccount("/opt/root/QuorlanHollwick.ini");
    ADD_FAILURE() << "found a machine account";
  } catch (const DirectoryError& error) {
    EXPECT_EQ(std::string(error.what()),
              "No keytab for this computer's account: /nonexistent/quorlan/krb5.keytab does not "
              "exist. Join this computer to the domain (for example with realm join), or set "
              "[Directory] BindUser and BindPassword in /opt/root/QuorlanHollwick.ini");
  }
}

}  // namespace
}  // namespace quorlan::platform
