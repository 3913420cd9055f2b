// The log writer's line format, opening errors, locking, threads and size checks.
#include "common/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/app_data.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Set in the second process of SecondWriterOfTheSameFileIsRefused: the log file it tries.
constexpr char kSecondWriterEnv[] = "QUORLAN_TEST_SECOND_LOG_WRITER";

// The instant whose local time on this machine is 2024-05-17 08:03:11.250: the stamps show
// local time, so the UTC instant is moved back by the machine's offset on that day.
std::chrono::system_clock::time_point StampInstant() {
  const auto utc = std::chrono::system_clock::time_point(std::chrono::milliseconds(1715932991250));
  const std::int64_t utc_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(utc.time_since_epoch()).count();
  return utc - std::chrono::seconds(platform::LocalSecondsSinceEpoch(utc) - utc_seconds);
}

class EventLogTest : public ::testing::Test {
 protected:
  void Configure(TEventLog& log, const std::string& identification = "") {
    log.SetFileName(file_);
    log.AppendContent = true;
    log.DefaultEventType = TEventType::etDebug;
    log.Identification = identification;
    log.now = [instant = instant_] { return instant; };
  }
  const std::chrono::system_clock::time_point instant_ = StampInstant();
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
  EXPECT_EQ(
      ReadFileBytes(file_),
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

// A log path that is a folder fails every line; whoever watches the writer hears of it once
// when it starts failing and once when lines are written again, not once per line.
TEST_F(EventLogTest, WritableChangesAreToldOncePerChange) {
  std::filesystem::create_directories(file_);
  TEventLog log;
  Configure(log);
  std::vector<std::string> told;
  log.OnWritableChanged = [&](const std::string& text) { told.push_back(text); };
  for (int line = 0; line < 3; ++line) EXPECT_THROW(log.Debug("lost"), Error);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], StartsWith("Unable to open file \"" + file_ + "\": "));

  std::filesystem::remove(file_);
  log.Debug("kept");
  log.Debug("kept too");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], "Log file \"" + file_ + "\" is written again.");

  log.SetActive(false);
  std::filesystem::remove(file_);
  std::filesystem::create_directories(file_);
  EXPECT_THROW(log.Debug("lost again"), Error);
  EXPECT_THROW(log.Debug("lost again"), Error);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_THAT(told[2], StartsWith("Unable to open file \""));
}

TEST_F(EventLogTest, SecondWriterOfTheSameFileIsRefused) {
  if (const char* held = std::getenv(kSecondWriterEnv)) {
    // The second process: this test run again by the first one, which holds the file.
    TEventLog second;
    second.SetFileName(held);
    second.AppendContent = true;
    try {
      second.Debug("from the second process");
      ADD_FAILURE() << "the second writer was let in";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), StartsWith(std::string("Unable to open file \"") + held + "\": "));
    }
    EXPECT_FALSE(second.Active());
    return;
  }

  WriteFileBytes(file_, "");
  TEventLog first;
  Configure(first);
  first.SetActive(true);
  // Another process (this test program, run again for this test alone) cannot open the file
  // while the first writer holds it.
  platform::ProcessOutput child;
  {
    test::ScopedEnvironment environment;
    environment.Set(kSecondWriterEnv, file_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    child = platform::RunAndCapture(
        platform::OwnExecutablePath(),
        {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  }
  EXPECT_EQ(child.exit_code, 0) << child.std_out;
  EXPECT_THAT(child.std_out, HasSubstr("[  PASSED  ] 1 test."));
  // Readers are not kept out, and the first writer goes on.
  first.Debug("first");
  EXPECT_EQ(ReadFileBytes(file_), " [2024-05-17 08:03:11.250 Debug] first\r\n");
  // Once the first writer closes, another writer may open the file.
  first.SetActive(false);
  TEventLog third;
  Configure(third);
  EXPECT_NO_THROW(third.Debug("third"));
}

// File names are UTF-8 text; Windows must not read them in its ANSI code page.
TEST_F(EventLogTest, FileNameIsUtf8Text) {
  const std::filesystem::path folder = dir_.path() / platform::PathFromUtf8(
                                                         "Gr\xC3\xBC\xC3\x9F"
                                                         "e");
  std::filesystem::create_directories(folder);
  TEventLog log;
  Configure(log);
  log.SetFileName(platform::PathToUtf8(folder / "test.log"));
  log.Debug("x");
  EXPECT_EQ(ReadFileBytes(folder / "test.log"), " [2024-05-17 08:03:11.250 Debug] x\r\n");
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
  std::thread first([&] {
    for (int i = 0; i < kLines; ++i) log.Debug(a);
  });
  std::thread second([&] {
    for (int i = 0; i < kLines; ++i) log.Log(TEventType::etError, b);
  });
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
