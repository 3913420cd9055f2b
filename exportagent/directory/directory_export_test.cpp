// The export routine over a directory held in memory: where the file is written, what is left
// after a failure, and which rows it holds.
#include "exportagent/directory/directory_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/text.h"
#include "exportagent/csv_reader.h"
#include "platform/directory_failures.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using platform::DirectoryEntry;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A directory of `count` users that fails after `fail_after` entries when that is set.
class MemoryDirectory final : public platform::DirectoryReader {
 public:
  std::string DefaultNamingContext() override { return "DC=example,DC=test"; }
  void SearchSubtree(const std::string& base, const std::string& filter,
                     const std::vector<std::string>& attributes, int page_size,
                     const std::function<void(const DirectoryEntry&)>& on_entry) override {
    searched_base = base;
    searched_filter = filter;
    requested = attributes;
    searched_page_size = page_size;
    for (int i = 0; i < count; ++i) {
      if (i == fail_after) {
        throw platform::DirectoryError(platform::DirectoryFailure::kPageCookieLost, "cookie lost");
      }
      if (on_each) on_each(i);
      DirectoryEntry entry{"CN=u" + std::to_string(i) + "," + base,
                           {{"sAMAccountName", {"u" + std::to_string(i)}},
                            {"userAccountControl", {i % 2 ? "514" : "512"}},
                            {"dNSHostName", {"pc" + std::to_string(i) + ".example.test"}},
                            {"objectGUID", {std::string(16, char(i))}}}};
      on_entry(entry);
    }
  }

  int count = 0;
  int fail_after = -1;
  std::function<void(int)> on_each;
  std::string searched_base, searched_filter;
  std::vector<std::string> requested;
  int searched_page_size = 0;
};

class DirectoryExportTest : public ::testing::Test {
 protected:
  const ExportKind& users_ = *FindExportKind("users");
  quorlan::test::TempDir temp_;
  fs::path data_ = temp_.path() / "data" / "Corvel" / "users";
  MemoryDirectory directory_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(DirectoryExportTest, WritesBesideTheDataFolderAndMovesTheWholeFileIn) {
  directory_.count = 2500;
  directory_.on_each = [&](int) {
    // While rows are written, the agent must find nothing in the data folder.
    ASSERT_THAT(Names(data_), ::testing::IsEmpty());
  };
  const ExportOutcome outcome =
      ExportDirectory(directory_, users_, "OU=Staff,DC=example,DC=test", data_ / "", now_);
  EXPECT_EQ(outcome.rows, 2500u);
  EXPECT_EQ(outcome.scope, "OU=Staff,DC=example,DC=test");
  EXPECT_EQ(directory_.searched_base, "OU=Staff,DC=example,DC=test");
  EXPECT_EQ(directory_.searched_filter, "(&(objectCategory=person)(objectClass=user))");
  EXPECT_EQ(directory_.searched_page_size, 1000);
  // Each attribute once, although two columns read userAccountControl's kind of value.
  EXPECT_EQ(
      std::count(directory_.requested.begin(), directory_.requested.end(), "userAccountControl"),
      1);
  EXPECT_THAT(directory_.requested, ::testing::Contains("msDS-User-Account-Control-Computed"));

  ASSERT_THAT(Names(data_), ::testing::ElementsAre(outcome.file.filename().string()));
  EXPECT_TRUE(test::HasForm(outcome.file.filename().string(), "users_99999999_999999.csv"))
      << outcome.file;
  EXPECT_THAT(Names(data_.parent_path()), ::testing::ElementsAre("users"));  // nothing left over
  const CsvTable table = ReadCsvFile(outcome.file);
  ASSERT_EQ(table.size(), 2501u);
  EXPECT_EQ(table[0][0], "\xEF\xBB\xBFSamAccountName");
  EXPECT_EQ(table[0].size(), 25u);
  EXPECT_EQ(table[2][0], "u1");
  EXPECT_EQ(table[2][7], "False");  // Enabled
  EXPECT_EQ(table[1][7], "True");
  EXPECT_EQ(table[2][22], "01010101-0101-0101-0101-010101010101");
  EXPECT_EQ(table[2][24], "CN=u1,OU=Staff,DC=example,DC=test");  // the entry's own DN
}

// The agent's export and one by hand can end in the same second: neither replaces the other.
TEST_F(DirectoryExportTest, ExportsOfTheSameSecondEachKeepTheirFile) {
  std::vector<std::string> names;
  for (int count : {3, 5, 7}) {
    directory_.count = count;
    const ExportOutcome outcome =
        ExportDirectory(directory_, users_, "DC=example,DC=test", data_, now_);
    EXPECT_EQ(ReadCsvFile(outcome.file).size(), static_cast<std::size_t>(count) + 1);
    names.push_back(outcome.file.filename().string());
  }
  const std::string first = names[0];
  ASSERT_TRUE(test::HasForm(first, "users_99999999_999999.csv")) << first;
  const std::string stem = first.substr(0, first.size() - 4);
  EXPECT_THAT(names, ::testing::ElementsAre(first, stem + "_2.csv", stem + "_3.csv"));
  EXPECT_THAT(Names(data_), ::testing::UnorderedElementsAreArray(names));
  // Each file kept its own rows.
  EXPECT_EQ(ReadCsvFile(data_ / first).size(), 4u);
  EXPECT_EQ(ReadCsvFile(data_ / (stem + "_3.csv")).size(), 8u);
}

TEST_F(DirectoryExportTest, FailureLeavesNoFileAnywhere) {
  directory_.count = 2500;
  directory_.fail_after = 1200;
  try {
    ExportDirectory(directory_, users_, "OU=Staff,DC=example,DC=test", data_, now_);
    FAIL() << "no error";
  } catch (const platform::DirectoryError& error) {
    EXPECT_EQ(error.failure(), platform::DirectoryFailure::kPageCookieLost);
  }
  EXPECT_THAT(Names(data_), ::testing::IsEmpty());
  EXPECT_THAT(Names(data_.parent_path()), ::testing::ElementsAre("users"));
}

TEST_F(DirectoryExportTest, LeftoversOfEndedExportsOfTheKindGoThoseOfRunningOnesStay) {
  // What an export ended from outside leaves: its unfinished file, named after its process.
  const fs::path corvel = data_.parent_path();
  fs::create_directories(corvel);
  const std::string running =
      ".users_20260101_000000.csv." + std::to_string(platform::CurrentProcessId()) + ".partial";
  const std::vector<std::string> kept = {
      running,
      ".computers_20260101_000000.csv.2147483644.partial",  // another kind's
      ".users_20260101_000000.csv.abc.partial",             // no process id
      "users_notes.partial",
  };
  for (const std::string& name : std::vector<std::string>{
           kept[0], kept[1], kept[2], kept[3], ".users_20260101_000000.csv.2147483644.partial"}) {
    quorlan::test::WriteFileBytes(corvel / name, "half an export");
  }
  ExportDirectory(directory_, users_, "OU=Staff,DC=example,DC=test", data_, now_);
  std::vector<std::string> expected = kept;
  expected.push_back("users");
  EXPECT_THAT(Names(corvel), ::testing::UnorderedElementsAreArray(expected));
}

TEST_F(DirectoryExportTest, EmptyScopeIsTheDefaultNamingContextAndNoEntryGivesTheHeaderOnly) {
  const ExportOutcome outcome =
      ExportDirectory(directory_, *FindExportKind("computers"), "", data_, now_);
  EXPECT_EQ(directory_.searched_base, "DC=example,DC=test");
  EXPECT_EQ(directory_.searched_filter, "(objectClass=computer)");
  EXPECT_EQ(outcome.rows, 0u);
  const CsvTable table = ReadCsvFile(outcome.file);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_THAT(table[0],
              ::testing::ElementsAre(
                  "\xEF\xBB\xBFName", "DNSHostName", "SamAccountName", "OperatingSystem",
                  "OperatingSystemVersion", "OperatingSystemServicePack", "Enabled",
                  "LastLogonDate", "WhenCreated", "WhenChanged", "IPv4Address", "Description",
                  "Location", "ManagedBy", "ObjectGUID", "SID", "DistinguishedName"));
}

// Each computer's address is its own dNSHostName's, in a file whose rows keep the search's
// order; switched off, the column stays and nothing is asked.
TEST_F(DirectoryExportTest, ComputersGetTheAddressOfTheirHostName) {
  const ExportKind& computers = *FindExportKind("computers");
  EXPECT_THAT(RequestedAttributes(computers), ::testing::Contains("dNSHostName"));
  directory_.count = 1200;
  for (const bool on : {true, false}) {
    std::atomic<int> asked{0};
    AddressLookupOptions addresses;
    addresses.enabled = on;
    addresses.resolve = [&](const std::string& name) {
      ++asked;
      const int i = std::stoi(name.substr(2));
      return i % 3 ? StringPrintf("10.0.%d.%d", i / 256, i % 256) : std::string();
    };
    const ExportOutcome outcome =
        ExportDirectory(directory_, computers, "", data_ / (on ? "on" : "off"), now_, addresses);
    EXPECT_EQ(outcome.address_note, "");
    const CsvTable table = ReadCsvFile(outcome.file);
    ASSERT_EQ(table.size(), 1201u);
    ASSERT_EQ(table[0][10], "IPv4Address");
    for (int i = 0; i < 1200; ++i) {
      const auto& row = table[static_cast<std::size_t>(i) + 1];
      ASSERT_EQ(row.size(), 17u);
      EXPECT_EQ(row[1], "pc" + std::to_string(i) + ".example.test");
      const std::string expected =
          on && i % 3 ? StringPrintf("10.0.%d.%d", i / 256, i % 256) : std::string();
      EXPECT_EQ(row[10], expected) << i;
    }
    EXPECT_EQ(asked, on ? 1200 : 0);
  }
}

// The directory prepares the next page only when it is asked for, after a page's last row: the
// lookups of one page must not hold that request back. Here no name resolves until the second
// page has been asked for; a window smaller than a page would wait for the first name's
// time-out and leave it empty.
TEST_F(DirectoryExportTest, LookupsOfOnePageDoNotHoldBackTheNextPage) {
  const auto next_page = std::make_shared<std::promise<void>>();
  std::shared_future<void> asked_for = next_page->get_future().share();
  directory_.count = kDirectoryPageSize + 10;
  directory_.on_each = [&](int i) {
    if (i == kDirectoryPageSize) next_page->set_value();
  };
  AddressLookupOptions addresses;
  addresses.per_lookup = std::chrono::seconds(2);
  addresses.resolve = [asked_for](const std::string&) {
    asked_for.wait();
    return std::string("10.1.2.3");
  };
  const ExportOutcome outcome =
      ExportDirectory(directory_, *FindExportKind("computers"), "", data_, now_, addresses);
  EXPECT_EQ(directory_.searched_page_size, kDirectoryPageSize);
  const CsvTable table = ReadCsvFile(outcome.file);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kDirectoryPageSize) + 11);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i][10], "10.1.2.3") << i;
}

// A resolver that never answers: the export ends, every row is written with an empty address,
// and one line says how many names were not looked up.
TEST_F(DirectoryExportTest, ResolverThatNeverAnswersLeavesEmptyAddressesAndSaysHowMany) {
  const auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  AddressLookupOptions addresses;
  addresses.per_lookup = std::chrono::milliseconds(20);
  addresses.budget = std::chrono::milliseconds(300);
  addresses.resolve = [released](const std::string&) {
    released.wait();
    return std::string("10.9.9.9");
  };
  directory_.count = 600;
  const ExportOutcome outcome =
      ExportDirectory(directory_, *FindExportKind("computers"), "", data_, now_, addresses);
  release->set_value();
  const CsvTable table = ReadCsvFile(outcome.file);
  ASSERT_EQ(table.size(), 601u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i][10], "") << i;
  EXPECT_TRUE(test::HasForm(outcome.address_note,
                            "999 host names were not looked up: the address lookups used up "
                            "their 300 ms"))
      << outcome.address_note;
}

TEST_F(DirectoryExportTest, FullDiskGivesTheSystemsReasonAndLeavesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the full device is a Linux fixture";
#else
  // The unfinished file is the full device: every write fails as on a full disk.
  const platform::LocalDateTime local = platform::ToLocalDateTime(now_);
  const fs::path partial =
      data_.parent_path() / StringPrintf(".users_%04d%02d%02d_%02d%02d%02d.csv.%d.partial",
                                         local.year, local.month, local.day, local.hour,
                                         local.minute, local.second,
                                         static_cast<int>(platform::CurrentProcessId()));
  fs::create_directories(data_.parent_path());
  fs::create_symlink("/dev/full", partial);
  directory_.count = 2500;
  try {
    ExportDirectory(directory_, users_, "OU=Staff,DC=example,DC=test", data_, now_);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write the export file " + partial.string() + ": No space left on device");
  }
  EXPECT_THAT(Names(data_), ::testing::IsEmpty());
  EXPECT_THAT(Names(data_.parent_path()), ::testing::ElementsAre("users"));
#endif
}

struct BrokenSearchCase {
  platform::SearchResult result;
  const char* detail;
  const char* cause;
};

// A connection that breaks in the middle of the search is named as such; a server that ends
// the search with an error, with its words.
TEST_F(DirectoryExportTest, SearchThatBreaksOffSaysWhy) {
  for (const BrokenSearchCase& broken :
       {BrokenSearchCase{platform::SearchResult::kNoConnection, "Can't contact LDAP server",
                         "closed the connection or stopped answering"},
        BrokenSearchCase{platform::SearchResult::kOtherRefusal, "Unwilling to perform",
                         "ended the search"}}) {
    directory_.count = 2500;
    directory_.on_each = [&](int i) {
      if (i == 1200) {
        throw platform::SearchFailure(broken.result, "OU=Staff,DC=example,DC=test",
                                      "dc1.example.test", 1200, false, broken.detail);
      }
    };
    try {
      ExportDirectory(directory_, users_, "OU=Staff,DC=example,DC=test", data_, now_);
      ADD_FAILURE() << "no error";
    } catch (const platform::DirectoryError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("The paged search below 'OU=Staff,DC=example,DC=test' broke off "
                            "after 1200 entries: directory server dc1.example.test ") +
                    broken.cause + " (" + broken.detail + "); nothing exported");
    }
    EXPECT_THAT(Names(data_), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quorlan::exportagent
