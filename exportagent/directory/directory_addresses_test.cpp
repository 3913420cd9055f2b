// The computers' address lookups: the system's resolver on names that resolve or fail locally,
// and the pool around it with resolvers of the test's own (slow, failing, never answering).
#include "exportagent/directory/directory_addresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "exportagent/directory/directory_settings.h"
#include "platform/host_address.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

// Names that resolve without asking a name server (the hosts file) or fail at once.
TEST(HostAddress, FirstIpv4AddressOfTheSystemsResolver) {
  EXPECT_EQ(platform::FirstIpv4Address("localhost"), "127.0.0.1");
  EXPECT_EQ(platform::FirstIpv4Address("no-such-computer.invalid"), "");
  EXPECT_EQ(platform::FirstIpv4Address(""), "");
}

// Row i: {"row<i>", "<address cell>"}; its host name is host<i> unless `name` says otherwise.
Rows RunRows(AddressLookupOptions options, int count, std::size_t* left_by_budget = nullptr,
             const std::function<std::string(int)>& name = {}) {
  Rows written;
  {
    AddressRows rows(std::move(options), 1,
                     [&](const std::vector<std::string>& row) { written.push_back(row); });
    for (int i = 0; i < count; ++i) {
      rows.Add({"row" + std::to_string(i), ""}, name ? name(i) : "host" + std::to_string(i));
    }
    rows.Finish();
    if (left_by_budget != nullptr) *left_by_budget = rows.LeftByBudget();
  }
  return written;
}

TEST(AddressRows, RowsKeepTheirOrderAndGetTheirOwnAddress) {
  AddressLookupOptions options;
  options.threads = 4;
  options.window = 8;
  // Later names answer sooner than earlier ones; odd ones have no address; one throws.
  options.resolve = [](const std::string& name) -> std::string {
    const int i = std::stoi(name.substr(4));
    std::this_thread::sleep_for(std::chrono::milliseconds((7 - i % 8) * 2));
    if (i == 10) throw std::runtime_error("resolver failure");
    return i % 2 ? "" : "10.0.0." + std::to_string(i);
  };
  std::size_t left = 99;
  const Rows written = RunRows(options, 40, &left, [](int i) {
    return i == 6 ? std::string() : "host" + std::to_string(i);  // no dNSHostName
  });
  ASSERT_EQ(written.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const std::string expected = i % 2 || i == 6 || i == 10 ? "" : "10.0.0." + std::to_string(i);
    EXPECT_EQ(written[i], (std::vector<std::string>{"row" + std::to_string(i), expected})) << i;
  }
  EXPECT_EQ(left, 0u);
}

TEST(AddressRows, SwitchedOffAsksNothingAndLeavesTheCellEmpty) {
  std::atomic<int> asked{0};
  AddressLookupOptions options;
  options.enabled = false;
  options.resolve = [&](const std::string&) {
    ++asked;
    return std::string("10.0.0.1");
  };
  const Rows written = RunRows(options, 20);
  ASSERT_EQ(written.size(), 20u);
  for (const auto& row : written) EXPECT_EQ(row[1], "");
  EXPECT_EQ(asked, 0);
}

// Memory stays flat: no more than the window waits, whatever the number of rows.
TEST(AddressRows, NoMoreRowsWaitThanTheWindowHolds) {
  AddressLookupOptions options;
  options.window = 5;
  options.resolve = [](const std::string&) { return std::string("10.0.0.1"); };
  std::size_t written = 0;
  AddressRows rows(options, 1, [&](const std::vector<std::string>&) { ++written; });
  for (std::size_t i = 1; i <= 100; ++i) {
    rows.Add({"row", ""}, "host");
    EXPECT_GE(written + options.window, i) << i;
  }
  rows.Finish();
  EXPECT_EQ(written, 100u);
}

// A resolver that never answers: each lookup is given up after its time-out, no more threads
// than the bound are left inside it, and after the budget no name is looked up; the rows are
// all written and one count says how many names were left.
TEST(AddressRows, ResolverThatNeverAnswersEndsWithinTheBudget) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int inside = 0, most_inside = 0, asked = 0;
  };
  const auto gate = std::make_shared<Gate>();
  AddressLookupOptions options;
  options.threads = 4;
  options.max_abandoned = 3;
  options.per_lookup = 50ms;
  options.budget = 400ms;
  options.resolve = [gate](const std::string&) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ++gate->asked;
    gate->most_inside = std::max(gate->most_inside, ++gate->inside);
    gate->opened.wait(lock, [&] { return gate->open; });
    --gate->inside;
    return std::string("10.9.9.9");
  };
  const auto start = std::chrono::steady_clock::now();
  std::size_t left = 0;
  const Rows written = RunRows(options, 500, &left);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(written.size(), 500u);
  for (const auto& row : written) EXPECT_EQ(row[1], "") << row[0];
  EXPECT_GT(left, 400u);  // a handful were given up one by one before the budget was spent
  EXPECT_LT(left, 500u);
  // A hang would never come back; a generous bound tells an ended budget from one ignored.
  EXPECT_LT(took, 10s);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    EXPECT_LE(gate->most_inside, 4 + 3);
    EXPECT_LE(gate->asked, 4 + 3);
    gate->open = true;
  }
  gate->opened.notify_all();
}

TEST(DirectorySettings, ResolveAddressesIsOnUnlessSwitchedOff) {
  quorlan::test::TempDir temp;
  const auto ini = temp.path() / "QuorlanHollwick.ini";
  EXPECT_TRUE(LoadResolveAddresses(ini));  // no file
  const struct {
    std::string content;
    bool on;
  } cases[] = {
      {"[Main]\r\nVersion=1\r\n", true},
      {"[Directory]\r\nServer=dc1\r\n", true},
      {"[Directory]\r\nResolveAddresses=1\r\n", true},
      {"[Directory]\r\nResolveAddresses=yes\r\n", true},
      {"[Directory]\r\nResolveAddresses=\r\n", true},
      {"[Directory]\r\nResolveAddresses=0\r\n", false},
      {"[Directory]\r\nResolveAddresses= Off \r\n", false},
      {"[Directory]\r\nResolveAddresses=false\r\n", false},
      {"[Network]\r\nResolveAddresses=0\r\n", true},
  };
  for (const auto& c : cases) {
    quorlan::test::WriteFileBytes(ini, c.content);
    EXPECT_EQ(LoadResolveAddresses(ini), c.on) << c.content;
  }
}

}  // namespace
}  // namespace quorlan::exportagent
