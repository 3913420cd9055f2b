// The computers' IPv4 addresses, looked up while the export writes its rows: several at once,
// each with a time-out, all within a budget, the rows still written in their order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorlan::exportagent {

struct AddressLookupOptions {
  bool enabled = true;  // [Directory] ResolveAddresses
  // Host name to its first IPv4 address, "" when none; empty: the system's resolver.
  std::function<std::string(const std::string&)> resolve;
  std::size_t threads = 8;  // lookups at once
  std::chrono::milliseconds per_lookup{std::chrono::seconds(5)};
  std::chrono::milliseconds budget{std::chrono::minutes(5)};  // for the whole export
  // Threads given up while inside the resolver, at most; beyond that none is replaced.
  std::size_t max_abandoned = 16;
  std::size_t window = 256;  // rows waiting for their lookups, at most
};

// Takes rows in order, looks up the host name of each on a small pool of threads and hands the
// rows to `write` in the same order, the address filled in at `address_column`. A lookup that
// outlasts its time-out is given up (its thread left to the resolver, its result ignored) and
// its cell stays empty; after the budget no further name is looked up.
class AddressRows {
 public:
  using Writer = std::function<void(const std::vector<std::string>& row)>;
  AddressRows(AddressLookupOptions options, std::size_t address_column, Writer write);
  ~AddressRows();  // gives up the lookups still running
  AddressRows(const AddressRows&) = delete;
  AddressRows& operator=(const AddressRows&) = delete;

  void Add(std::vector<std::string> row, const std::string& host_name);
  // Writes every row still waiting.
  void Finish();
  // Names left without a lookup because the budget was spent.
  std::size_t LeftByBudget() const { return left_by_budget_; }

  struct Shared;
  struct Job;

 private:
  struct Waiting {
    std::vector<std::string> row;
    std::shared_ptr<Job> job;  // null: nothing to look up
  };
  void WriteFirst();

  AddressLookupOptions options_;
  std::size_t address_column_;
  Writer write_;
  std::chrono::steady_clock::time_point budget_end_;
  std::shared_ptr<Shared> shared_;
  std::deque<Waiting> waiting_;
  bool budget_spent_ = false;
  std::size_t left_by_budget_ = 0;
};

}  // namespace quorlan::exportagent
