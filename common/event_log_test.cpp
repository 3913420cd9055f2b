// The log writer's line format, opening errors, locking, threads and size checks.
#include "common/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/error.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using ::testing::StartsWith;

// 2024-05-17 08:03:11.250 UTC
const auto kInstant = std::chrono::system_clock::time_point(std::chrono::milliseconds(1715932991250));

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void Configure(TEventLog& log, const std::string& identification = "") {
    log.SetFileName(file_);
    log.AppendContent = true;
    log.DefaultEventType = TEventType::etDebug;
    log.Identification = identification;
    log.now = [] { return kInstant; };
  }
  TempDir dir_;
  std::string file_ = dir_.Sub("logs/test.log");
};

TEST_F(EventLogTest, WritesTheExactLineBytes) {
  std::filesystem::create_directories(dir_.path() / "logs");
  TEventLog log;
  Configure(log, "QuorlanHollwick");
  log.Log("Entering worker thread Execute event");
  log.Log(TEventType::etError, "bad");
  log.Log(TEventType::etInfo, "");
  log.Log(TEventType::etWarning, "two\r\nlines");
  EXPECT_EQ(ReadFileBytes(file_),
            "QuorlanHollwick [2024-05-17 08:03:11.250 Debug] Entering worker thread Execute event\r\n"
            "QuorlanHollwick [2024-05-17 08:03:11.250 Error] bad\r\n"
            "QuorlanHollwick [2024-05-17 08:03:11.250 Info] \r\n"
            "QuorlanHollwick [2024-05-17 08:03:11.250 Warning] two\r\nlines\r\n");
}

TEST_F(EventLogTest, EmptyIdentificationStartsWithABlankAndAppendKeepsEarlierLines) {
  WriteFileBytes(file_, "earlier run\r\n");
  TEventLog log;
  Configure(log);
  log.Debug("Updater gestartet...");
  EXPECT_EQ(ReadFileBytes(file_),
            "earlier run\r\n [2024-05-17 08:03:11.250 Debug] Updater gestartet...\r\n");
}

TEST_F(EventLogTest, WithoutAppendTheFileIsEmptiedOnOpen) {
  WriteFileBytes(file_, "earlier run\r\n");
  TEventLog log;
  Configure(log);
  log.AppendContent = false;
  log.Debug("x");
  EXPECT_EQ(ReadFileBytes(file_), " [2024-05-17 08:03:11.250 Debug] x\r\n");
}

TEST_F(EventLogTest, OpeningErrorsCarryTheirMessagesAndTheNextLineRetries) {
  TEventLog log;
  Configure(log);  // the folder "logs" does not exist yet
  try {
    log.Debug("lost");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), StartsWith("Unable to create file \"" + file_ + "\": "));
  }
  EXPECT_FALSE(log.Active());
  std::filesystem::create_directories(dir_.path() / "logs");
  log.Debug("kept");
  EXPECT_EQ(ReadFileBytes(file_), " [2024-05-17 08:03:11.250 Debug] kept\r\n");
}

TEST_F(EventLogTest, SecondWriterOfTheSameFileIsRefused) {
  WriteFileBytes(file_, "");
  TEventLog first;
  Configure(first);
  first.SetActive(true);
  // Another process (a forked child) cannot open the file while the first writer holds it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    try {
      TEventLog second;
      Configure(second);
      second.Debug("from the second process");
    } catch (const Error& e) {
      code = std::string(e.what()).rfind("Unable to open file \"", 0) == 0 ? 0 : 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Readers are not kept out, and the first writer goes on.
  first.Debug("first");
  EXPECT_EQ(ReadFileBytes(file_), " [2024-05-17 08:03:11.250 Debug] first\r\n");
  // Once the first writer closes, another writer may open the file.
  first.SetActive(false);
  TEventLog third;
  Configure(third);
  EXPECT_NO_THROW(third.Debug("third"));
}

TEST_F(EventLogTest, SettingsAreRefusedWhileActive) {
  std::filesystem::create_directories(dir_.path() / "logs");
  TEventLog log;
  Configure(log);
  log.SetActive(true);
  try {
    log.SetFileName(dir_.Sub("other.log"));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Operation not allowed when eventlog is active.");
  }
  EXPECT_THROW(log.SetLogType(TLogType::ltFile), Error);
  EXPECT_EQ(log.FileName(), file_);
  log.SetActive(false);
  EXPECT_NO_THROW(log.SetFileName(dir_.Sub("other.log")));
}

TEST_F(EventLogTest, LinesOfTwoThreadsNeverInterleave) {
  std::filesystem::create_directories(dir_.path() / "logs");
  TEventLog log;
  Configure(log, "QuorlanHollwick");
  constexpr int kLines = 2000;
  const std::string a(300, 'a'), b(300, 'b');
  std::thread first([&] { for (int i = 0; i < kLines; ++i) log.Debug(a); });
  std::thread second([&] { for (int i = 0; i < kLines; ++i) log.Log(TEventType::etError, b); });
  first.join();
  second.join();
  const std::string content = ReadFileBytes(file_);
  const std::string line_a = "QuorlanHollwick [2024-05-17 08:03:11.250 Debug] " + a + "\r\n";
  const std::string line_b = "QuorlanHollwick [2024-05-17 08:03:11.250 Error] " + b + "\r\n";
  size_t pos = 0, count_a = 0, count_b = 0;
  while (pos < content.size()) {
    if (content.compare(pos, line_a.size(), line_a) == 0) {
      ++count_a, pos += line_a.size();
    } else if (content.compare(pos, line_b.size(), line_b) == 0) {
      ++count_b, pos += line_b.size();
    } else {
      FAIL() << "torn line at byte " << pos;
    }
  }
  EXPECT_EQ(count_a, static_cast<size_t>(kLines));
  EXPECT_EQ(count_b, static_cast<size_t>(kLines));
}

TEST_F(EventLogTest, SizeChecksAtTheLimitForBothVariants) {
  constexpr std::uintmax_t kLimit = 10485760;
  const std::string fresh = " [2024-05-17 08:03:11.250 Debug] Neues Log erstellt.\r\n";
  struct Case {
    std::uintmax_t size;
    bool service_rotates;  // service and updater: at the limit or more
    bool agent_deletes;    // export agent: above the limit
  } cases[] = {{kLimit - 1, false, false}, {kLimit, true, false}, {kLimit + 1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    {
      WriteFileBytes(file_, std::string(c.size, 'x'));
      TEventLog log;
      Configure(log);
      log.SetActive(true);
      log.RotateIfAtLeast();
      if (c.service_rotates) {
        EXPECT_EQ(ReadFileBytes(file_), fresh);
        EXPECT_TRUE(log.Active());
      } else {
        EXPECT_EQ(std::filesystem::file_size(file_), c.size);
      }
    }
    {
      WriteFileBytes(file_, std::string(c.size, 'x'));
      TEventLog log;
      Configure(log);
      log.SetActive(true);
      EXPECT_EQ(log.DeleteIfLarger(), c.agent_deletes);
      EXPECT_EQ(std::filesystem::exists(file_), !c.agent_deletes);
      EXPECT_EQ(log.Active(), !c.agent_deletes);
      if (c.agent_deletes) {
        log.Debug("next");  // the next line creates the new file, with no notice before it
        EXPECT_EQ(ReadFileBytes(file_), " [2024-05-17 08:03:11.250 Debug] next\r\n");
      }
    }
  }
}

TEST_F(EventLogTest, MissingFileIsNoReasonToRotate) {
  TEventLog log;
  Configure(log);
  log.RotateIfAtLeast();
  EXPECT_FALSE(log.DeleteIfLarger());
  EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
}  // namespace quorlan
