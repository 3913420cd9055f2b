// Connecting and binding to a directory server, bounded as a whole. The LDAP clients bound
// neither all of it nor the same parts: wldap32's synchronous bind has no time-out at all, and
// libldap's TLS handshake on an LDAPS connection waits for a server that never answers without
// end. An export must fail with a line an admin can read, not hang.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/directory.h"

namespace quorlan::platform {

// How long connecting, TLS and the bind may take together.
inline std::chrono::seconds OpenDeadline(const DirectoryConnection& connection) {
  return connection.connect_timeout + connection.request_timeout;
}

// Runs `open` (which connects and binds) on a thread of its own and returns its reader, or
// rethrows its error. When it has not returned by the deadline, `interrupt` (if any) is called
// to make it return, and a DirectoryError says that the server did not answer. A worker that
// still does not return is left to itself: it owns everything it uses and releases the
// connection if it ever returns. Nothing else can end a call that a library does not bound.
std::unique_ptr<DirectoryReader> OpenWithinDeadline(
    const DirectoryConnection& connection, std::function<std::unique_ptr<DirectoryReader>()> open,
    const std::function<void()>& interrupt);

}  // namespace quorlan::platform
