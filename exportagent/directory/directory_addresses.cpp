// The computers' IPv4 addresses, looked up while the export writes its rows.
#include "exportagent/directory/directory_addresses.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/host_address.h"

namespace quorlan::exportagent {

using Clock = std::chrono::steady_clock;

struct AddressRows::Job {
  enum class State { kQueued, kRunning, kDone, kAbandoned };
  std::string name;
  std::string address;
  State state = State::kQueued;
  Clock::time_point started;
};

// What the threads share with the export. The threads hold it too, so that one still inside
// the resolver when the export has ended finds it intact.
struct AddressRows::Shared {
  std::function<std::string(const std::string&)> resolve;
  std::size_t threads = 0;
  std::mutex mutex;
  std::condition_variable work;     // a job queued, or stop
  std::condition_variable changed;  // a job started or done
  std::deque<std::shared_ptr<Job>> queue;
  std::size_t alive = 0;      // threads running
  std::size_t abandoned = 0;  // of those, inside the resolver on a job given up
  bool stop = false;
};

namespace {

void Work(std::shared_ptr<AddressRows::Shared> shared) {
  using State = AddressRows::Job::State;
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    shared->work.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
    if (shared->stop) break;
    const std::shared_ptr<AddressRows::Job> job = shared->queue.front();
    shared->queue.pop_front();
    if (job->state == State::kAbandoned) continue;
    job->state = State::kRunning;
    job->started = Clock::now();
    // The export may be waiting for this job: its time-out runs from now.
    shared->changed.notify_all();
    lock.unlock();
    std::string address;
    try {
      address = shared->resolve(job->name);
    } catch (...) {
      address.clear();  // a failed lookup leaves the cell empty
    }
    lock.lock();
    if (job->state == State::kAbandoned) {
      // Given up while this thread was inside the resolver; a replacement may have taken its
      // place, and then it goes.
      --shared->abandoned;
      if (shared->alive - shared->abandoned > shared->threads) break;
    } else {
      job->address = std::move(address);
      job->state = State::kDone;
      shared->changed.notify_all();
    }
  }
  --shared->alive;
}

// Starts one more thread (the lock held); false when the system has none to give.
bool StartThread(const std::shared_ptr<AddressRows::Shared>& shared) {
  try {
    std::thread(Work, shared).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++shared->alive;
  return true;
}

}  // namespace

AddressRows::AddressRows(AddressLookupOptions options, std::size_t address_column, Writer write)
    : options_(std::move(options)),
      address_column_(address_column),
      write_(std::move(write)),
      budget_end_(Clock::now() + options_.budget),
      shared_(std::make_shared<Shared>()) {
  shared_->resolve = options_.resolve ? options_.resolve : platform::FirstIpv4Address;
  shared_->threads = std::max<std::size_t>(options_.threads, 1);
  options_.window = std::max<std::size_t>(options_.window, 1);
}

AddressRows::~AddressRows() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (const auto& job : shared_->queue) job->state = Job::State::kAbandoned;
  shared_->queue.clear();
  shared_->stop = true;
  shared_->work.notify_all();
}

void AddressRows::Add(std::vector<std::string> row, const std::string& host_name) {
  Waiting waiting{std::move(row), nullptr};
  if (options_.enabled && !host_name.empty()) {
    if (!budget_spent_ && Clock::now() >= budget_end_) budget_spent_ = true;
    if (budget_spent_) {
      ++left_by_budget_;
    } else {
      waiting.job = std::make_shared<Job>();
      waiting.job->name = host_name;
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // The pool grows to its size with the first names.
      if (shared_->alive - shared_->abandoned < shared_->threads &&
          shared_->alive < shared_->threads + options_.max_abandoned) {
        StartThread(shared_);
      }
      shared_->queue.push_back(waiting.job);
      shared_->work.notify_one();
    }
  }
  waiting_.push_back(std::move(waiting));
  while (waiting_.size() > options_.window) WriteFirst();
}

void AddressRows::Finish() {
  while (!waiting_.empty()) WriteFirst();
}

void AddressRows::WriteFirst() {
  Waiting first = std::move(waiting_.front());
  waiting_.pop_front();
  if (first.job) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    Job& job = *first.job;
    for (;;) {
      if (job.state == Job::State::kDone) {
        first.row[address_column_] = job.address;
        break;
      }
      const Clock::time_point now = Clock::now();
      const bool spent = now >= budget_end_;
      const bool timed_out =
          job.state == Job::State::kRunning && now >= job.started + options_.per_lookup;
      if (spent || timed_out) {
        if (spent) {
          // No name still queued is looked up any more.
          budget_spent_ = true;
          ++left_by_budget_;
          for (const auto& queued : shared_->queue) queued->state = Job::State::kAbandoned;
          shared_->queue.clear();
        }
        if (job.state == Job::State::kRunning) {
          // Its thread stays in the resolver: a new one takes its place while names remain to
          // be looked up, up to a bound.
          ++shared_->abandoned;
          if (!spent && shared_->alive < shared_->threads + options_.max_abandoned) {
            StartThread(shared_);
          }
        }
        job.state = Job::State::kAbandoned;
        break;
      }
      Clock::time_point until = budget_end_;
      if (job.state == Job::State::kRunning) {
        until = std::min(until, job.started + options_.per_lookup);
      }
      shared_->changed.wait_until(lock, until);
    }
  }
  write_(first.row);
}

}  // namespace quorlan::exportagent
