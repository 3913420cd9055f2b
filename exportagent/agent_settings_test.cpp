// Corvel.ini, the task identifiers, the interval and the agent's paths (AgentSettings).
#include "exportagent/agent_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"
#include "common/ini_file.h"
#include "common/layout.h"
#include "exportagent/agent_log.h"
#include "platform/app_data.h"
#include "platform/data_protection.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

using test::CorvelIniPath;
using ::testing::Contains;
using ::testing::HasSubstr;

// Checks AgentSettings and the path functions against a real Corvel.ini below a program data
// folder that belongs to the test. A test writes the file, calls LoadSettings and compares the
// public values; LoadPaths comes after it, because the API URLs start from the ApiUrl read there.
// Tests about refused values open the log before LoadSettings and reset EventLogger before they
// read the entries. The table-driven suites derive from the same fixture and feed one INI text per
// case.
class Settings : public ::testing::Test {
 protected:
  // A key left out of the maps tests the default for a missing key; a key with an empty value
  // tests one that is present but blank.
  void WriteCorvel(std::map<std::string, std::string> auth,
                   std::map<std::string, std::string> param) {
    test::WriteIni(CorvelIniPath(data_.path()), {{"Auth", auth}, {"Param", param}});
  }
  // The same text form as in the agent's own messages, so it can be compared with the path inside
  // an error.
  std::string Ini() const { return test::DataRootText(data_.path(), "config/Corvel.ini"); }

  // googletest builds a fixture object for each test, so a test that skips WriteCorvel finds no
  // Corvel.ini here.
  test::AgentProgramData data_;
};

TEST_F(Settings, PathsBelowTheCommonDataFolder) {
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  EXPECT_EQ(GetProgramDataPath(), test::PathText(data_.path()) + kPathDelim);
  EXPECT_EQ(GetIniFilePath(), test::DataRootText(data_.path(), "config/Corvel.ini"));
  EXPECT_EQ(GetLogFilePath(), test::DataRootText(data_.path(), "logs/Corvel.log"));
  EXPECT_EQ(GetDataDir("users"), test::DataRootText(data_.path(), "data/Corvel/users/"));
  // Scripts are looked up beside the running executable, here the test program, and not below the
  // data folder.
  EXPECT_EQ(GetScriptPath("users.ps1"),
            test::PathText(platform::OwnExecutablePath().parent_path(), "scripts/users.ps1"));
}

TEST_F(Settings, MissingFileIsAnErrorAfterTheFolderIsMade) {
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  // A marker value: it is still there at the end only if LoadSettings throws before it assigns
  // Username.
  settings.Username = "untouched";
  try {
    settings.LoadSettings();
    // FAIL leaves the test function with a return, not an exception, so the handler below cannot
    // mistake it for the expected error.
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Konfigurationsdatei nicht gefunden: " + Ini());
  }
  // The folder is made even though loading fails, but no empty Corvel.ini is put into it.
  EXPECT_TRUE(std::filesystem::is_directory(CorvelIniPath(data_.path()).parent_path()));
  EXPECT_FALSE(std::filesystem::exists(CorvelIniPath(data_.path())));
  EXPECT_EQ(settings.Username, "untouched");
}

TEST_F(Settings, ReadsEveryKey) {
  WriteCorvel({{"Username", "api-user"},
               {"Password", "plain secret"},
               {"x-tenant-id", "42"},
               {"x-tenant-uuid", "tenant-uuid"},
               {"api-url", "https://backend.example/v2"}},
              {{"ClientName", "Example"},
               {"TaskInterval", "5"},
               {"ADSearchScope", "OU=Staff,DC=example,DC=local"},
               {"UsersTransferEnabled", "1"},
               {"ComputersTransferEnabled", "0"},
               {"UserTaskUuid", "U-UUID"},
               {"ComputerTaskUuid", "C-UUID"}});
  // The raw bytes are kept, so that even a rewrite with equal values but another order or layout
  // would show.
  const std::string before = quorlan::test::ReadFileBytes(CorvelIniPath(data_.path()));
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  settings.LoadSettings();
  EXPECT_EQ(settings.Username, "api-user");
  EXPECT_EQ(settings.Password, "plain secret");
  EXPECT_EQ(settings.TenantId, 42);
  EXPECT_EQ(settings.TenantUuid, "tenant-uuid");
  EXPECT_EQ(settings.ApiUrl, "https://backend.example/v2");
  EXPECT_EQ(settings.ClientName, "Example");
  // Task names are the client name, a blank and a fixed word: "Example" becomes "Example
  // Benutzer".
  EXPECT_EQ(settings.UserTaskName, "Example Benutzer");
  // The two escapes are the UTF-8 bytes of "ä"; the "t" after them is no hex digit and so ends the
  // second escape.
  EXPECT_EQ(settings.ComputerTaskName, "Example Ger\xC3\xA4te");
  EXPECT_EQ(settings.TaskIntervalInMinutes, 5);
  // 5 minutes * 60 * 1000 = 300000.
  EXPECT_EQ(settings.TaskIntervalInMiliseconds, 300000);
  EXPECT_EQ(settings.ADSearchScope, "OU=Staff,DC=example,DC=local");
  EXPECT_TRUE(settings.UsersTransferEnabled);
  EXPECT_FALSE(settings.ComputersTransferEnabled);
  EXPECT_EQ(settings.UserTaskUuid, "U-UUID");
  EXPECT_EQ(settings.ComputerTaskUuid, "C-UUID");
  // Present task UUIDs are not written back: the file is untouched.
  EXPECT_EQ(quorlan::test::ReadFileBytes(CorvelIniPath(data_.path())), before);
}

// Both sections are without keys, and loading still succeeds: text becomes empty, numbers 0 and
// flags false.
TEST_F(Settings, MissingKeysGiveTheDefaults) {
  WriteCorvel({}, {});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  settings.LoadSettings();
  EXPECT_EQ(settings.Username, "");
  EXPECT_EQ(settings.Password, "");
  EXPECT_EQ(settings.TenantId, 0);
  // A missing interval is taken as 0; the 60-minute fallback is for numbers outside the range.
  EXPECT_EQ(settings.TaskIntervalInMinutes, 0);
  EXPECT_EQ(settings.TaskIntervalInMiliseconds, 0);
  EXPECT_FALSE(settings.UsersTransferEnabled);
  EXPECT_FALSE(settings.ComputersTransferEnabled);
  // An empty client name leaves the blank in front of the fixed word.
  EXPECT_EQ(settings.UserTaskName, " Benutzer");
  EXPECT_EQ(settings.ComputerTaskName, " Ger\xC3\xA4te");
}

TEST_F(Settings, TaskUuidsGeneratedOnceAndKept) {
  WriteCorvel({{"Username", "u"}}, {{"ClientName", "Example"}});
  AgentLog agent_log;
  AgentSettings first(agent_log);
  first.LoadSettings();
  EXPECT_TRUE(test::IsTaskUuid(first.UserTaskUuid)) << first.UserTaskUuid;
  EXPECT_TRUE(test::IsTaskUuid(first.ComputerTaskUuid)) << first.ComputerTaskUuid;
  // Each task gets an identifier of its own, so one generated value must not serve both.
  EXPECT_NE(first.UserTaskUuid, first.ComputerTaskUuid);

  // Written back at once, into section Param, keeping the other keys.
  IniFile file(CorvelIniPath(data_.path()));
  // Read through a separate IniFile, so the values come from the disk and not from the settings
  // object.
  EXPECT_EQ(file.ReadString("Param", "UserTaskUuid", ""), first.UserTaskUuid);
  EXPECT_EQ(file.ReadString("Param", "ComputerTaskUuid", ""), first.ComputerTaskUuid);
  EXPECT_EQ(file.ReadString("Param", "ClientName", ""), "Example");
  EXPECT_EQ(file.ReadString("Auth", "Username", ""), "u");

  // Another cycle, and a restart, read the same values.
  first.LoadSettings();
  // A new object has no values in memory; equal identifiers can only have come from the file.
  AgentSettings restarted(agent_log);
  restarted.LoadSettings();
  EXPECT_EQ(restarted.UserTaskUuid, first.UserTaskUuid);
  EXPECT_EQ(restarted.ComputerTaskUuid, first.ComputerTaskUuid);
}

// Blank counts as missing, and each key is judged alone: one is generated while its neighbour
// stays.
TEST_F(Settings, EmptyTaskUuidIsReplaced) {
  WriteCorvel({}, {{"UserTaskUuid", ""}, {"ComputerTaskUuid", "KEEP"}});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  settings.LoadSettings();
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(settings.UserTaskUuid.size(), 36u);
  // "KEEP" is no UUID, yet it stays: a value that is present is not checked for its form.
  EXPECT_EQ(settings.ComputerTaskUuid, "KEEP");
  EXPECT_EQ(IniFile(CorvelIniPath(data_.path())).ReadString("Param", "UserTaskUuid", ""),
            settings.UserTaskUuid);
}

struct BoolCase {
  std::string value;
  bool enabled;
};

// Settings supplies the folder and WriteCorvel, WithParamInterface supplies GetParam.
class TransferFlags : public Settings, public ::testing::WithParamInterface<BoolCase> {};

TEST_P(TransferFlags, FirstCharacterOneIsTrue) {
  // Both flags get the same text, so a difference in how the two keys are read would fail here.
  WriteCorvel({}, {{"UsersTransferEnabled", GetParam().value},
                   {"ComputersTransferEnabled", GetParam().value}});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  settings.LoadSettings();
  EXPECT_EQ(settings.UsersTransferEnabled, GetParam().enabled) << GetParam().value;
  EXPECT_EQ(settings.ComputersTransferEnabled, GetParam().enabled) << GetParam().value;
}

// "10" is true because only the first character is looked at; "true" and "yes" are false for the
// same reason, and an empty text has no first character and gives false.
INSTANTIATE_TEST_SUITE_P(Table, TransferFlags,
                         ::testing::Values(BoolCase{"1", true}, BoolCase{"10", true},
                                           BoolCase{"true", false}, BoolCase{"yes", false},
                                           BoolCase{"0", false}, BoolCase{"", false}));

struct TenantCase {
  std::string value;
  std::int32_t id;
};

class TenantId : public Settings, public ::testing::WithParamInterface<TenantCase> {};

// A text that is not a whole number gives 0, and loading goes on without an error.
TEST_P(TenantId, WholeNumbersOnly) {
  WriteCorvel({{"x-tenant-id", GetParam().value}}, {});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  settings.LoadSettings();
  EXPECT_EQ(settings.TenantId, GetParam().id) << GetParam().value;
}

// "$10" is hexadecimal, 1 * 16 + 0 = 16. "12x" gives 0 and not 12, since digits in front of other
// text are not taken, and a negative number passes unchanged.
INSTANTIATE_TEST_SUITE_P(Table, TenantId,
                         ::testing::Values(TenantCase{"abc", 0}, TenantCase{"17", 17},
                                           TenantCase{"-3", -3}, TenantCase{"$10", 16},
                                           TenantCase{"12x", 0}, TenantCase{"", 0}));

TEST_F(Settings, ProtectedAndPlainPasswordsBothWork) {
  // The password holds "=", which also separates key and value in an INI file, so the round trip
  // shows that it is not cut short there.
  WriteCorvel({{"Password", platform::Protect("s3cret:with=signs")}}, {});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  settings.LoadSettings();
  EXPECT_EQ(settings.Password, "s3cret:with=signs");

  // The same object loads again: a value that was never protected is taken as it stands.
  WriteCorvel({{"Password", "written-before-protection"}}, {});
  settings.LoadSettings();
  EXPECT_EQ(settings.Password, "written-before-protection");
}

// agent_state_test.cpp has another struct of this name; the unnamed namespaces keep the two apart
// when both files are linked into one program.
struct IntervalCase {
  std::string value;
  std::int32_t minutes;
  std::int32_t milliseconds;
  bool logged;
};

class TaskInterval : public Settings, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(TaskInterval, ValidPauseOrTheFallback) {
  WriteCorvel({}, {{"TaskInterval", GetParam().value}});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  // The log must be open before LoadSettings, which writes the line about a refused interval.
  agent_log.InitializeLogger(GetLogFilePath());
  settings.LoadSettings();
  EXPECT_EQ(settings.TaskIntervalInMinutes, GetParam().minutes);
  EXPECT_EQ(settings.TaskIntervalInMiliseconds, GetParam().milliseconds);
  agent_log.EventLogger.reset();  // closes the log
  const auto log = test::LogEntries(test::CorvelLogPath(data_.path()));
  if (GetParam().logged) {
    EXPECT_THAT(log, Contains("Error|TaskInterval " + GetParam().value +
                              " is outside 0 to 35791 minutes; pausing 60 minutes instead."));
  } else {
    // googletest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(log.empty()) << log.front();
  }
}

// 35791 minutes * 60000 = 2147460000 still fits a signed 32-bit number, whose largest value is
// 2147483647; 35792 would give 2147520000 and falls back to 60 minutes. Texts that are no number
// give 0 without a log line.
INSTANTIATE_TEST_SUITE_P(Table, TaskInterval,
                         ::testing::Values(IntervalCase{"", 0, 0, false},
                                           IntervalCase{"abc", 0, 0, false},
                                           IntervalCase{"0", 0, 0, false},
                                           IntervalCase{"1", 1, 60000, false},
                                           IntervalCase{"35791", 35791, 2147460000, false},
                                           IntervalCase{"35792", 60, 3600000, true},
                                           IntervalCase{"-1", 60, 3600000, true},
                                           IntervalCase{"-2147483648", 60, 3600000, true},
                                           IntervalCase{"2147483647", 60, 3600000, true}));

struct ConnectionsCase {
  std::string value;
  std::int32_t connections;
  bool logged;
};

class UploadConnections : public Settings, public ::testing::WithParamInterface<ConnectionsCase> {};

TEST_P(UploadConnections, OneToSixteenOrOneWithAnErrorLineOnce) {
  WriteCorvel({}, {{"UploadConnections", GetParam().value}});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  agent_log.InitializeLogger(GetLogFilePath());
  settings.LoadSettings();
  EXPECT_EQ(settings.UploadConnections, GetParam().connections);
  settings.LoadSettings();  // the next cycle reads the same value
  EXPECT_EQ(settings.UploadConnections, GetParam().connections);
  agent_log.EventLogger.reset();  // closes the log
  const auto log = test::LogEntries(test::CorvelLogPath(data_.path()));
  if (GetParam().logged) {
    // ElementsAre wants exactly one entry although the value was loaded twice: the settings object
    // remembers the text it last reported. The value appears trimmed.
    EXPECT_THAT(log, ::testing::ElementsAre("Error|UploadConnections " +
                                            std::string(Trim(GetParam().value)) +
                                            " is not a number from 1 to 16; sending one row "
                                            "after the other."));
  } else {
    EXPECT_TRUE(log.empty()) << log.front();
  }
}

// " 8 " is trimmed before it is read. "99999999999" does not fit 32 bits and is refused instead of
// wrapping round, and an empty text means 1 without a line.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadConnections,
    ::testing::Values(ConnectionsCase{"", 1, false}, ConnectionsCase{"1", 1, false},
                      ConnectionsCase{"4", 4, false}, ConnectionsCase{" 8 ", 8, false},
                      ConnectionsCase{"16", 16, false}, ConnectionsCase{"0", 1, true},
                      ConnectionsCase{"17", 1, true}, ConnectionsCase{"-4", 1, true},
                      ConnectionsCase{"four", 1, true}, ConnectionsCase{"99999999999", 1, true}));

TEST_F(Settings, UploadConnectionsMissingIsOneAndAnotherWrongValueIsSaidAgain) {
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  agent_log.InitializeLogger(GetLogFilePath());
  // With no key at all the value is 1 and nothing is logged, so the three entries below come from
  // the loop.
  WriteCorvel({}, {});
  settings.LoadSettings();
  EXPECT_EQ(settings.UploadConnections, 1);
  // The first "0" is reported and the second is silent; "32" is a new refused text and is
  // reported; "6" is valid and clears the memory, so the last "0" is reported again. That makes
  // three lines from five loads.
  for (const char* value : {"0", "0", "32", "6", "0"}) {
    WriteCorvel({}, {{"UploadConnections", value}});
    settings.LoadSettings();
  }
  EXPECT_EQ(settings.UploadConnections, 1);
  agent_log.EventLogger.reset();
  EXPECT_THAT(test::LogEntries(test::CorvelLogPath(data_.path())),
              ::testing::ElementsAre(
                  "Error|UploadConnections 0 is not a number from 1 to 16; sending one row "
                  "after the other.",
                  "Error|UploadConnections 32 is not a number from 1 to 16; sending one row "
                  "after the other.",
                  "Error|UploadConnections 0 is not a number from 1 to 16; sending one row "
                  "after the other."));
}

TEST_F(Settings, LoadPathsBuildsUrlsFromTheBaseAsStored) {
  // The base ends with a slash on purpose: LoadPaths appends "/hollwick/..." without tidying, so
  // the double slash must show up in all three URLs.
  WriteCorvel({{"api-url", "https://backend.example/v2/"}}, {});
  AgentLog agent_log;
  AgentSettings settings(agent_log);
  // LoadPaths builds on ApiUrl, which is empty until this call has read it.
  settings.LoadSettings();
  ::testing::internal::CaptureStdout();
  settings.LoadPaths();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "paths loaded\n");
  EXPECT_EQ(settings.UsersApiUrl, "https://backend.example/v2//hollwick/users?fields=EDIT_TIME");
  EXPECT_EQ(settings.ComputersApiUrl,
            "https://backend.example/v2//hollwick/computers?fields=EDIT_TIME");
  EXPECT_EQ(settings.TaskStatusApiUrl,
            "https://backend.example/v2//hollwick/tasks?fields=EDIT_TIME");
  EXPECT_EQ(settings.UsersCsvDir, test::DataRootText(data_.path(), "data/Corvel/users/"));
  EXPECT_EQ(settings.ComputersCsvDir, test::DataRootText(data_.path(), "data/Corvel/computers/"));
  const std::string scripts =
      test::PathText(platform::OwnExecutablePath().parent_path(), "scripts/");
  EXPECT_EQ(settings.UsersScriptPath, scripts + "users.ps1");
  EXPECT_EQ(settings.ComputersScriptPath, scripts + "computers.ps1");
  // No folder is made for the data.
  EXPECT_FALSE(std::filesystem::exists(test::CorvelDataDir(data_.path(), "users")));
}

// CreateGuidString is static and needs no Corvel.ini, so the test does without the fixture.
TEST(CreateGuidString, NewEachTime) {
  EXPECT_NE(AgentSettings::CreateGuidString(), AgentSettings::CreateGuidString());
}

}  // namespace
}  // namespace quorlan::exportagent
