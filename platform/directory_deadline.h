// Connecting and binding to a directory server, bounded as a whole. The LDAP clients bound
// neither all of it nor the same parts: wldap32's synchronous bind has no time-out at all, and
// libldap's TLS handshake on an LDAPS connection waits for a server that never answers without
// end. An export must fail with a line an admin can read, not hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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
template <typename Open>
std::unique_ptr<DirectoryReader> OpenWithinDeadline(const DirectoryConnection& connection,
                                                    Open open,
                                                    const std::function<void()>& interrupt) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::unique_ptr<DirectoryReader> reader;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread worker([outcome, open = std::move(open)]() mutable {
    std::unique_ptr<DirectoryReader> reader;
    std::exception_ptr error;
    try {
      reader = open();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->reader = std::move(reader);
    outcome->error = error;
    outcome->done = true;
    outcome->changed.notify_all();
  });

  const std::chrono::seconds limit = OpenDeadline(connection);
  std::unique_lock<std::mutex> lock(outcome->mutex);
  if (outcome->changed.wait_for(lock, limit, [&] { return outcome->done; })) {
    lock.unlock();
    worker.join();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->reader);
  }
  if (interrupt) {
    lock.unlock();
    interrupt();
    lock.lock();
    // An interrupted call returns at once; the grace only covers a busy machine.
    outcome->changed.wait_for(lock, std::chrono::seconds(10), [&] { return outcome->done; });
  }
  const bool ended = outcome->done;
  lock.unlock();
  if (ended) {
    worker.join();
  } else {
    worker.detach();
  }
  const std::string where =
      connection.server.empty() ? "of this computer's domain" : connection.server;
  throw DirectoryError(DirectoryFailure::kUnreachable,
                       "Directory server " + where + " did not answer within " +
                           std::to_string(limit.count()) +
                           " s (connecting, TLS and the bind); nothing exported");
}

}  // namespace quorlan::platform
