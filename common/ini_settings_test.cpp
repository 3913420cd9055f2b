// Reading a setting by its row: the reader's default and the protected form.
#include "common/ini_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "platform/data_protection.h"

namespace quorlan {
namespace {

// Corvel.ini or QuorlanHollwick.ini holding `value` for `setting`, or no such key.
IniFile FileWith(const IniSetting& setting, const std::optional<std::string>& value) {
  // The extra key keeps the section present when `value` is absent, so those cases exercise a
  // missing key and not a missing section.
  std::string text = std::string("[") + setting.section + "]\r\nOther=1\r\n";
  // An absent `value` writes no line at all, while an empty string writes "key=". The two differ
  // for text: with kApiUrl the window gets its default for the first and "" for the second.
  if (value) text += std::string(setting.key) + "=" + *value + "\r\n";
  // This constructor takes the text as the file's content, and the tests here only read, so the
  // path is just a label.
  return IniFile("unused.ini", text);
}

// One stored text and what each of the two readers must get from it.
struct TextCase {
  const char* name;
  // Refers to a constant of ini_settings.h, which lives as long as the program, so the row may
  // hold a reference.
  const IniSetting& setting;
  // No value means the key is missing; "" means it is there with nothing after the "=".
  std::optional<std::string> stored;
  std::string program_reads;
  std::string window_reads;
};

// Follows ReadSetting through its three outcomes: a plain row returned as read, a protected value
// unprotected, and a protected row whose text does not unprotect returned unchanged.
TEST(ReadSettingTest, UnprotectsWhatTheRowSaysAndGivesEachReaderItsDefault) {
  // The space, the "=" and the non-ASCII letter must come back unchanged from Protect, the INI
  // line and Unprotect.
  const std::string secret = "s3cret:with=signs ä";
  const std::string protected_secret = platform::Protect(secret);
  // A protected value cut short: it does not unprotect and is taken as it stands.
  const std::string broken = protected_secret.substr(0, protected_secret.size() - 4);
  // ReadString falls back only when the key is missing, so an empty api address stays "" for both
  // readers although the window has a default. Quotes are stripped by IniFile before ReadSetting
  // sees the value, hence "quoted" without them.
  const std::vector<TextCase> cases = {
      {"agent password protected", corvel_ini::kPassword, protected_secret, secret, secret},
      {"agent password by hand", corvel_ini::kPassword, "written-by-hand", "written-by-hand",
       "written-by-hand"},
      {"agent password broken", corvel_ini::kPassword, broken, broken, broken},
      {"agent password Base64 only", corvel_ini::kPassword, "c2VjcmV0", "c2VjcmV0", "c2VjcmV0"},
      {"agent password empty", corvel_ini::kPassword, "", "", ""},
      {"agent password missing", corvel_ini::kPassword, std::nullopt, "", ""},
      {"service password", hollwick_ini::kQuorlanPassword, protected_secret, secret, secret},
      {"service password umlaut", hollwick_ini::kQuorlanPassword, platform::Protect("geheim ä"),
       "geheim ä", "geheim ä"},
      {"service password by hand", hollwick_ini::kQuorlanPassword, "written-by-hand",
       "written-by-hand", "written-by-hand"},
      {"service password empty", hollwick_ini::kQuorlanPassword, "", "", ""},
      {"proxy password", hollwick_ini::kProxyPassword, protected_secret, secret, secret},
      {"proxy password by hand", hollwick_ini::kProxyPassword, "pw", "pw", "pw"},
      {"bind password", hollwick_ini::kDirectoryBindPassword, protected_secret, secret, secret},
      // A row that is not protected keeps even a protected-looking value as it is.
      {"clear key", corvel_ini::kUsername, protected_secret, protected_secret, protected_secret},
      {"clear key value", corvel_ini::kUsername, "\"quoted\"", "quoted", "quoted"},
      {"api address missing", corvel_ini::kApiUrl, std::nullopt, "",
       "https://api.quorlan.example/v2"},
      {"api address empty", corvel_ini::kApiUrl, "", "", ""},
      {"search scope missing", corvel_ini::kAdSearchScope, std::nullopt, "",
       "OU=Benutzer,DC=firma,DC=local"},
      // The updater's placeholder; the window shows the key as the file has it.
      {"updater address missing", hollwick_ini::kUpdaterUrl, std::nullopt,
       "https://updates.quorlan.example/app/hollwick/checkversion.php", ""},
      {"address lookups missing", hollwick_ini::kDirectoryResolveAddresses, std::nullopt, "1", "1"},
  };
  for (const TextCase& c : cases) {
    // All rows share one loop, so a failure needs the row's name to be traced.
    SCOPED_TRACE(c.name);
    const IniFile ini = FileWith(c.setting, c.stored);
    // Leaving the reader out must mean kProgram, so this call and the next expect the same text.
    EXPECT_EQ(ReadSetting(ini, c.setting), c.program_reads);
    EXPECT_EQ(ReadSetting(ini, c.setting, SettingReader::kProgram), c.program_reads);
    EXPECT_EQ(ReadSetting(ini, c.setting, SettingReader::kSettingsWindow), c.window_reads);
  }
}

// As TextCase, with the numbers the two readers get.
struct NumberCase {
  const char* name;
  const IniSetting& setting;
  std::optional<std::string> stored;
  std::int32_t program_reads;
  std::int32_t window_reads;
};

TEST(ReadSettingTest, NumbersTakeTheReadersDefaultWhenMissingOrNoNumber) {
  // Unlike text, an empty value counts as no number and gives the default: "" and "abc" both read
  // as 0 and 60. A negative number is returned as it is, so checking the range is left to the
  // caller. For the tenant the window's default is "", which converts to 0.
  const std::vector<NumberCase> cases = {
      // The agent takes no pause, the window shows 60.
      {"interval missing", corvel_ini::kTaskInterval, std::nullopt, 0, 60},
      {"interval no number", corvel_ini::kTaskInterval, "abc", 0, 60},
      {"interval empty", corvel_ini::kTaskInterval, "", 0, 60},
      {"interval", corvel_ini::kTaskInterval, "45", 45, 45},
      {"interval hex", corvel_ini::kTaskInterval, "0x10", 16, 16},
      {"interval negative", corvel_ini::kTaskInterval, "-5", -5, -5},
      {"tenant no number", corvel_ini::kTenantId, "abc", 0, 0},
      {"tenant", corvel_ini::kTenantId, "42", 42, 42},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile ini = FileWith(c.setting, c.stored);
    EXPECT_EQ(ReadIntegerSetting(ini, c.setting), c.program_reads);
    EXPECT_EQ(ReadIntegerSetting(ini, c.setting, SettingReader::kSettingsWindow), c.window_reads);
  }
}

// A single expected result is enough because both default columns agree in the rows used here.
struct SwitchCase {
  const char* name;
  const IniSetting& setting;
  std::optional<std::string> stored;
  bool reads;  // by both readers
};

TEST(ReadSettingTest, SwitchesReadALeadingOneAsOn) {
  // Only the first character counts: "10" is on and "true" is off. A missing or empty value takes
  // the default, "0" for the transfer switches and "1" for the address lookups.
  const std::vector<SwitchCase> cases = {
      {"missing", corvel_ini::kUsersTransferEnabled, std::nullopt, false},
      {"empty", corvel_ini::kComputersTransferEnabled, "", false},
      {"1", corvel_ini::kUsersTransferEnabled, "1", true},
      {"10", corvel_ini::kUsersTransferEnabled, "10", true},
      {"true", corvel_ini::kComputersTransferEnabled, "true", false},
      {"0", corvel_ini::kComputersTransferEnabled, "0", false},
      {"lookups missing", hollwick_ini::kDirectoryResolveAddresses, std::nullopt, true},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile ini = FileWith(c.setting, c.stored);
    EXPECT_EQ(ReadBoolSetting(ini, c.setting), c.reads);
    // The window's column is converted separately from the program's, so it is checked as well.
    EXPECT_EQ(ReadBoolSetting(ini, c.setting, SettingReader::kSettingsWindow), c.reads);
  }
}

}  // namespace
}  // namespace quorlan
