// Tests of the export agent settings window's logic on real files, without a display.
#include "tray/corvel_settings_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/form_values.h"
#include "tests/support/tray/tray_test_support.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::CheckedOf;
using test::ControlAt;
using test::IniLines;
using test::ReadFileBytes;
using test::SetValue;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Exercises the export agent's settings logic by loading and saving a real Corvel.ini below a
// temporary folder, with a recorder in place of message boxes. Each test gets a fresh fixture, so
// the file is missing until the test writes it or a save succeeds. Values travel as FormValues,
// whose entries stand in the order of the model's fields; the helpers look them up by control
// name, so the tests need not know that order. A save is judged by the returned index (nullopt
// when every check passed), the recorded messages and the lines in the file.
class CorvelSettingsModelTest : public ::testing::Test {
 protected:
  std::span<const FormField> Fields() const { return model_.Fields(); }

  FormValues Filled() const {
    // The vector needs a name because the span in the next line does not own its elements; the
    // vector has to live until ByControlName has returned.
    const std::vector<test::Typed> filled = test::FilledCorvelWindow();
    return test::ByControlName(Fields(), std::span<const test::Typed>(filled));
  }

  std::string Loaded(const FormValues& values, std::string_view control) const {
    return test::TextOf(Fields(), values, control);
  }

  // Saves `values` and checks that the save went through.
  void ExpectSaved(const FormValues& values) {
    // Drops the messages of earlier saves, so the match below sees this save alone and the helper
    // can be called repeatedly in one test.
    messages_.messages.clear();
    EXPECT_EQ(model_.SaveValues(values), std::nullopt);
    EXPECT_THAT(messages_.messages, ElementsAre(kSavedMessage));
  }

  // Returns the text after the first "key=" line, whichever section it is in. For
  // "TaskInterval=45" the key has 12 characters, so substr(13) gives "45".
  std::string Line(const std::string& key) const {
    for (const auto& line : IniLines(ini_)) {
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    // ADD_FAILURE does not stop the test, so a string must still be returned. A key that is
    // present but empty also gives "", though without a failure.
    ADD_FAILURE() << "no line for " << key;
    return "";
  }

  test::TempDir dir_;
  fs::path ini_ = dir_.path() / "Quorlan" / "Hollwick" / "config" / "Corvel.ini";
  test::RecordingMessages messages_;
  // Must stay below ini_ and messages_: members are built in the order of declaration, and the
  // model takes both. Likewise ini_ needs dir_ first.
  CorvelSettingsModel model_{ini_, messages_};
};

TEST_F(CorvelSettingsModelTest, MissingFileLoadsTheDefaults) {
  const FormValues loaded = model_.LoadValues();
  EXPECT_EQ(Loaded(loaded, "APIUsernameField"), "");
  EXPECT_EQ(Loaded(loaded, "APIPasswordField"), "");
  EXPECT_EQ(Loaded(loaded, "XTenantIdField"), "");
  EXPECT_EQ(Loaded(loaded, "XTenantUUIDField"), "");
  const std::string api_url = Loaded(loaded, "APIURLField");
  EXPECT_EQ(api_url, corvel_ini::kApiUrl.form_default);
  // The comparison above follows any change to the constant. These two lines also pin the shape of
  // the default, so an address without https or the /v2 ending fails.
  EXPECT_THAT(api_url, StartsWith("https://"));
  EXPECT_TRUE(api_url.ends_with("/v2"));
  EXPECT_EQ(Loaded(loaded, "ClientNameField"), "");
  EXPECT_EQ(Loaded(loaded, "SyncTimeField"), "60");
  const std::string scope = Loaded(loaded, "ADSearchScopeField");
  EXPECT_EQ(scope, corvel_ini::kAdSearchScope.form_default);
  EXPECT_THAT(scope, StartsWith("OU="));
  EXPECT_TRUE(scope.ends_with(",DC=local"));
  EXPECT_FALSE(CheckedOf(Fields(), loaded, "UsersTransferEnabledCheckbox"));
  EXPECT_FALSE(CheckedOf(Fields(), loaded, "ComputersTransferEnabledCheckbox"));
}

TEST_F(CorvelSettingsModelTest, FirstSaveWritesAuthThenParamWithTheKeysInOrder) {
  EXPECT_EQ(model_.SaveValues(Filled()), std::nullopt);

  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  // The test cannot predict the protected text, so it takes the value from the file. The list
  // below therefore checks where the password line stands, not what it contains.
  const std::string password = Line("Password");
  EXPECT_THAT(
      IniLines(ini_),
      ElementsAre("[Auth]", "Username=connector", "Password=" + password, "x-tenant-id=42",
                  "x-tenant-uuid=0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10",
                  "api-url=https://backend.example/v2", "", "[Param]", "ClientName=Beispiel GmbH",
                  "TaskInterval=45", "ADSearchScope=OU=Leute,DC=beispiel,DC=local",
                  "UsersTransferEnabled=1", "ComputersTransferEnabled=0"));
}

TEST_F(CorvelSettingsModelTest, LoadFillsEachControlFromItsKey) {
  // Sections and keys are in the reverse of the order in which a save writes them, so values can
  // reach the right controls only through lookup by name. The interval -5 is a valid number and is
  // shown unchanged; the range is not limited to positive values.
  WriteFileBytes(ini_,
                 "[Param]\r\nADSearchScope=OU=X,DC=y,DC=local\r\nTaskInterval=-5\r\n"
                 "UsersTransferEnabled=1\r\nComputersTransferEnabled=0\r\nClientName=Kunde\r\n"
                 "\r\n[Auth]\r\napi-url=https://other.example/v2\r\nx-tenant-uuid=uuid\r\n"
                 "x-tenant-id=abc\r\nPassword=pw\r\nUsername=user\r\n");
  const FormValues loaded = model_.LoadValues();
  EXPECT_EQ(Loaded(loaded, "APIUsernameField"), "user");
  EXPECT_EQ(Loaded(loaded, "APIPasswordField"), "pw");
  EXPECT_EQ(Loaded(loaded, "XTenantIdField"), "abc");  // a text; only the agent reads a number
  EXPECT_EQ(Loaded(loaded, "XTenantUUIDField"), "uuid");
  EXPECT_EQ(Loaded(loaded, "APIURLField"), "https://other.example/v2");
  EXPECT_EQ(Loaded(loaded, "ClientNameField"), "Kunde");
  EXPECT_EQ(Loaded(loaded, "SyncTimeField"), "-5");
  EXPECT_EQ(Loaded(loaded, "ADSearchScopeField"), "OU=X,DC=y,DC=local");
  EXPECT_TRUE(CheckedOf(Fields(), loaded, "UsersTransferEnabledCheckbox"));
  EXPECT_FALSE(CheckedOf(Fields(), loaded, "ComputersTransferEnabledCheckbox"));
}

TEST_F(CorvelSettingsModelTest, StoredIntervalThatIsNoNumberShowsSixty) {
  // Covers no digits, no text, digits with a tail, and a number too large for 32 bits. Loading
  // replaces each with 60, so the user sees a usable interval instead of an error.
  for (const char* stored : {"abc", "", "12abc", "99999999999"}) {
    SCOPED_TRACE(stored);
    WriteFileBytes(ini_, std::string("[Param]\r\nTaskInterval=") + stored + "\r\n");
    EXPECT_EQ(Loaded(model_.LoadValues(), "SyncTimeField"), "60");
  }
}

TEST_F(CorvelSettingsModelTest, CheckBoxesFollowTheFirstCharacterOfTheValue) {
  struct Case {
    const char* stored;
    bool ticked;
  };
  // Only a leading '1' ticks the box: "10" counts as on, while "true" and "yes" count as off. An
  // empty value is off as well.
  for (const Case c : {Case{"1", true}, Case{"10", true}, Case{"0", false}, Case{"true", false},
                       Case{"yes", false}, Case{"", false}}) {
    SCOPED_TRACE(c.stored);
    WriteFileBytes(ini_, std::string("[Param]\r\nUsersTransferEnabled=") + c.stored +
                             "\r\nComputersTransferEnabled=" + c.stored + "\r\n");
    const FormValues loaded = model_.LoadValues();
    EXPECT_EQ(CheckedOf(Fields(), loaded, "UsersTransferEnabledCheckbox"), c.ticked);
    EXPECT_EQ(CheckedOf(Fields(), loaded, "ComputersTransferEnabledCheckbox"), c.ticked);
  }
}

TEST_F(CorvelSettingsModelTest, CheckBoxesAreWrittenAsOneOrZero) {
  FormValues values = Filled();
  // Both ticks are the opposite of what Filled() holds (users on, computers off), so a save that
  // ignored or swapped them would fail. The empty braces are the text part, which a check box does
  // not use.
  SetValue(Fields(), values, "UsersTransferEnabledCheckbox", {{}, false});
  SetValue(Fields(), values, "ComputersTransferEnabledCheckbox", {{}, true});
  ExpectSaved(values);
  EXPECT_EQ(Line("UsersTransferEnabled"), "0");
  EXPECT_EQ(Line("ComputersTransferEnabled"), "1");
}

TEST_F(CorvelSettingsModelTest, IntervalIsCheckedTrimmedAndWrittenUntrimmed) {
  struct Case {
    const char* typed;
    bool passes;
    const char* written;  // when it passes
  };
  // The check trims the text, but the written number comes from the untrimmed text. "45 "
  // therefore passes the check, then fails to convert and is stored as 30, not 45. "$10" is read
  // as hexadecimal, giving 16. 2147483647 is the largest signed 32-bit value and passes; one more
  // is refused. Blanks alone are refused because nothing remains after trimming.
  const Case cases[] = {
      {"45", true, "45"},
      {"45 ", true, "30"},
      {"0", true, "0"},
      {"-5", true, "-5"},
      {"$10", true, "16"},
      {"", false, nullptr},
      {"  ", false, nullptr},
      {"4 5", false, nullptr},
      {"abc", false, nullptr},
      {"2147483648", false, nullptr},
      {"2147483647", true, "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    messages_.messages.clear();
    FormValues values = Filled();
    SetValue(Fields(), values, "SyncTimeField", {c.typed});
    if (c.passes) {
      ExpectSaved(values);
      EXPECT_EQ(Line("TaskInterval"), c.written);
    } else {
      // The rows share one file, and earlier passing rows have already created it. A refused row
      // is therefore judged by the returned field and the message, not by the file being absent.
      EXPECT_EQ(ControlAt(Fields(), model_.SaveValues(values)), "SyncTimeField");
      EXPECT_THAT(messages_.messages, ElementsAre("Verarbeitungsintervall ist ungültig."));
    }
  }
}

TEST_F(CorvelSettingsModelTest, EachCheckNamesItsField) {
  struct Case {
    const char* control;
    const char* message;
  };
  const Case cases[] = {
      {"APIUsernameField", "Connectorname darf nicht leer sein."},
      {"APIPasswordField", "Connectorkennwort darf nicht leer sein."},
      {"XTenantIdField", "Tenant-ID darf nicht leer sein."},
      {"XTenantUUIDField", "Tenant-UUID darf nicht leer sein."},
      {"APIURLField", "API Pfad darf nicht leer sein."},
      {"ClientNameField", "Kundenname darf nicht leer sein."},
      {"SyncTimeField", "Verarbeitungsintervall ist ungültig."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    messages_.messages.clear();
    // Each round starts from a complete set and blanks one field, so the reported field cannot be
    // the result of another blank one.
    FormValues values = Filled();
    SetValue(Fields(), values, c.control, {""});
    EXPECT_EQ(ControlAt(Fields(), model_.SaveValues(values)), c.control);
    EXPECT_EQ(std::string(test::FieldNamed(Fields(), c.control).invalid_message), c.message);
    EXPECT_THAT(messages_.messages, ElementsAre(c.message));
    // No round has saved successfully so far, so a file here would mean that something was written
    // before the checks had finished.
    EXPECT_FALSE(fs::exists(ini_));
  }
  // The same values without a blank field are accepted, which shows that each refusal above came
  // from the blanked field.
  ExpectSaved(Filled());
}

TEST_F(CorvelSettingsModelTest, SearchScopeIsNotChecked) {
  FormValues values = Filled();
  SetValue(Fields(), values, "ADSearchScopeField", {""});
  ExpectSaved(values);
  // The key is still written, with nothing after the "=". If the line were left out, Line would
  // report a failure.
  EXPECT_EQ(Line("ADSearchScope"), "");
}

TEST_F(CorvelSettingsModelTest, TaskUuidsAndUnknownKeysSurviveASave) {
  // Covers both ways a save changes an existing section. Username and TaskInterval are replaced
  // where they stand, while missing keys are added at the end of their section, before the blank
  // line. TaskInterval thus stays ahead of ClientName, unlike in a newly created file, and [Extra]
  // is untouched.
  WriteFileBytes(ini_,
                 "[Auth]\r\nUsername=old\r\n\r\n[Param]\r\n"
                 "UserTaskUuid=6F1C2D3E-0A1B-4C5D-8E9F-001122334455\r\n"
                 "ComputerTaskUuid=7A8B9C0D-1E2F-4A3B-9C4D-5E6F70819203\r\nTaskInterval=10\r\n"
                 "\r\n[Extra]\r\nKeep=me\r\n");
  ExpectSaved(Filled());
  const std::string password = Line("Password");
  EXPECT_THAT(IniLines(ini_),
              ElementsAre("[Auth]", "Username=connector", "Password=" + password, "x-tenant-id=42",
                          "x-tenant-uuid=0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10",
                          "api-url=https://backend.example/v2", "", "[Param]",
                          "UserTaskUuid=6F1C2D3E-0A1B-4C5D-8E9F-001122334455",
                          "ComputerTaskUuid=7A8B9C0D-1E2F-4A3B-9C4D-5E6F70819203",
                          "TaskInterval=45", "ClientName=Beispiel GmbH",
                          "ADSearchScope=OU=Leute,DC=beispiel,DC=local", "UsersTransferEnabled=1",
                          "ComputersTransferEnabled=0", "", "[Extra]", "Keep=me"));
}

}  // namespace
}  // namespace quorlan
