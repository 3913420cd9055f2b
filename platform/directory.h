// Reading a directory over LDAP: connect, bind, and paged subtree searches streamed entry by entry.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorlan::platform {

// How the connection is protected, as the program's settings name it. Only kNone is ever clear:
// StartTLS that fails ends the connection rather than going on without TLS.
enum class DirectoryEncryption {
  kSystemDefault,  // Windows, and Linux without a named account: kSigning; else StartTLS
  kLdaps,          // TLS from the first byte (port 636 unless one is given)
  kStartTls,       // plain port, then TLS before the bind
  kSigning,        // Windows: Negotiate; Linux: GSSAPI; both with signing and sealing
  kNone,           // plain LDAP: no bind with a password (RefuseClearTextPassword)
};

struct DirectoryConnection {
  // Host, optionally ":port". Empty: the machine's own domain, found by the system's
  // domain-controller lookup (Windows) or the DNS SRV records of the keytab's realm (Linux).
  std::string server;
  DirectoryEncryption encryption = DirectoryEncryption::kSystemDefault;
  // Empty: this computer's own account: the process's logon through Negotiate (Windows), the
  // system keytab's machine account through Kerberos (Linux).
  std::string bind_user;
  std::string bind_password;
  // Connecting (TCP and TLS handshake) may take this long.
  std::chrono::seconds connect_timeout{15};
  // Each request (bind, one page of a search) may take this long for its answer.
  std::chrono::seconds request_timeout{120};
  // Where these settings are kept, as the messages that ask for a change name it; the program
  // that owns the settings file fills it in.
  std::string settings_file;
};

// One entry of a search: its DN and its attributes as the server sent them (binary safe).
struct DirectoryAttribute {
  std::string name;
  std::vector<std::string> values;
};

struct DirectoryEntry {
  std::string dn;
  std::vector<DirectoryAttribute> attributes;

  // The values of an attribute (names compared without regard to ASCII case), nullptr when
  // the entry does not have it.
  const std::vector<std::string>* Find(std::string_view name) const;
};

// What went wrong, for the caller that wants to tell the kinds apart (tests, mostly); the
// message already says it to an admin.
enum class DirectoryFailure {
  kUnreachable,     // no connection to the server (or no server found)
  kTlsUntrusted,    // the server's certificate is not trusted or not for that name
  kBindRefused,     // wrong password, locked, disabled or expired account
  kScopeNotFound,   // the search base does not exist
  kPageCookieLost,  // the connection broke off in the middle of a paged search
  kRefused,         // a setting this system cannot use, or another refusal by the server
};

class DirectoryError : public Error {
 public:
  DirectoryError(DirectoryFailure failure, const std::string& message)
      : Error(message), failure_(failure) {}
  DirectoryFailure failure() const { return failure_; }

 private:
  DirectoryFailure failure_;
};

// An open, bound connection. Every call blocks, each request no longer than the request
// time-out; failures throw DirectoryError with a message an admin can act on.
class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  // The domain's default naming context, from the RootDSE.
  virtual std::string DefaultNamingContext() = 0;

  // Searches the subtree below `base` with paged results (`page_size` entries a page) and
  // hands each entry to `on_entry` as it arrives; only `attributes` are asked for. An
  // exception thrown by `on_entry` ends the search and travels up.
  virtual void SearchSubtree(const std::string& base, const std::string& filter,
                             const std::vector<std::string>& attributes, int page_size,
                             const std::function<void(const DirectoryEntry&)>& on_entry) = 0;
};

// Connects and binds as `connection` says. A bind with a password over plain LDAP is refused
// before anything is sent (RefuseClearTextPassword).
std::unique_ptr<DirectoryReader> OpenDirectory(const DirectoryConnection& connection);

// A password never crosses the network in clear text: with Encryption=none a bind that carries
// one (a simple bind sends it as it stands) throws DirectoryError (kRefused) saying why and
// naming `protections`, the settings of this system that protect it ("starttls or ldaps").
// A bind without a password (anonymous, or Windows' own account through Negotiate) stays
// possible over plain LDAP.
void RefuseClearTextPassword(const DirectoryConnection& connection, std::string_view protections);

// Why a server refused a bind, from the data code that Active Directory puts into its
// diagnostic text ("... data 775, ..."); "" when the text carries none we know.
std::string BindRefusalReason(std::string_view diagnostic);

}  // namespace quorlan::platform
