// The benchmark's backend: blocking OpenSSL, a thread per connection, Connection: close.
#include "bench/bench_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/silent_server.h"

namespace quorlan::bench {

BenchBackend::BenchBackend(const std::filesystem::path& cert, const std::filesystem::path& key) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("backend cannot load its certificate");
  }
  static const unsigned char kSessionContext[] = "quorlan-bench";
  SSL_CTX_set_session_id_context(context_, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_SERVER);

  // The socket must be listening before the thread starts, because Accept() polls it at once.
  listen_fd_ = static_cast<int>(quorlan::test::ListenOnLoopback(port_, "backend"));
  acceptor_ = std::thread([this] { Accept(); });
}

// The order matters. The acceptor is joined before its descriptor is closed, and after that no new
// connection thread can start. The detached threads still use the TLS context and the mutex, so
// the count has to reach zero before the context is freed; a silent client can delay that until
// its receive timeout.
BenchBackend::~BenchBackend() {
  stop_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  while (serving_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SSL_CTX_free(context_);
}

void BenchBackend::Accept() {
  while (!stop_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    // The 200 ms limit lets the loop notice `stop_` even when no client connects.
    if (poll(&entry, 1, 200) <= 0) continue;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Counted before the thread starts; counting inside it would let the destructor see zero while
    // a thread is about to run.
    ++serving_;
    std::thread([this, fd] {
      Serve(fd);
      --serving_;
    }).detach();
  }
}

// Handles one request: reads head and body, notes a task report or counts a row, replies and
// closes.
void BenchBackend::Serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{30, 0};
  // A client that stays silent for 30 seconds makes the read fail, which ends this thread.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string data;
    char buffer[16 * 1024];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    for (;;) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        // The match is case-sensitive, and 16 is the length of the searched text. Without the
        // header the body counts as empty.
        const std::size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) {
          body_length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
        }
      }
      if (data.size() >= head_end + 4 + body_length) break;
    }
    // An incomplete request is neither counted nor answered. The npos test comes first because
    // npos + 4 would wrap to a small number.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      const std::string body = data.substr(head_end + 4, body_length);
      const auto now = std::chrono::steady_clock::now();
      if (data.compare(0, 23, "PUT /v2/hollwick/tasks?") == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A report with status 1 starts a new task and sets the row count to zero; one with status
        // 4 closes the task and wakes the waiter, before the client has its reply.
        if (body.find("\"STATUS_ID\" : 1") != std::string::npos) {
          current_ = Task{};
          current_.started = now;
          rows_ = 0;
        } else if (body.find("\"STATUS_ID\" : 4") != std::string::npos) {
          current_.finished = now;
          current_.rows = rows_;
          current_.finished_body = body;
          done_ = current_;
          changed_.notify_all();
        }
      } else {
        ++rows_;
      }
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, kReply, sizeof kReply - 1);
    }
    // close_notify lets TLS 1.2 clients resume the session.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  close(fd);
}

std::optional<BenchBackend::Task> BenchBackend::WaitForFinished(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return done_.has_value(); })) {
    return std::nullopt;
  }
  // A report that came in before the call is returned at once. A moved-from optional still holds a
  // value, so without the reset the next call would return immediately with an emptied report.
  std::optional<Task> task = std::move(done_);
  done_.reset();
  return task;
}

}  // namespace quorlan::bench
