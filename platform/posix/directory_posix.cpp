// Linux: the directory reader over OpenLDAP's libldap: a simple bind of a named account under
// StartTLS or LDAPS, or this computer's account through SASL GSSAPI (Kerberos) with the keys of
// the system keytab, its domain controller found through DNS when no server is set.
#include <krb5/krb5.h>
#include <ldap.h>
#include <netdb.h>
#include <poll.h>
#include <sasl/sasl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/directory_deadline.h"
#include "platform/directory_failures.h"
#include "platform/dns_srv.h"
#include "platform/posix/machine_login_posix.h"
#include "platform/process.h"
#include "platform/tls_trust.h"

namespace quorlan::platform {

namespace {

struct HostPort {
  std::string host;
  int port = 0;
};

// "host", "host:port", "[v6]" or "[v6]:port".
HostPort SplitServer(const std::string& server, int default_port) {
  HostPort result{server, default_port};
  std::size_t colon = std::string::npos;
  if (!server.empty() && server.front() == '[') {
    const std::size_t close = server.find(']');
    if (close != std::string::npos) {
      result.host = server.substr(1, close - 1);
      if (close + 1 < server.size() && server[close + 1] == ':') colon = close + 1;
    }
  } else if (server.find(':') == server.rfind(':')) {
    colon = server.find(':');
    if (colon != std::string::npos) result.host = server.substr(0, colon);
  }
  if (colon != std::string::npos) {
    try {
      result.port = std::stoi(server.substr(colon + 1));
    } catch (const std::exception&) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server '" + server + "' has no valid port number");
    }
  }
  return result;
}

// Whether the server accepts a TCP connection: tells a failed TLS handshake from a server
// that cannot be reached, which libldap reports alike.
bool TcpReachable(const std::string& host, int port, std::chrono::seconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool reachable = false;
  for (addrinfo* a = found; a != nullptr && !reachable; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      reachable = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      reachable = poll(&p, 1, static_cast<int>(timeout.count() * 1000)) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return reachable;
}

// The connection's socket as libldap opens and closes it, so that another thread can shut it
// down: that ends a TLS handshake that would otherwise wait for the server without end.
class ConnectionSocket {
 public:
  ConnectionSocket() {
    callbacks_.lc_add = &ConnectionSocket::Added;
    callbacks_.lc_del = &ConnectionSocket::Closing;
    callbacks_.lc_arg = this;
  }
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;

  // libldap keeps the pointer: this object must outlive the handle.
  void Watch(LDAP* ld) { ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &callbacks_); }

  void ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }

 private:
  static int Added(LDAP* ld, Sockbuf* sb, LDAPURLDesc*, sockaddr*, ldap_conncb* context) {
    auto* self = static_cast<ConnectionSocket*>(context->lc_arg);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &self->fd_);
      if (self->shut_down_ && self->fd_ >= 0) shutdown(self->fd_, SHUT_RDWR);
    }
    // The TCP connection stands, so the network time-out has done its work. Left set, it makes
    // libldap run the TLS handshake on a non-blocking socket, and with GnuTLS that handshake
    // spins on a full core while the server stays silent. Blocking, it waits quietly until the
    // deadline shuts the socket down.
    timeval no_limit{-1, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &no_limit);
    return 0;
  }

  static void Closing(LDAP*, Sockbuf*, ldap_conncb* context) {
    auto* self = static_cast<ConnectionSocket*>(context->lc_arg);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->fd_ = -1;
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool shut_down_ = false;
  ldap_conncb callbacks_{};
};

// The default: StartTLS for a named account's simple bind (its password needs TLS), GSSAPI's
// own sealing for this computer's account, as on Windows.
DirectoryEncryption EffectiveEncryption(const DirectoryConnection& connection) {
  if (connection.encryption != DirectoryEncryption::kSystemDefault) return connection.encryption;
  return connection.bind_user.empty() ? DirectoryEncryption::kSigning
                                      : DirectoryEncryption::kStartTls;
}

// The settings' account, before anything is read or sent.
void CheckAccount(const DirectoryConnection& connection) {
  if (connection.bind_user.empty() != connection.bind_password.empty()) {
    // A name with an empty password is an unauthenticated bind that reads nothing, and a
    // password without a name belongs to nobody: a half-set account is a mistake to report.
    throw DirectoryError(DirectoryFailure::kRefused,
                         "Incomplete directory account: " + connection.settings_file +
                             " needs both [Directory] BindUser and BindPassword (or neither, "
                             "for this computer's own account)");
  }
  const DirectoryEncryption encryption = EffectiveEncryption(connection);
  if (connection.bind_user.empty() && encryption == DirectoryEncryption::kNone) {
    throw DirectoryError(
        DirectoryFailure::kRefused,
        "Refused to log on to directory server " +
            (connection.server.empty() ? std::string("of this computer's domain")
                                       : connection.server) +
            " as this computer's account without protection: Encryption=none gives the "
            "Kerberos login neither signing nor sealing. Set [Directory] Encryption=signing, "
            "starttls or ldaps (empty: signing) in " +
            connection.settings_file);
  }
  if (!connection.bind_user.empty() && encryption == DirectoryEncryption::kSigning) {
    throw DirectoryError(DirectoryFailure::kRefused,
                         "Encryption=signing is this computer's own Kerberos login on this "
                         "system: with [Directory] BindUser set in " +
                             connection.settings_file + ", use starttls or ldaps");
  }
  if (connection.server.empty() && !connection.bind_user.empty()) {
    throw DirectoryError(DirectoryFailure::kRefused,
                         "No directory server set: " + connection.settings_file +
                             " needs [Directory] Server (host or host:port) for BindUser; "
                             "without BindUser this computer's domain controller is found "
                             "through DNS");
  }
}

// The domain controllers of the machine account's realm, from DNS.
std::vector<ServiceTarget> DomainControllers(const MachineAccount& account,
                                             const DirectoryConnection& connection) {
  std::string domain = account.realm;
  for (char& c : domain) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  const std::string name = "_ldap._tcp.dc._msdcs." + domain;
  const ServiceLookup lookup = LookUpServiceTargets(name);
  if (lookup.targets.empty()) {
    throw DirectoryError(DirectoryFailure::kUnreachable,
                         "No domain controller found for realm " + account.realm +
                             " (of the keytab " + account.keytab + "): no SRV record " + name +
                             " (" + lookup.failure + "). Set [Directory] Server in " +
                             connection.settings_file +
                             ", or check this computer's DNS servers (/etc/resolv.conf)");
  }
  return lookup.targets;
}

timeval ToTimeval(std::chrono::seconds seconds) {
  return timeval{static_cast<time_t>(seconds.count()), 0};
}

// Owns the connection handle, so that a constructor that throws after connecting releases it.
struct LdapHandle {
  LDAP* ld = nullptr;
  ~LdapHandle() {
    if (ld != nullptr) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

class PosixDirectoryReader final : public DirectoryReader {
 public:
  // Connects to `server` (the setting, or a domain controller that DNS named) and binds: as
  // the machine `account` through GSSAPI when there is one, else with BindUser's password.
  PosixDirectoryReader(const DirectoryConnection& connection, const std::string& server,
                       const MachineAccount* account, std::shared_ptr<ConnectionSocket> socket)
      : connection_(connection), socket_(std::move(socket)) {
    if (account != nullptr) account_ = *account;
    encryption_ = EffectiveEncryption(connection);
    // libldap writes to a connection the server may have closed: that must be an error
    // return, not the end of the process.
    IgnoreBrokenPipes();
    const bool ldaps = encryption_ == DirectoryEncryption::kLdaps;
    const HostPort target = SplitServer(server, ldaps ? 636 : 389);
    where_ = server;
    host_ = target.host;
    port_ = target.port;
    const std::string host =
        target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    const std::string uri =
        std::string(ldaps ? "ldaps://" : "ldap://") + host + ":" + std::to_string(target.port);
    if (ldap_initialize(&handle_.ld, uri.c_str()) != LDAP_SUCCESS || handle_.ld == nullptr) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server '" + server + "' is no valid address");
    }
    socket_->Watch(ld_);
    int version = LDAP_VERSION3;
    ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    ldap_set_option(ld_, LDAP_OPT_RESTART, LDAP_OPT_ON);
    const timeval connect = ToTimeval(connection.connect_timeout);
    ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &connect);
    const timeval request = ToTimeval(connection.request_timeout);
    ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &request);
    if (encryption_ != DirectoryEncryption::kNone) ConfigureTls();

    if (encryption_ == DirectoryEncryption::kStartTls) {
      const int rc = ldap_start_tls_s(ld_, nullptr, nullptr);
      if (rc != LDAP_SUCCESS) throw ConnectFailure(rc, "StartTLS");
    }
    if (account_.principal.empty()) {
      Bind();
    } else {
      MachineBind();
    }
  }

  std::string DefaultNamingContext() override {
    char* attributes[] = {const_cast<char*>("defaultNamingContext"), nullptr};
    LDAPMessage* result = nullptr;
    timeval request = ToTimeval(connection_.request_timeout);
    const int rc = ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                                     nullptr, nullptr, &request, 1, &result);
    std::string context;
    if (rc == LDAP_SUCCESS) {
      if (LDAPMessage* entry = ldap_first_entry(ld_, result)) {
        if (berval** values = ldap_get_values_len(ld_, entry, "defaultNamingContext")) {
          if (values[0] != nullptr) context.assign(values[0]->bv_val, values[0]->bv_len);
          ldap_value_free_len(values);
        }
      }
    }
    ldap_msgfree(result);
    if (rc != LDAP_SUCCESS) throw ConnectFailure(rc, "reading the RootDSE");
    if (context.empty()) {
      throw DirectoryError(
          DirectoryFailure::kRefused,
          "Directory server " + where_ + " names no default naming context: set a search scope");
    }
    return context;
  }

  void SearchSubtree(const std::string& base, const std::string& filter,
                     const std::vector<std::string>& attributes, int page_size,
                     const std::function<void(const DirectoryEntry&)>& on_entry) override {
    std::vector<char*> attribute_list;
    for (const auto& name : attributes) attribute_list.push_back(const_cast<char*>(name.c_str()));
    attribute_list.push_back(nullptr);
    std::string cookie;
    std::size_t received = 0;
    bool first_page = true;
    do {
      LDAPControl* page_control = nullptr;
      berval cookie_value{static_cast<ber_len_t>(cookie.size()), cookie.data()};
      if (ldap_create_page_control(ld_, static_cast<ber_int_t>(page_size),
                                   cookie.empty() ? nullptr : &cookie_value, 1,
                                   &page_control) != LDAP_SUCCESS) {
        throw DirectoryError(DirectoryFailure::kRefused, "No paged-results control could be made");
      }
      LDAPControl* controls[] = {page_control, nullptr};
      int message_id = 0;
      int rc = ldap_search_ext(ld_, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                               attribute_list.data(), 0, controls, nullptr, nullptr, LDAP_NO_LIMIT,
                               &message_id);
      ldap_control_free(page_control);
      if (rc != LDAP_SUCCESS) throw SearchFailure(rc, base, received, first_page);

      std::string next_cookie;
      for (bool done = false; !done;) {
        LDAPMessage* message = nullptr;
        timeval request = ToTimeval(connection_.request_timeout);
        rc = ldap_result(ld_, message_id, LDAP_MSG_ONE, &request, &message);
        if (rc == 0) {
          ldap_abandon_ext(ld_, message_id, nullptr, nullptr);
          throw DirectoryError(DirectoryFailure::kUnreachable,
                               "Directory server " + where_ + " sent nothing for " +
                                   std::to_string(connection_.request_timeout.count()) +
                                   " s in the search below '" + base + "'; nothing exported");
        }
        if (rc < 0) {
          int code = LDAP_SERVER_DOWN;
          ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &code);
          throw SearchFailure(code, base, received, first_page && received == 0);
        }
        struct MessageFree {
          LDAPMessage* m;
          ~MessageFree() { ldap_msgfree(m); }
        } release{message};
        switch (ldap_msgtype(message)) {
          case LDAP_RES_SEARCH_ENTRY:
            on_entry(ToEntry(message));
            ++received;
            break;
          case LDAP_RES_SEARCH_RESULT: {
            int code = LDAP_SUCCESS;
            LDAPControl** server_controls = nullptr;
            char* diagnostic = nullptr;
            rc = ldap_parse_result(ld_, message, &code, nullptr, &diagnostic, nullptr,
                                   &server_controls, 0);
            const std::string diagnostic_text = diagnostic != nullptr ? diagnostic : "";
            ldap_memfree(diagnostic);
            if (rc == LDAP_SUCCESS && code == LDAP_SUCCESS) {
              LDAPControl* page =
                  ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, server_controls, nullptr);
              if (page != nullptr) {
                ber_int_t estimate = 0;
                berval returned{0, nullptr};
                if (ldap_parse_pageresponse_control(ld_, page, &estimate, &returned) ==
                    LDAP_SUCCESS) {
                  next_cookie.assign(returned.bv_val != nullptr ? returned.bv_val : "",
                                     returned.bv_len);
                  ber_memfree(returned.bv_val);
                }
              }
            }
            ldap_controls_free(server_controls);
            if (rc != LDAP_SUCCESS) code = rc;
            if (code != LDAP_SUCCESS) {
              throw SearchFailure(code, base, received, first_page, diagnostic_text);
            }
            done = true;
            break;
          }
          default:  // references to other servers: this export reads one domain
            break;
        }
      }
      cookie = std::move(next_cookie);
      first_page = false;
    } while (!cookie.empty());
  }

 private:
  void ConfigureTls() {
    int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    // The same trust as the HTTP client: SSL_CERT_FILE when set, else the system's CA file.
    if (const auto ca_file = TrustedCaFile()) {
      ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, ca_file->c_str());
    }
    int new_context = 0;
    ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &new_context);
  }

  std::string Diagnostic() const {
    char* text = nullptr;
    ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text);
    std::string result = text != nullptr ? text : "";
    ldap_memfree(text);
    return result;
  }

  std::string Detail(int rc) const {
    std::string detail = ldap_err2string(rc);
    const std::string diagnostic = Diagnostic();
    if (!diagnostic.empty() && diagnostic != detail) detail += " (" + diagnostic + ")";
    return detail;
  }

  // A failure before or during the bind: no connection, an untrusted certificate, a refusal.
  DirectoryError ConnectFailure(int rc, const std::string& step) const {
    const std::string diagnostic = Diagnostic();
    const bool tls = encryption_ != DirectoryEncryption::kNone &&
                     (diagnostic.find("certificate") != std::string::npos ||
                      diagnostic.find("TLS") != std::string::npos ||
                      diagnostic.find("host name") != std::string::npos ||
                      diagnostic.find("hostname") != std::string::npos);
    if (tls) {
      return DirectoryError(DirectoryFailure::kTlsUntrusted,
                            "TLS certificate of directory server " + where_ + " is not trusted (" +
                                step + "): " + diagnostic);
    }
    if (rc == LDAP_TIMEOUT) {
      return DirectoryError(DirectoryFailure::kUnreachable,
                            "Directory server " + where_ + " did not answer " + step + " within " +
                                std::to_string(connection_.request_timeout.count()) + " s");
    }
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR) {
      if (encryption_ != DirectoryEncryption::kNone &&
          TcpReachable(host_, port_, connection_.connect_timeout)) {
        return DirectoryError(DirectoryFailure::kTlsUntrusted,
                              "TLS certificate of directory server " + where_ +
                                  " is not trusted (" + step +
                                  "): the TLS handshake failed; the certificate must come from "
                                  "a trusted authority (SSL_CERT_FILE or the system's CA file) "
                                  "and be made out to '" +
                                  host_ + "'");
      }
      return DirectoryError(
          DirectoryFailure::kUnreachable,
          "Directory server " + where_ + " cannot be reached (" + step + "): " + Detail(rc));
    }
    return DirectoryError(DirectoryFailure::kRefused,
                          "Directory server " + where_ + " refused " + step + ": " + Detail(rc));
  }

  DirectoryError SearchFailure(int rc, const std::string& base, std::size_t received, bool at_start,
                               const std::string& diagnostic = "") const {
    SearchResult result = SearchResult::kOtherRefusal;
    if (rc == LDAP_NO_SUCH_OBJECT) result = SearchResult::kNoSuchObject;
    if (rc == LDAP_INVALID_DN_SYNTAX) result = SearchResult::kInvalidDn;
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR) result = SearchResult::kNoConnection;
    return platform::SearchFailure(
        result, base, where_, received, at_start,
        std::string(ldap_err2string(rc)) + (diagnostic.empty() ? "" : " (" + diagnostic + ")"));
  }

  void Bind() {
    berval credential{static_cast<ber_len_t>(connection_.bind_password.size()),
                      const_cast<char*>(connection_.bind_password.data())};
    const int rc = ldap_sasl_bind_s(ld_, connection_.bind_user.c_str(), LDAP_SASL_SIMPLE,
                                    &credential, nullptr, nullptr, nullptr);
    if (rc == LDAP_SUCCESS) return;
    if (rc == LDAP_INVALID_CREDENTIALS) {
      const std::string diagnostic = Diagnostic();
      const std::string reason = BindRefusalReason(diagnostic);
      throw DirectoryError(
          DirectoryFailure::kBindRefused,
          "Directory server " + where_ + " refused the bind as '" + connection_.bind_user + "': " +
              (reason.empty() ? "invalid credentials (wrong password, locked, disabled or "
                                "expired account)"
                              : reason) +
              (diagnostic.empty() ? "" : " [" + diagnostic + "]"));
    }
    if (rc == LDAP_STRONG_AUTH_REQUIRED || rc == LDAP_CONFIDENTIALITY_REQUIRED) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server " + where_ +
                               " refuses a bind without encryption: use starttls or ldaps (" +
                               Detail(rc) + ")");
    }
    throw ConnectFailure(rc, "the bind as '" + connection_.bind_user + "'");
  }

  // GSSAPI asks for nothing but an authorization identity, which stays the account's own.
  static int Interact(LDAP*, unsigned, void*, void* prompts) {
    for (auto* prompt = static_cast<sasl_interact_t*>(prompts); prompt->id != SASL_CB_LIST_END;
         ++prompt) {
      prompt->result = "";
      prompt->len = 0;
    }
    return LDAP_SUCCESS;
  }

  void MachineBind() {
    // The connection first: a server that cannot be reached is that, whatever Kerberos says,
    // and the next domain controller is tried.
    if (encryption_ != DirectoryEncryption::kStartTls) {
      const int rc = ldap_connect(ld_);
      if (rc != LDAP_SUCCESS) throw ConnectFailure(rc, "connecting");
    }
    const std::string who = "this computer's account " + account_.principal;
    const MachineLogin login(account_, host_, where_);
    // The service principal is named after the server as it was given (ldap/<host>), not
    // after a reverse lookup of its address: libldap would name a server on 127.0.0.1 after
    // this machine. Kerberos' own rules (krb5.conf) still apply to the name.
    ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
    // signing: integrity and confidentiality from GSSAPI itself. Under TLS no second layer:
    // the connection is protected, and Active Directory refuses sealing inside TLS.
    const bool seal = encryption_ == DirectoryEncryption::kSigning;
    char properties_seal[] = "minssf=56";
    char properties_tls[] = "maxssf=0";
    ldap_set_option(ld_, LDAP_OPT_X_SASL_SECPROPS, seal ? properties_seal : properties_tls);
    const int rc = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr,
                                                LDAP_SASL_QUIET, &Interact, nullptr);
    if (rc == LDAP_SUCCESS) {
      ber_len_t ssf = 0;
      ldap_get_option(ld_, LDAP_OPT_X_SASL_SSF, &ssf);
      if (seal && ssf == 0) {
        throw DirectoryError(DirectoryFailure::kRefused,
                             "Directory server " + where_ + " bound " + who +
                                 " without signing or sealing: refused, as any login without "
                                 "protection");
      }
      return;
    }
    const std::string diagnostic = Diagnostic();
    if (rc == LDAP_AUTH_UNKNOWN || diagnostic.find("no mechanism") != std::string::npos) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "This system's SASL library has no GSSAPI mechanism for the login "
                           "of " +
                               who +
                               ": install its Kerberos module "
                               "(libsasl2-modules-gssapi-mit) (" +
                               Detail(rc) + ")");
    }
    if (diagnostic.find("lock skew") != std::string::npos) {
      throw KerberosFailure(KRB5KRB_AP_ERR_SKEW, diagnostic, account_, "", where_);
    }
    if (rc == LDAP_INVALID_CREDENTIALS) {
      throw DirectoryError(
          DirectoryFailure::kBindRefused,
          "Directory server " + where_ + " refused the bind as " + who + ": " + Detail(rc));
    }
    if (!seal && (rc == LDAP_STRONG_AUTH_REQUIRED || rc == LDAP_UNWILLING_TO_PERFORM)) {
      // Samba's DC, when it requires strong authentication: GSSAPI must sign or seal, which
      // it allows only outside TLS.
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server " + where_ + " refuses the Kerberos login of " + who +
                               " under TLS without signing and sealing: use " +
                               "Encryption=signing (" + Detail(rc) + ")");
    }
    throw ConnectFailure(rc, "the bind as " + who);
  }

  // One pass over the entry: each attribute's name comes with its values. (Asking for an
  // attribute's values by name searches the entry from its start again, once per attribute,
  // which cost more processor time than everything else of the export.)
  DirectoryEntry ToEntry(LDAPMessage* message) const {
    DirectoryEntry entry;
    BerElement* ber = nullptr;
    berval dn{};
    if (ldap_get_dn_ber(ld_, message, &ber, &dn) == LDAP_SUCCESS) {
      entry.dn.assign(dn.bv_val, dn.bv_len);
      berval name{};
      berval* values = nullptr;
      while (ldap_get_attribute_ber(ld_, message, ber, &name, &values) == LDAP_SUCCESS &&
             name.bv_val != nullptr) {
        DirectoryAttribute attribute{std::string(name.bv_val, name.bv_len), {}};
        if (values != nullptr) {
          for (const berval* value = values; value->bv_val != nullptr; ++value) {
            attribute.values.emplace_back(value->bv_val, value->bv_len);
          }
          ldap_memfree(values);
          values = nullptr;
        }
        entry.attributes.push_back(std::move(attribute));
      }
    }
    if (ber != nullptr) ber_free(ber, 0);
    return entry;
  }

  DirectoryConnection connection_;
  MachineAccount account_;  // empty principal: the simple bind of BindUser
  DirectoryEncryption encryption_ = DirectoryEncryption::kStartTls;
  std::string where_;
  std::string host_;
  int port_ = 0;
  std::shared_ptr<ConnectionSocket> socket_;  // before the handle, which calls it when closing
  LdapHandle handle_;
  LDAP*& ld_ = handle_.ld;
};

}  // namespace

std::unique_ptr<DirectoryReader> OpenDirectory(const DirectoryConnection& connection) {
  // The defaults are never clear: a failed StartTLS ends the connection, and the machine
  // account's GSSAPI login insists on its own protection layer.
  RefuseClearTextPassword(connection, "starttls or ldaps (empty: starttls)");
  CheckAccount(connection);
  std::optional<MachineAccount> account;
  if (connection.bind_user.empty()) account = FindMachineAccount(connection.settings_file);
  auto socket = std::make_shared<ConnectionSocket>();
  return OpenWithinDeadline(
      connection,
      [connection, account, socket]() -> std::unique_ptr<DirectoryReader> {
        const MachineAccount* machine = account ? &*account : nullptr;
        const auto open = [&](const std::string& server) {
          return std::make_unique<PosixDirectoryReader>(connection, server, machine, socket);
        };
        if (!connection.server.empty()) return open(connection.server);
        // The domain's controllers, in the order DNS asks for; the next one when one cannot
        // be reached. Any other failure is the domain's answer and ends the attempt.
        const bool ldaps = EffectiveEncryption(connection) == DirectoryEncryption::kLdaps;
        std::string tried;
        for (const ServiceTarget& target : DomainControllers(*account, connection)) {
          const std::string server = target.host + ":" + std::to_string(ldaps ? 636 : target.port);
          try {
            return open(server);
          } catch (const DirectoryError& error) {
            if (error.failure() != DirectoryFailure::kUnreachable) throw;
            tried += std::string(tried.empty() ? "" : "; ") + error.what();
          }
        }
        throw DirectoryError(
            DirectoryFailure::kUnreachable,
            "No domain controller of realm " + account->realm + " could be reached: " + tried);
      },
      [socket] { socket->ShutDown(); });
}

}  // namespace quorlan::platform
