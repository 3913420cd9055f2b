// Windows: the directory reader over the system's LDAP client (wldap32): Negotiate with signing
// and sealing as the service's own account by default, the domain controller found by DsGetDcName.
#include <windows.h>
#include <dsgetdc.h>
#include <lm.h>
#include <rpc.h>
#include <winldap.h>
// After winldap.h, which declares what it uses.
#include <winber.h>

#include <string>
#include <utility>

#include "platform/directory.h"
#include "platform/directory_deadline.h"
#include "platform/directory_failures.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

using win32::SystemErrorText;
using win32::Utf8ToWide;
using win32::WideToUtf8;

// Size limit given to the paged search: LDAP reads zero as no limit from the client, so only the
// page size bounds an answer.
constexpr ULONG kNoLimit = 0;

// Host and port apart, as the wldap32 session calls take them.
struct HostPort {
  std::wstring host;
  ULONG port = 0;
};

// Splits at the colon only when there is exactly one: "dc1.corp:3269" gives host "dc1.corp" and
// port 3269, while "dc1.corp" keeps `default_port`. A text with several colons, such as a bare
// IPv6 address, stays whole as the host, also with the default port.
HostPort SplitServer(const std::string& server, ULONG default_port) {
  HostPort result{Utf8ToWide(server), default_port};
  const std::size_t colon = server.rfind(':');
  if (colon != std::string::npos && server.find(':') == colon) {
    result.host = Utf8ToWide(server.substr(0, colon));
    try {
      // stoul throws for a text without leading digits ("dc1:" or "dc1:x") and for a number too
      // large for it; both become a refusal that names the server setting.
      result.port = static_cast<ULONG>(std::stoul(server.substr(colon + 1)));
    } catch (const std::exception&) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server '" + server + "' has no valid port number");
    }
  }
  return result;
}

// The domain controller of this computer's domain, by the system's lookup. `settings_file`
// is where a server can be set instead.
std::string OwnDomainController(const std::string& settings_file) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  // The null names mean this computer and its own domain. DS_RETURN_DNS_NAME asks for a DNS name,
  // which the LDAP session can resolve.
  const DWORD rc = DsGetDcNameW(nullptr, nullptr, nullptr, nullptr,
                                DS_DIRECTORY_SERVICE_REQUIRED | DS_RETURN_DNS_NAME, &info);
  if (rc != ERROR_SUCCESS || info == nullptr || info->DomainControllerName == nullptr) {
    if (info != nullptr) NetApiBufferFree(info);
    throw DirectoryError(DirectoryFailure::kUnreachable,
                         "No domain controller of this computer's domain found (DsGetDcName: " +
                             SystemErrorText(rc) + " (" + std::to_string(rc) +
                             ")): is the computer a domain member? Otherwise set [Directory] "
                             "Server in " +
                             settings_file);
  }
  // Copied before the system's buffer is freed. The lookup puts two backslashes before the name,
  // which the loop below strips: "\\dc1.corp" becomes "dc1.corp".
  std::wstring name = info->DomainControllerName;
  NetApiBufferFree(info);
  while (!name.empty() && name.front() == L'\\') name.erase(0, 1);
  return WideToUtf8(name);
}

// Whole seconds only; the microseconds part stays zero.
l_timeval ToTimeval(std::chrono::seconds seconds) {
  return l_timeval{static_cast<LONG>(seconds.count()), 0};
}

// Gives the library's text with the code behind it, so a message for LDAP_SERVER_DOWN ends in
// "(81)". The text belongs to the library and must not be freed.
std::string ErrorName(ULONG rc) {
  const PWCHAR text = ldap_err2stringW(rc);
  return (text != nullptr ? WideToUtf8(text) : "LDAP error") + " (" + std::to_string(rc) + ")";
}

// Owns the session. As a member it also releases the session when the constructor of
// WinDirectoryReader throws halfway, where that class's own destructor would not run.
struct LdapHandle {
  LDAP* ld = nullptr;
  ~LdapHandle() {
    if (ld != nullptr) ldap_unbind(ld);
  }
};

// One LDAP session, connected and bound by the constructor, so an object that exists is ready to
// search. The constructor settles encryption and server first, then sets options, connects, starts
// TLS if asked and binds; a failure at any of these steps throws DirectoryError. The searches then
// share that session and the stored connection settings. All calls are synchronous and block the
// calling thread.
class WinDirectoryReader final : public DirectoryReader {
 public:
  explicit WinDirectoryReader(const DirectoryConnection& connection) : connection_(connection) {
    // The system default is resolved to signing once here; later code tests only `encryption_`,
    // never the setting itself.
    encryption_ = connection.encryption == DirectoryEncryption::kSystemDefault
                      ? DirectoryEncryption::kSigning
                      : connection.encryption;
    // An empty server setting means the domain controller lookup, which can throw before any
    // session exists.
    where_ = connection.server.empty() ? OwnDomainController(connection.settings_file)
                                       : connection.server;
    const bool ldaps = encryption_ == DirectoryEncryption::kLdaps;
    const HostPort target = SplitServer(where_, ldaps ? LDAP_SSL_PORT : LDAP_PORT);
    // A copy that can be written to, since the session calls take a non-const text and `target` is
    // const.
    std::wstring host = target.host;
    // Creates the session without contacting the server; the network is first used by ldap_connect
    // below. A null session therefore points to the address or local resources, not to an
    // unreachable server.
    handle_.ld =
        ldaps ? ldap_sslinitW(host.data(), target.port, 1) : ldap_initW(host.data(), target.port);
    if (handle_.ld == nullptr) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server '" + where_ +
                               "' is no valid address: " + ErrorName(LdapGetLastError()));
    }
    // Version 3 is needed for what follows: StartTLS and the paged-results control do not exist in
    // version 2. The option takes the address of the number, whereas the on/off options take the
    // constant itself.
    ULONG version = LDAP_VERSION3;
    ldap_set_optionW(ld(), LDAP_OPT_PROTOCOL_VERSION, &version);
    // With referrals on, the client would follow the server's pointers to other servers during a
    // subtree search and contact hosts nobody configured.
    ldap_set_optionW(ld(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // Must be set before the bind, because signing and sealing are negotiated in it.
    if (encryption_ == DirectoryEncryption::kSigning) {
      ldap_set_optionW(ld(), LDAP_OPT_SIGN, LDAP_OPT_ON);
      ldap_set_optionW(ld(), LDAP_OPT_ENCRYPT, LDAP_OPT_ON);
    }
    // Connecting explicitly applies the connect time-out and lets an unreachable server be told
    // apart from a refused bind.
    l_timeval connect = ToTimeval(connection.connect_timeout);
    ULONG rc = ldap_connect(ld(), &connect);
    if (rc != LDAP_SUCCESS) {
      throw DirectoryError(DirectoryFailure::kUnreachable,
                           "Directory server " + where_ + " cannot be reached" +
                               (ldaps ? " (or its TLS certificate is not trusted)" : "") + ": " +
                               Detail(rc));
    }
    // StartTLS turns the open plain connection into an encrypted one, so it comes after the
    // connect and before the bind, which may send a password.
    if (encryption_ == DirectoryEncryption::kStartTls) {
      ULONG server_return = 0;
      rc = ldap_start_tls_sW(ld(), &server_return, nullptr, nullptr, nullptr);
      if (rc != LDAP_SUCCESS) {
        throw DirectoryError(DirectoryFailure::kTlsUntrusted,
                             "StartTLS with directory server " + where_ +
                                 " failed (is its TLS certificate trusted?): " + Detail(rc));
      }
    }
    Bind();
  }

  std::string DefaultNamingContext() override {
    std::wstring attribute = L"defaultNamingContext";
    PWCHAR attributes[] = {attribute.data(), nullptr};
    std::wstring filter = L"(objectClass=*)";
    // An empty base with base scope addresses the RootDSE, the server's entry about itself.
    std::wstring base;
    LDAPMessage* result = nullptr;
    l_timeval request = ToTimeval(connection_.request_timeout);
    const ULONG rc = ldap_search_ext_sW(ld(), base.data(), LDAP_SCOPE_BASE, filter.data(),
                                        attributes, 0, nullptr, nullptr, &request, 1, &result);
    std::string context;
    if (rc == LDAP_SUCCESS && result != nullptr) {
      if (LDAPMessage* entry = ldap_first_entry(ld(), result)) {
        if (berval** values = ldap_get_values_lenW(ld(), entry, attribute.data())) {
          // The value is bytes, already UTF-8 in LDAP version 3, so it needs no conversion from
          // wide text. It is copied because the values and the message are freed below.
          if (values[0] != nullptr) context.assign(values[0]->bv_val, values[0]->bv_len);
          ldap_value_free_len(values);
        }
      }
    }
    // A failed search can still hand out a message, so it is freed before the error is thrown.
    if (result != nullptr) ldap_msgfree(result);
    if (rc != LDAP_SUCCESS) {
      throw DirectoryError(
          DirectoryFailure::kUnreachable,
          "Directory server " + where_ + " did not answer the RootDSE: " + Detail(rc));
    }
    // Reached when the server answered but the entry, the attribute or its value was missing.
    if (context.empty()) {
      throw DirectoryError(
          DirectoryFailure::kRefused,
          "Directory server " + where_ + " names no default naming context: set a search scope");
    }
    return context;
  }

  // One page at a time (ldap_search_ext_sW): memory holds one page whatever the directory's
  // size; the asynchronous calls are not reliable under every wldap32 this runs on.
  void SearchSubtree(const std::string& base, const std::string& filter,
                     const std::vector<std::string>& attributes, int page_size,
                     const std::function<void(const DirectoryEntry&)>& on_entry) override {
    // These texts and the list of pointers live through all pages, as every page repeats the same
    // search with a new cookie.
    std::wstring wide_base = Utf8ToWide(base);
    std::wstring wide_filter = Utf8ToWide(filter);
    std::vector<std::wstring> names;
    for (const auto& name : attributes) names.push_back(Utf8ToWide(name));
    // Pointers are taken only after `names` is complete: growing the vector could move the strings
    // and leave earlier pointers dangling. The call finds the end of the list by the null.
    std::vector<PWCHAR> attribute_list;
    for (auto& name : names) attribute_list.push_back(name.data());
    attribute_list.push_back(nullptr);

    // The server's bookmark between pages. It is empty before the first page and again after the
    // last: 2500 entries at a page size of 1000 take three searches of 1000, 1000 and 500.
    std::string cookie;
    std::size_t received = 0;
    bool first_page = true;
    do {
      berval cookie_value{static_cast<ULONG>(cookie.size()), cookie.data()};
      PLDAPControlW page_control = nullptr;
      // The 1 marks the control as critical, so a server that cannot page must refuse the search
      // instead of ignoring the control.
      ULONG rc =
          ldap_create_page_controlW(ld(), static_cast<ULONG>(page_size),
                                    cookie.empty() ? nullptr : &cookie_value, 1, &page_control);
      if (rc != LDAP_SUCCESS) {
        throw DirectoryError(DirectoryFailure::kRefused,
                             "No paged-results control could be made: " + ErrorName(rc));
      }
      PLDAPControlW controls[] = {page_control, nullptr};
      LDAPMessage* result = nullptr;
      // The time-out holds for each page, not for the whole search.
      l_timeval request = ToTimeval(connection_.request_timeout);
      rc = ldap_search_ext_sW(ld(), wide_base.data(), LDAP_SCOPE_SUBTREE, wide_filter.data(),
                              attribute_list.data(), 0, controls, nullptr, &request, kNoLimit,
                              &result);
      ldap_control_freeW(page_control);
      // Frees the page's message at the end of each round, also when `on_entry` or an error below
      // throws.
      struct MessageFree {
        LDAPMessage* m;
        ~MessageFree() {
          if (m != nullptr) ldap_msgfree(m);
        }
      } release{result};
      if (rc != LDAP_SUCCESS) throw SearchFailure(rc, base, received, first_page);

      for (LDAPMessage* entry = ldap_first_entry(ld(), result); entry != nullptr;
           entry = ldap_next_entry(ld(), entry)) {
        // The entry is a temporary: a callback that keeps it must copy it. Entries are passed on
        // as they come, so a later failure can follow entries already delivered.
        on_entry(ToEntry(entry));
        ++received;
      }
      ULONG code = LDAP_SUCCESS;
      PLDAPControlW* server_controls = nullptr;
      // `rc` tells whether the answer could be parsed, `code` what the server said of the search.
      // FALSE leaves the message to `release`; TRUE would free it twice.
      rc = ldap_parse_resultW(ld(), result, &code, nullptr, nullptr, nullptr, &server_controls,
                              FALSE);
      std::string next_cookie;
      if (rc == LDAP_SUCCESS && server_controls != nullptr) {
        ULONG total = 0;
        berval* returned = nullptr;
        if (ldap_parse_page_controlW(ld(), server_controls, &total, &returned) == LDAP_SUCCESS &&
            returned != nullptr) {
          // A string cannot be assigned from null, even with length zero. Without a page control
          // in the answer the cookie stays empty and the loop ends.
          next_cookie.assign(returned->bv_val != nullptr ? returned->bv_val : "", returned->bv_len);
          ber_bvfree(returned);
        }
      }
      if (server_controls != nullptr) ldap_controls_freeW(server_controls);
      if (rc != LDAP_SUCCESS) code = rc;
      if (code != LDAP_SUCCESS) throw SearchFailure(code, base, received, first_page);
      cookie = std::move(next_cookie);
      first_page = false;
    } while (!cookie.empty());
  }

 private:
  LDAP* ld() const { return handle_.ld; }

  // The server's own text for the last error on this session, so it is read right after the
  // failing call. The library allocates it; empty when there is none.
  std::string ServerError() const {
    PWCHAR text = nullptr;
    if (ldap_get_optionW(ld(), LDAP_OPT_SERVER_ERROR, &text) != LDAP_SUCCESS || text == nullptr) {
      return "";
    }
    std::string result = WideToUtf8(text);
    ldap_memfreeW(text);
    return result;
  }

  std::string Detail(ULONG rc) const {
    const std::string server = ServerError();
    return ErrorName(rc) + (server.empty() ? "" : " [" + server + "]");
  }

  // Sorts the LDAP code into the classes of the shared SearchFailure and returns the error for the
  // caller to throw. A time-out counts as a lost connection; codes not listed stay kOtherRefusal.
  DirectoryError SearchFailure(ULONG rc, const std::string& base, std::size_t received,
                               bool at_start) const {
    SearchResult result = SearchResult::kOtherRefusal;
    if (rc == LDAP_NO_SUCH_OBJECT) result = SearchResult::kNoSuchObject;
    if (rc == LDAP_INVALID_DN_SYNTAX) result = SearchResult::kInvalidDn;
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) {
      result = SearchResult::kNoConnection;
    }
    // The qualification is needed: this method's name hides the function of the namespace.
    return platform::SearchFailure(result, base, where_, received, at_start, Detail(rc));
  }

  void Bind() {
    ULONG rc = LDAP_SUCCESS;
    // The process's own account can only log on by Negotiate, whatever the encryption. A simple
    // bind is left for a named account without signing.
    const bool negotiate =
        encryption_ == DirectoryEncryption::kSigning || connection_.bind_user.empty();
    std::string who = connection_.bind_user.empty() ? "this computer's account"
                                                    : "'" + connection_.bind_user + "'";
    if (negotiate) {
      if (connection_.bind_user.empty()) {
        // The process's own logon: the computer account for a service running as LocalSystem.
        rc = ldap_bind_sW(ld(), nullptr, nullptr, LDAP_AUTH_NEGOTIATE);
      } else {
        // "DOMAIN\user" or "user@domain" (the latter given whole as the user name).
        std::wstring user = Utf8ToWide(connection_.bind_user);
        std::wstring domain;
        const std::size_t slash = user.find(L'\\');
        if (slash != std::wstring::npos) {
          domain = user.substr(0, slash);
          user = user.substr(slash + 1);
        }
        std::wstring password = Utf8ToWide(connection_.bind_password);
        // Holds only pointers into the three strings, which must outlive the bind. The lengths
        // count characters without the closing null.
        SEC_WINNT_AUTH_IDENTITY_W identity{};
        identity.User = reinterpret_cast<unsigned short*>(user.data());
        identity.UserLength = static_cast<unsigned long>(user.size());
        identity.Domain = reinterpret_cast<unsigned short*>(domain.data());
        identity.DomainLength = static_cast<unsigned long>(domain.size());
        identity.Password = reinterpret_cast<unsigned short*>(password.data());
        identity.PasswordLength = static_cast<unsigned long>(password.size());
        identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
        // For Negotiate, wldap32 takes the identity structure through the parameter meant for the
        // credential text, hence the cast.
        rc = ldap_bind_sW(ld(), nullptr, reinterpret_cast<PWCHAR>(&identity), LDAP_AUTH_NEGOTIATE);
        // Wipes the wide copy before the error handling below can throw.
        SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
      }
    } else {
      if (connection_.bind_password.empty()) {
        // An empty password makes a simple bind anonymous, which reads nothing of use.
        throw DirectoryError(
            DirectoryFailure::kRefused,
            "No BindPassword set for [Directory] BindUser in " + connection_.settings_file);
      }
      std::wstring user = Utf8ToWide(connection_.bind_user);
      std::wstring password = Utf8ToWide(connection_.bind_password);
      rc = ldap_simple_bind_sW(ld(), user.data(), password.data());
      SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    }
    if (rc == LDAP_SUCCESS) return;
    // Fetched once, as both the search for a reason and the message use it.
    const std::string server = ServerError();
    if (rc == LDAP_INVALID_CREDENTIALS) {
      const std::string reason = BindRefusalReason(server);
      throw DirectoryError(
          DirectoryFailure::kBindRefused,
          "Directory server " + where_ + " refused the bind as " + who + ": " +
              (reason.empty() ? "invalid credentials (wrong password, locked, disabled or "
                                "expired account)"
                              : reason) +
              (server.empty() ? "" : " [" + server + "]"));
    }
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) {
      throw DirectoryError(
          DirectoryFailure::kUnreachable,
          "Directory server " + where_ + " cannot be reached (bind as " + who + "): " + Detail(rc));
    }
    // The server's policy demands a protected bind, so the message names the settings that provide
    // one.
    if (rc == LDAP_STRONG_AUTH_REQUIRED) {
      throw DirectoryError(DirectoryFailure::kRefused,
                           "Directory server " + where_ +
                               " refuses this bind without signing or encryption: use "
                               "Encryption=signing, ldaps or starttls (" +
                               Detail(rc) + ")");
    }
    throw DirectoryError(
        DirectoryFailure::kRefused,
        "Directory server " + where_ + " refused the bind as " + who + ": " + Detail(rc));
  }

  // Copies everything out of the message, so the entry stays valid after its page is freed.
  DirectoryEntry ToEntry(LDAPMessage* message) const {
    DirectoryEntry entry;
    if (PWCHAR dn = ldap_get_dnW(ld(), message)) {
      entry.dn = WideToUtf8(dn);
      ldap_memfreeW(dn);
    }
    // The library's cursor over the attributes, allocated by the first call and carried through
    // the next ones.
    BerElement* ber = nullptr;
    for (PWCHAR name = ldap_first_attributeW(ld(), message, &ber); name != nullptr;
         name = ldap_next_attributeW(ld(), message, ber)) {
      DirectoryAttribute attribute{WideToUtf8(name), {}};
      if (berval** values = ldap_get_values_lenW(ld(), message, name)) {
        // The array ends with a null pointer. Taking each value by its length keeps binary values
        // with zero bytes whole.
        for (berval** value = values; *value != nullptr; ++value) {
          attribute.values.emplace_back((*value)->bv_val, (*value)->bv_len);
        }
        ldap_value_free_len(values);
      }
      ldap_memfreeW(name);
      // An attribute whose values could not be read is still listed, with none.
      entry.attributes.push_back(std::move(attribute));
    }
    // The 0 frees only the cursor; its buffer belongs to the message.
    if (ber != nullptr) ber_free(ber, 0);
    return entry;
  }

  // A copy, as the time-outs are needed for each later search.
  DirectoryConnection connection_;
  DirectoryEncryption encryption_ = DirectoryEncryption::kSigning;
  // The server as configured or found, port included if one was given; used in the error messages.
  std::string where_;
  LdapHandle handle_;
};

}  // namespace

std::unique_ptr<DirectoryReader> OpenDirectory(const DirectoryConnection& connection) {
  // The default, Negotiate with signing and sealing, never sends a password; a named account
  // with Encryption=none would be a simple bind in the clear.
  RefuseClearTextPassword(connection, "signing, ldaps or starttls (empty: signing)");
  // Nothing can interrupt wldap32's synchronous bind, which has no time-out: at the deadline
  // the export fails and the bind is left to return on its own.
  return OpenWithinDeadline(
      connection,
      [connection]() -> std::unique_ptr<DirectoryReader> {
        // The whole constructor, domain controller lookup included, runs under the deadline. The
        // lambda holds its own copy of the connection because an abandoned open can outlast the
        // caller's.
        return std::make_unique<WinDirectoryReader>(connection);
      },
      nullptr);
}

}  // namespace quorlan::platform
