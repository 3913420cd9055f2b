// Linux: the machine account's Kerberos login from the system keytab, which a domain join
// writes, for the directory reader's GSSAPI bind.
#pragma once

#include <memory>
#include <string>

#include "platform/directory.h"

namespace quorlan::platform {

struct MachineAccount {
  std::string keytab;     // the file it was found in
  std::string principal;  // "NAME$@REALM"
  std::string realm;
};

// The machine account of the keytab that MIT Kerberos gives clients: the file KRB5_CLIENT_KTNAME
// names when it is set, else /etc/krb5.keytab; its first entry of the form NAME$@REALM, as a
// domain join writes it. No key leaves the keytab here. Throws DirectoryError (kRefused) when
// the keytab is missing or unreadable or holds no machine account; the line names
// `settings_file`, where a named account can be set instead.
MachineAccount FindMachineAccount(const std::string& settings_file);

// Logs the machine account on: a ticket from the KDC with the keytab's key, and one for the
// directory service on `host` ("ldap/<host>"), both in a credential cache in this process's
// memory (nothing is written to disk), which GSSAPI uses on this thread while the object lives.
// Every login asks the KDC anew, so a ticket that has expired is never offered. `where` names
// the server in the lines. Throws DirectoryError with a line for each failure an admin can act
// on: the KDC does not answer, the realm is not the domain's, the clocks differ, the domain
// knows no such service, the account or its key is refused.
class MachineLogin {
 public:
  MachineLogin(const MachineAccount& account, const std::string& host, const std::string& where);
  ~MachineLogin();
  MachineLogin(const MachineLogin&) = delete;
  MachineLogin& operator=(const MachineLogin&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The line for a Kerberos failure `code` (a krb5 error code) with the library's `message`, met
// while getting a ticket for `service` (the machine account's own login when empty).
DirectoryError KerberosFailure(long code, const std::string& message, const MachineAccount& account,
                               const std::string& service, const std::string& where);

// Whether `principal` ("NAME$@REALM") names a machine account.
bool IsMachinePrincipal(const std::string& principal);

}  // namespace quorlan::platform
