// What both directory readers share: the admin's lines for refusals and failed searches, and
// the deadline on connecting and binding.
#include "platform/directory.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/directory_deadline.h"
#include "platform/directory_failures.h"

namespace quorlan::platform {

// Turns settings, result codes and diagnostic texts into errors for an admin, and runs a blocking
// open on a second thread so that the caller can stop waiting for it. RefuseClearTextPassword
// throws its error itself, while SearchFailure returns one for the caller to throw; neither keeps
// state. OpenWithinDeadline shares one mutex-guarded outcome between caller and worker. Find
// returns a pointer into the entry itself, so it holds only while the entry's attributes stay
// unchanged.
const std::vector<std::string>* DirectoryEntry::Find(std::string_view name) const {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (const auto& attribute : attributes) {
    if (attribute.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = lower(attribute.name[i]) == lower(name[i]);
    }
    if (same) return &attribute.values;
  }
  return nullptr;
}

void RefuseClearTextPassword(const DirectoryConnection& connection, std::string_view protections) {
  // The password decides, not the user name: a password with an empty user is refused, a named
  // user without a password passes.
  if (connection.encryption != DirectoryEncryption::kNone || connection.bind_password.empty()) {
    return;
  }
  throw DirectoryError(
      DirectoryFailure::kRefused,
      "Refused to bind to directory server " +
          (connection.server.empty() ? std::string("of this computer's domain")
                                     : connection.server) +
          " as '" + connection.bind_user +
          "' without encryption: Encryption=none would send the password in clear text. Set "
          "[Directory] Encryption=" +
          std::string(protections) + " in " + connection.settings_file);
}

std::string BindRefusalReason(std::string_view diagnostic) {
  struct Code {
    std::string_view data;
    std::string_view reason;
  };
  static constexpr Code kCodes[] = {
      {"data 52e", "wrong user name or password"},
      {"data 525", "no such user"},
      {"data 530", "logon not permitted at this time"},
      {"data 531", "logon not permitted from this computer"},
      {"data 532", "password expired"},
      {"data 533", "account disabled"},
      {"data 701", "account expired"},
      {"data 773", "password must be changed"},
      {"data 775", "account locked out"},
  };
  for (const auto& code : kCodes) {
    // A plain substring search, first match in table order: a text holding "data 775, " gives
    // "account locked out".
    if (diagnostic.find(code.data) != std::string_view::npos) return std::string(code.reason);
  }
  return "";
}

DirectoryError SearchFailure(SearchResult result, const std::string& base, const std::string& where,
                             std::size_t received, bool at_start, const std::string& detail) {
  // Both scope results are sorted out before at_start is looked at, so a bad base is reported as
  // such even after pages have arrived.
  if (result == SearchResult::kNoSuchObject) {
    return DirectoryError(DirectoryFailure::kScopeNotFound,
                          "Search scope '" + base + "' not found on directory server " + where);
  }
  if (result == SearchResult::kInvalidDn) {
    return DirectoryError(DirectoryFailure::kScopeNotFound,
                          "Search scope '" + base + "' is no valid distinguished name");
  }
  // With received = 1000 and kNoConnection the line says "broke off after 1000 entries" and
  // "closed the connection or stopped answering"; on the first page the same result becomes
  // kUnreachable below.
  if (!at_start) {
    const std::string cause = result == SearchResult::kNoConnection
                                  ? " closed the connection or stopped answering ("
                                  : " ended the search (";
    return DirectoryError(DirectoryFailure::kPageCookieLost,
                          "The paged search below '" + base + "' broke off after " +
                              std::to_string(received) + " entries: directory server " + where +
                              cause + detail + "); nothing exported");
  }
  if (result == SearchResult::kNoConnection) {
    return DirectoryError(DirectoryFailure::kUnreachable,
                          "Directory server " + where + " cannot be reached: " + detail);
  }
  return DirectoryError(
      DirectoryFailure::kRefused,
      "Directory server " + where + " refused the search below '" + base + "': " + detail);
}

std::unique_ptr<DirectoryReader> OpenWithinDeadline(
    const DirectoryConnection& connection, std::function<std::unique_ptr<DirectoryReader>()> open,
    const std::function<void()>& interrupt) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::unique_ptr<DirectoryReader> reader;
    std::exception_ptr error;
  };
  // Held by both threads, because a detached worker may outlive this call and must not touch its
  // stack.
  auto outcome = std::make_shared<Outcome>();
  std::thread worker([outcome, open = std::move(open)]() mutable {
    // The open runs into locals without the mutex; holding it meanwhile would keep the caller's
    // timed wait from returning at the deadline.
    std::unique_ptr<DirectoryReader> reader;
    std::exception_ptr error;
    try {
      reader = open();
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is carried over and
      // rethrown on the caller's thread.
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
  // The predicate covers a worker that finished before the wait began, as well as spurious
  // wakeups. The default time-outs give 15 + 120 = 135 s for everything together.
  if (outcome->changed.wait_for(lock, limit, [&] { return outcome->done; })) {
    lock.unlock();
    worker.join();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->reader);
  }
  if (interrupt) {
    // Released so that the worker can publish its result while interrupt runs.
    lock.unlock();
    interrupt();
    lock.lock();
    // An interrupted call returns at once; the grace only covers a busy machine.
    outcome->changed.wait_for(lock, std::chrono::seconds(10), [&] { return outcome->done; });
  }
  // Read under the mutex, as the worker may still be about to write. A reader that arrives during
  // the grace is not returned; the call fails all the same.
  const bool ended = outcome->done;
  lock.unlock();
  // Destroying a thread neither joined nor detached ends the program, and joining an unfinished
  // one could block without end.
  if (ended) {
    worker.join();
  } else {
    worker.detach();
  }
  const std::string where =
      connection.server.empty() ? "of this computer's domain" : connection.server;
  // Names the limit without the grace: time-outs of 1 s and 2 s read "within 3 s", though up to 10
  // s more may have passed.
  throw DirectoryError(DirectoryFailure::kUnreachable,
                       "Directory server " + where + " did not answer within " +
                           std::to_string(limit.count()) +
                           " s (connecting, TLS and the bind); nothing exported");
}

}  // namespace quorlan::platform
