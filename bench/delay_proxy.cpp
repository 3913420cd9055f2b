// The delaying proxy: one thread, poll, a queue of timed chunks per direction.
#include "bench/delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/silent_server.h"

namespace quorlan::bench {

namespace {

using Clock = std::chrono::steady_clock;

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Otherwise the kernel could hold small writes back to join them, adding delay beyond the modelled
// one.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// `sent` remembers how far a partly accepted chunk got, so the next attempt continues there.
struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the end of the stream
  std::size_t sent = 0;
};

// One direction of a connection.
struct Direction {
  // Chunks are queued with due times that do not decrease, so looking at the front is enough to
  // know when to act.
  std::deque<Chunk> queue;
  bool read_done = false;   // end of stream (or an error) read from the source
  bool write_done = false;  // end of stream passed on
};

// Starts with only the client side. Once `connect_due` has passed the upstream socket is opened
// and the state goes to `connecting`, `connected` or `failed`; a failed connection is closed in a
// later pass of the loop.
struct Connection {
  int client = -1;
  int upstream = -1;
  Clock::time_point connect_due;
  bool connecting = false;
  bool connected = false;
  bool failed = false;
  Direction up;    // client to upstream
  Direction down;  // upstream to client
};

}  // namespace

DelayProxy::DelayProxy(int upstream_port, std::chrono::milliseconds round_trip)
    : upstream_port_(upstream_port), round_trip_(round_trip) {
  listen_fd_ = static_cast<int>(quorlan::test::ListenOnLoopback(port_, "proxy"));
  NonBlocking(listen_fd_);
  if (pipe(wake_fds_) != 0) throw std::runtime_error("proxy cannot make its wake pipe");
  thread_ = std::thread([this] { Run(); });
}

// The byte in the pipe ends a wait that could otherwise last up to a second. The descriptors are
// closed only after the join, as the thread polls them until then.
DelayProxy::~DelayProxy() {
  stop_ = true;
  const char byte = 0;
  (void)!write(wake_fds_[1], &byte, 1);
  thread_.join();
  close(listen_fd_);
  close(wake_fds_[0]);
  close(wake_fds_[1]);
}

// Each pass opens the upstream connections that are due, sends due chunks, drops finished
// connections, then sleeps until a socket is ready or the next due time, and finally accepts and
// reads. All connection state belongs to this one thread, so it needs no lock.
void DelayProxy::Run() {
  const auto half = round_trip_ / 2;
  // `owners` keeps pointers to the elements while newly accepted connections are appended; a list
  // never moves its elements, a vector could.
  std::list<Connection> connections;
  std::vector<pollfd> fds;
  // Runs parallel to `fds`: the same index means the same socket.
  std::vector<std::pair<Connection*, bool>> owners;  // connection, is upstream side
  char buffer[64 * 1024];

  // Reads what a side has; queues it with its due time.
  auto read_side = [&](int fd, Direction& direction, Clock::time_point earliest) {
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        const Clock::time_point now = Clock::now();
        // With a 30 ms round trip, a client that connects at 0 has its upstream connection due at
        // 30; bytes it sends at 1 ms are due at max(1, 30) + 15 = 45 ms.
        direction.queue.push_back({std::max(now, earliest) + half, std::string(buffer, n)});
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      // The end of the stream, or a read error, travels as an empty chunk with the same delay, so
      // it cannot overtake the data before it.
      direction.queue.push_back({std::max(Clock::now(), earliest) + half, std::string()});
      direction.read_done = true;
      return;
    }
  };
  // Writes the chunks that are due; false when the destination failed.
  auto flush = [&](int fd, Direction& direction, Clock::time_point now) {
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
      Chunk& chunk = direction.queue.front();
      if (chunk.bytes.empty()) {
        // Closes only the sending half; the other direction can still carry its remaining bytes.
        shutdown(fd, SHUT_WR);
        direction.write_done = true;
        direction.queue.pop_front();
        continue;
      }
      const ssize_t n =
          send(fd, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
      if (n < 0) {
        // A full socket buffer is no failure. The chunk stays at the front, and because it is
        // already due the loop below polls for POLLOUT.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;
      }
      chunk.sent += static_cast<std::size_t>(n);
      if (chunk.sent < chunk.bytes.size()) return true;
      direction.queue.pop_front();
    }
    return true;
  };

  while (!stop_) {
    Clock::time_point now = Clock::now();
    // Upstream connections that are due.
    for (Connection& c : connections) {
      if (c.upstream < 0 && !c.failed && c.connect_due <= now) {
        c.upstream = socket(AF_INET, SOCK_STREAM, 0);
        NonBlocking(c.upstream);
        NoDelay(c.upstream);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(upstream_port_));
        const int result =
            connect(c.upstream, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result == 0) {
          c.connected = true;
        } else if (errno == EINPROGRESS) {
          c.connecting = true;
        } else {
          c.failed = true;
        }
      }
    }
    // Due chunks.
    for (Connection& c : connections) {
      if (c.failed) continue;
      // Until the upstream connection stands, the client's chunks wait in their queue even if they
      // are due.
      if (c.connected && !flush(c.upstream, c.up, now)) c.failed = true;
      if (!flush(c.client, c.down, now)) c.failed = true;
    }
    // Finished or failed connections.
    for (auto it = connections.begin(); it != connections.end();) {
      // Both directions must have passed on their end of stream; one half-closed side is not
      // enough.
      const bool finished = it->up.write_done && it->down.write_done;
      if (finished || it->failed) {
        close(it->client);
        if (it->upstream >= 0) close(it->upstream);
        // Removal happens before `owners` is rebuilt, so no pointer in it refers to an erased
        // connection.
        it = connections.erase(it);
      } else {
        ++it;
      }
    }

    // Wait for sockets or the next due time.
    fds.clear();
    owners.clear();
    fds.push_back({wake_fds_[0], POLLIN, 0});
    owners.push_back({nullptr, false});
    fds.push_back({listen_fd_, POLLIN, 0});
    owners.push_back({nullptr, false});
    Clock::time_point next = now + std::chrono::seconds(1);
    for (Connection& c : connections) {
      // After its end of stream a socket would report readable again and again, so input is no
      // longer asked for.
      short client_events = c.up.read_done ? 0 : POLLIN;
      if (!c.down.queue.empty()) {
        // A chunk that is already due was held up by a full socket and waits for room; a later one
        // shortens the sleep instead.
        if (c.down.queue.front().due <= now) {
          client_events |= POLLOUT;
        } else {
          next = std::min(next, c.down.queue.front().due);
        }
      }
      fds.push_back({c.client, client_events, 0});
      owners.push_back({&c, false});
      if (c.upstream < 0) {
        // There is no upstream socket to poll yet, only a time at which to wake up and open it.
        next = std::min(next, c.connect_due);
        continue;
      }
      short upstream_events = c.down.read_done ? 0 : POLLIN;
      // A non-blocking connect reports its completion as writability.
      if (c.connecting) upstream_events |= POLLOUT;
      if (c.connected && !c.up.queue.empty()) {
        if (c.up.queue.front().due <= now) {
          upstream_events |= POLLOUT;
        } else {
          next = std::min(next, c.up.queue.front().due);
        }
      }
      fds.push_back({c.upstream, upstream_events, 0});
      owners.push_back({&c, true});
    }
    // To the microsecond: a millisecond rounded up at every hop would add to the round trip.
    const long long wait_ns = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count());
    const timespec timeout{static_cast<time_t>(wait_ns / 1000000000),
                           static_cast<long>(wait_ns % 1000000000)};
    // An interrupted wait is harmless: the events were set to zero above, so the rest of the pass
    // finds nothing to do.
    if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) break;
    // Only the destructor writes to this pipe, so anything on it means stop.
    if (fds[0].revents != 0) break;

    now = Clock::now();
    if (fds[1].revents & POLLIN) {
      for (;;) {
        const int client = accept(listen_fd_, nullptr, nullptr);
        if (client < 0) break;
        NonBlocking(client);
        NoDelay(client);
        Connection c;
        c.client = client;
        // The client's bytes wait for the upstream connection a round trip away.
        c.connect_due = now + round_trip_;
        connections.push_back(std::move(c));
      }
    }
    // Starts after the wake pipe and the listening socket, whose owners are null.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection& c = *owners[i].first;
      if (owners[i].second) {
        if (c.connecting && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
          int error = 0;
          socklen_t length = sizeof error;
          // Writability alone does not tell whether the connect succeeded; the socket's pending
          // error does.
          getsockopt(c.upstream, SOL_SOCKET, SO_ERROR, &error, &length);
          c.connecting = false;
          if (error == 0) {
            c.connected = true;
          } else {
            c.failed = true;
            continue;
          }
        }
        // Hang-ups and errors are read as well, so that recv reports them and the end is queued
        // behind the last data.
        if (!c.down.read_done && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          read_side(c.upstream, c.down, now);
        }
      } else if (!c.up.read_done && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        // Bytes sent before the connection "exists" travel once it does.
        read_side(c.client, c.up, c.connect_due);
      }
    }
  }
  // Stopping drops whatever chunks are still queued.
  for (Connection& c : connections) {
    close(c.client);
    if (c.upstream >= 0) close(c.upstream);
  }
}

}  // namespace quorlan::bench
