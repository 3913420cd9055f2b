// A fast HTTPS backend for the upload benchmark (Linux only): answers every PUT with 200 and
// notes the task reports, so that the stand-in server's speed does not limit the measurement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct ssl_ctx_st;

namespace quorlan::bench {

class BenchBackend {
 public:
  // Serves TLS with this certificate on 127.0.0.1, one thread per connection.
  BenchBackend(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~BenchBackend();
  BenchBackend(const BenchBackend&) = delete;
  BenchBackend& operator=(const BenchBackend&) = delete;

  int port() const { return port_; }

  struct Task {
    std::chrono::steady_clock::time_point started, finished;
    long rows = 0;              // row requests between the two reports
    std::string finished_body;  // the finished report
  };
  // Waits for the next finished report after the last call; nullopt after `timeout`.
  std::optional<Task> WaitForFinished(std::chrono::seconds timeout);
  long row_requests() const { return rows_; }

 private:
  void Accept();
  void Serve(int fd);

  ssl_ctx_st* context_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> rows_{0};
  std::atomic<int> serving_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Task current_;
  std::optional<Task> done_;
};

}  // namespace quorlan::bench
