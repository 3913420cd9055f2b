// Linux: the machine account's Kerberos login (MIT Kerberos), tickets kept in memory only.
#include "platform/posix/machine_login_posix.h"

#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorlan::platform {

namespace {

// Logs the computer's own account in to Kerberos with the key in a keytab, so that a GSSAPI bind
// to the directory made afterwards on the same thread finds its tickets. FindMachineAccount comes
// first: it picks the principal, realm and keytab path that the MachineLogin constructor then
// needs. The constructor fills a memory cache with the login's ticket and one for the LDAP
// service, then points GSSAPI at that cache; destroying the object undoes both. Kerberos error
// codes from the login become a DirectoryError with advice for the administrator.
constexpr char kSystemKeytab[] = "/etc/krb5.keytab";

// An empty KRB5_CLIENT_KTNAME counts as unset. The result is a bare path, because
// FindMachineAccount passes it to access(): "FILE:/srv/a.keytab" becomes "/srv/a.keytab". A prefix
// of another type is not removed and would be looked up as part of a file name.
std::string KeytabPath() {
  const char* named = std::getenv("KRB5_CLIENT_KTNAME");
  std::string path = named != nullptr && *named != '\0' ? named : kSystemKeytab;
  // MIT's "FILE:" prefix names the same file.
  if (path.rfind("FILE:", 0) == 0) path.erase(0, 5);
  return path;
}

// The library keeps the detailed text of an error in the context, where later calls can replace
// it. Callers therefore fetch the message right after the failure, before they free or close
// anything.
std::string Message(krb5_context context, krb5_error_code code) {
  const char* text = krb5_get_error_message(context, code);
  std::string message = text != nullptr ? text : "error " + std::to_string(code);
  krb5_free_error_message(context, text);
  return message;
}

// Owns a library context for one scope. Copying is ruled out because two owners would free the
// same context twice; whatever was made with the context must be released before it.
struct Context {
  krb5_context context = nullptr;
  Context() {
    const krb5_error_code code = krb5_init_context(&context);
    if (code != 0) {
      context = nullptr;
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Kerberos cannot start (krb5.conf, or the file KRB5_CONFIG names, "
                           "cannot be read: error " +
                               std::to_string(code) + ")");
    }
  }
  ~Context() {
    if (context != nullptr) krb5_free_context(context);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// Returns an empty string when the name cannot be formatted; FindMachineAccount skips such an
// entry.
std::string Unparsed(krb5_context context, krb5_const_principal principal) {
  char* name = nullptr;
  if (krb5_unparse_name(context, principal, &name) != 0) return "";
  std::string text = name;
  krb5_free_unparsed_name(context, name);
  return text;
}

std::string NoMachineAccountHint(const std::string& settings_file) {
  return ". Join this computer to the domain (for example with realm join), or set "
         "[Directory] BindUser and BindPassword in " +
         settings_file;
}

}  // namespace

bool IsMachinePrincipal(const std::string& principal) {
  const std::size_t at = principal.rfind('@');
  if (at == std::string::npos || at < 2 || at + 1 >= principal.size()) return false;
  const std::string name = principal.substr(0, at);
  return name.back() == '$' && name.find('/') == std::string::npos;
}

// The first machine principal in the keytab's own order wins. The other names are collected just
// for the error text, so that an administrator sees what the keytab holds instead.
MachineAccount FindMachineAccount(const std::string& settings_file) {
  MachineAccount account;
  account.keytab = KeytabPath();
  if (access(account.keytab.c_str(), F_OK) != 0) {
    throw DirectoryError(DirectoryFailure::kRefused,
                         "No keytab for this computer's account: " + account.keytab +
                             " does not exist" + NoMachineAccountHint(settings_file));
  }
  if (access(account.keytab.c_str(), R_OK) != 0) {
    // Saved before the message is built, since allocating strings may change errno.
    const int error = errno;
    throw DirectoryError(DirectoryFailure::kRefused,
                         "The keytab " + account.keytab + " cannot be read (" +
                             std::strerror(error) +
                             "): the export runs as an account that may not read it (root may)");
  }
  Context k;
  krb5_keytab keytab = nullptr;
  const std::string name = "FILE:" + account.keytab;
  krb5_error_code code = krb5_kt_resolve(k.context, name.c_str(), &keytab);
  std::vector<std::string> principals;
  krb5_kt_cursor cursor;
  if (code == 0) code = krb5_kt_start_seq_get(k.context, keytab, &cursor);
  if (code == 0) {
    krb5_keytab_entry entry;
    while (krb5_kt_next_entry(k.context, keytab, &entry, &cursor) == 0) {
      const std::string principal = Unparsed(k.context, entry.principal);
      krb5_free_keytab_entry_contents(k.context, &entry);
      // A keytab has an entry per encryption type and key version, so the same principal usually
      // turns up several times. This skips repeats of the chosen account; the search below does so
      // for the other names.
      if (principal.empty() || principal == account.principal) continue;
      bool seen = false;
      for (const auto& p : principals) seen = seen || p == principal;
      if (!seen) principals.push_back(principal);
      if (account.principal.empty() && IsMachinePrincipal(principal)) {
        account.principal = principal;
        account.realm = principal.substr(principal.rfind('@') + 1);
      }
    }
    krb5_kt_end_seq_get(k.context, keytab, &cursor);
  }
  // Taken before the keytab is closed, while the context still has the text of this error.
  const std::string failure = code != 0 ? Message(k.context, code) : "";
  if (keytab != nullptr) krb5_kt_close(k.context, keytab);
  // The code is that of opening the keytab, as the loop does not write to it. KRB5_KT_END passes
  // on to the next check, which words the case of a keytab without entries itself.
  if (code != 0 && code != KRB5_KT_END) {
    throw DirectoryError(DirectoryFailure::kRefused,
                         "The keytab " + account.keytab + " cannot be read: " + failure);
  }
  if (account.principal.empty()) {
    std::string found;
    // At most five names, to keep the message short for a large keytab.
    for (std::size_t i = 0; i < principals.size() && i < 5; ++i) {
      found += (found.empty() ? "" : ", ") + principals[i];
    }
    throw DirectoryError(DirectoryFailure::kRefused,
                         "No machine account in the keytab " + account.keytab +
                             ": it holds no entry NAME$@REALM (" +
                             (found.empty() ? std::string("it is empty") : "it holds " + found) +
                             ")" + NoMachineAccountHint(settings_file));
  }
  return account;
}

// Builds the error and leaves the throwing to the caller. An empty service means that the
// account's own login failed, otherwise the request for that service's ticket did. The failure
// kind separates a KDC that did not answer (kUnreachable) and an account or key the domain turned
// down (kBindRefused) from the rest (kRefused).
DirectoryError KerberosFailure(long code, const std::string& message, const MachineAccount& account,
                               const std::string& service, const std::string& where) {
  const std::string login = "the login of this computer's account " + account.principal;
  switch (code) {
    case KRB5_KDC_UNREACH:
      return DirectoryError(DirectoryFailure::kUnreachable,
                            "No KDC of realm " + account.realm + " answered " + login + " (" +
                                message +
                                "): check the network, and the realm's KDCs in krb5.conf or "
                                "DNS");
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5KDC_ERR_WRONG_REALM:
      return DirectoryError(DirectoryFailure::kRefused,
                            "No KDC is known for realm " + account.realm + " of the keytab " +
                                account.keytab + " (" + message +
                                "): the keytab is of another domain than this computer's "
                                "Kerberos configuration (krb5.conf) and DNS; join the domain "
                                "again");
    case KRB5KRB_AP_ERR_SKEW:
    case KRB5_KDCREP_SKEW:
      return DirectoryError(DirectoryFailure::kRefused,
                            "This computer's clock and the domain's differ by more than "
                            "Kerberos allows (" +
                                message + ", in " + login +
                                "): set the clock right, for example with chrony or "
                                "systemd-timesyncd against the domain controllers");
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
      return DirectoryError(DirectoryFailure::kRefused,
                            "The domain " + account.realm + " knows no service " + service + " (" +
                                message +
                                "): [Directory] Server must be the domain "
                                "controller's full DNS name, as its service principal names "
                                "it, not an address or another alias (now: " +
                                where + ")");
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
      return DirectoryError(DirectoryFailure::kBindRefused,
                            "The domain " + account.realm + " has no account " + account.principal +
                                " of the keytab " + account.keytab + " (" + message +
                                "): the computer account was deleted or renamed; join the "
                                "domain again");
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
      return DirectoryError(DirectoryFailure::kBindRefused,
                            "The domain refused the key of " + account.principal +
                                " in the keytab " + account.keytab + " (" + message +
                                "): the computer account's password changed after the keytab "
                                "was written; join the domain again");
    case KRB5KDC_ERR_CLIENT_REVOKED:
      return DirectoryError(DirectoryFailure::kBindRefused,
                            "The domain refused " + login + " (" + message +
                                "): the computer account is disabled or locked");
    default:
      return DirectoryError(
          DirectoryFailure::kRefused,
          "Kerberos refused " +
              (service.empty() ? login : "a ticket for " + service + " to " + login) + ": " +
              message);
  }
}

// Released also when the constructor throws halfway, which skips ~MachineLogin.
struct MachineLogin::State {
  Context k;
  krb5_ccache cache = nullptr;
  std::string previous;  // GSSAPI's credential cache name on this thread before
  // Needed beside the previous name, because an empty previous name is also a valid state to
  // restore.
  bool named = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The cache name is set per thread, so this must run on the thread that made the login. Several
  // logins on one thread must end in reverse order: if A ends before B, B puts back the name of
  // A's destroyed cache.
  ~State() {
    if (named) {
      OM_uint32 minor = 0;
      // Null hands the choice of cache back to GSSAPI's default.
      gss_krb5_ccache_name(&minor, previous.empty() ? nullptr : previous.c_str(), nullptr);
    }
    // An established GSSAPI context needs no ticket any more: the tickets go now.
    if (cache != nullptr) krb5_cc_destroy(k.context, cache);
  }
};

// Works in three steps: log in with the keytab, fetch the service ticket, name the cache to
// GSSAPI. The state exists from the start, so a throw at any step still destroys the cache. The
// plain Kerberos handles have no owner and are freed by hand before each throw.
MachineLogin::MachineLogin(const MachineAccount& account, const std::string& host,
                           const std::string& where)
    : state_(std::make_unique<State>()) {
  krb5_context context = state_->k.context;
  // A cache of this login's own, in memory: another login of the process never shares it,
  // and it is gone with the object (or the process).
  static std::atomic<unsigned> logins{0};
  const std::string cache_name =
      "MEMORY:quorlan-directory-" + std::to_string(getpid()) + "-" + std::to_string(++logins);
  krb5_error_code code = krb5_cc_resolve(context, cache_name.c_str(), &state_->cache);
  if (code != 0) throw KerberosFailure(code, Message(context, code), account, "", where);

  krb5_principal client = nullptr;
  krb5_keytab keytab = nullptr;
  krb5_get_init_creds_opt* options = nullptr;
  krb5_creds creds;
  // Zeroed because the contents are freed below even when an earlier step failed and nothing
  // filled them in.
  std::memset(&creds, 0, sizeof creds);
  const std::string keytab_name = "FILE:" + account.keytab;
  code = krb5_parse_name(context, account.principal.c_str(), &client);
  if (code == 0) code = krb5_kt_resolve(context, keytab_name.c_str(), &keytab);
  if (code == 0) code = krb5_get_init_creds_opt_alloc(context, &options);
  // Makes the library store the ticket in the cache itself, so the copy in creds can be freed
  // straight away.
  if (code == 0) code = krb5_get_init_creds_opt_set_out_ccache(context, options, state_->cache);
  if (code == 0) {
    code = krb5_get_init_creds_keytab(context, &creds, client, keytab, 0, nullptr, options);
  }
  const std::string login_failure = code != 0 ? Message(context, code) : "";
  krb5_free_cred_contents(context, &creds);
  if (options != nullptr) krb5_get_init_creds_opt_free(context, options);
  if (keytab != nullptr) krb5_kt_close(context, keytab);
  if (code != 0) {
    // Freed here on failure only; after a successful login the principal is still needed for the
    // service ticket.
    if (client != nullptr) krb5_free_principal(context, client);
    throw KerberosFailure(code, login_failure, account, "", where);
  }

  // The service ticket now, for the line that says why there is none: the GSSAPI bind finds
  // it in the cache, and would only report a generic failure of its own.
  const std::string service = "ldap/" + host;
  krb5_principal server = nullptr;
  krb5_creds wanted;
  std::memset(&wanted, 0, sizeof wanted);
  krb5_creds* got = nullptr;
  // Depending on krb5.conf, the library may canonicalize the host name here, so the principal
  // asked for can differ from the service text, which serves the messages.
  code = krb5_sname_to_principal(context, host.c_str(), "ldap", KRB5_NT_SRV_HST, &server);
  if (code == 0) {
    // Both principals are only lent to this request. They are freed one by one below, so freeing
    // the contents of wanted as well would release them twice.
    wanted.client = client;
    wanted.server = server;
    // Also stores the ticket in the cache, which is what the bind uses; the returned copy is not
    // needed.
    code = krb5_get_credentials(context, 0, state_->cache, &wanted, &got);
  }
  const std::string service_failure = code != 0 ? Message(context, code) : "";
  if (got != nullptr) krb5_free_creds(context, got);
  if (server != nullptr) krb5_free_principal(context, server);
  krb5_free_principal(context, client);
  if (code != 0) throw KerberosFailure(code, service_failure, account, service, where);

  OM_uint32 minor = 0;
  const char* previous = nullptr;
  if (gss_krb5_ccache_name(&minor, cache_name.c_str(), &previous) != GSS_S_COMPLETE) {
    throw DirectoryError(DirectoryFailure::kRefused,
                         "GSSAPI cannot use the machine account's credential cache");
  }
  // Copied at once, since the pointer belongs to GSSAPI and a later call may invalidate it.
  state_->previous = previous != nullptr ? previous : "";
  // Set last, so that the destructor restores the name only if it was really changed.
  state_->named = true;
}

// Defaulted here, where State is a complete type that can be deleted; the cleanup itself is in
// ~State.
MachineLogin::~MachineLogin() = default;

}  // namespace quorlan::platform
