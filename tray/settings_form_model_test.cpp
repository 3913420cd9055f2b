// What both settings windows do alike, run over the shared model with each window's field
// table on real files, without a display.
#include "tray/settings_form_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/data_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/tray_test_support.h"
#include "tray/corvel_settings_model.h"
#include "tray/hollwick_settings_model.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::IniLines;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::StartsWith;

struct WindowCase {
  const char* label;
  std::span<const FormField> fields;
  const char* file_name;
  const char* write_failed_message;
  // Values that pass every check, one per field.
  FormValues filled;
  // The first lines of a file whose first header is mistyped, and a section after them.
  std::string mistyped_head;
  std::string next_section;
  // How much of that the save leaves unchanged: the head, and the next section unless the
  // window writes into it.
  std::string kept;
};

// Names the window in test output.
void PrintTo(const WindowCase& window, std::ostream* out) { *out << window.label; }

// What a user types and ticks into the supervisor window.
WindowCase Hollwick() {
  return {"Hollwick",
          HollwickSettingsModel::FieldTable(),
          "QuorlanHollwick.ini",
          HollwickSettingsModel::kWriteFailedMessage,
          {{"anna"},
           {"Geheim=1;ä"},
           {"https://portal.example/q"},
           {"2.1"},
           {"https://updates.example/check?x=1"}},
          "[Main\r\nQuorlanUser=old\r\n  QuorlanUrl = https://own/q\r\n",
          "[Modules]\r\nQuorlanCorvel=1\r\n",
          "[Main\r\nQuorlanUser=old\r\n  QuorlanUrl = https://own/q\r\n"
          "[Modules]\r\nQuorlanCorvel=1\r\n"};
}

// ... and into the export agent window.
WindowCase Corvel() {
  return {"Corvel",
          CorvelSettingsModel::FieldTable(),
          "Corvel.ini",
          CorvelSettingsModel::kWriteFailedMessage,
          {{"connector"},
           {"Pw=ß 1"},
           {"42"},
           {"0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10"},
           {"https://backend.example/v2"},
           {"Beispiel GmbH"},
           {"45"},
           {"OU=Leute,DC=beispiel,DC=local"},
           {{}, true},
           {{}, false}},
          "[Auth\r\nUsername=old \r\nPassword=secret\r\napi-url=https://own/v2\r\n",
          "[Param]\r\nTaskInterval=10\r\n",
          "[Auth\r\nUsername=old \r\nPassword=secret\r\napi-url=https://own/v2\r\n[Param]\r\n"};
}

class SettingsFormModelTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  const WindowCase& Window() const { return GetParam(); }

  // The position and setting of the window's password field.
  std::size_t PasswordField() const {
    for (std::size_t i = 0; i < Window().fields.size(); ++i) {
      if (Window().fields[i].kind == FieldKind::kPassword) return i;
    }
    ADD_FAILURE() << "no password field";
    return 0;
  }

  std::string StoredValue(const IniSetting& setting) const {
    const std::string prefix = std::string(setting.key) + "=";
    for (const auto& line : IniLines(ini_)) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    ADD_FAILURE() << "no line for " << setting.key;
    return "";
  }

  std::string NotWritable() const { return kNotWritableMessage + ini_.string(); }

  test::TempDir dir_;
  fs::path ini_ = dir_.path() / "Quorlan" / "Hollwick" / "config" / Window().file_name;
  test::RecordingMessages messages_;
  SettingsFormModel model_{Window().fields, Window().write_failed_message, ini_, messages_};
};

TEST_P(SettingsFormModelTest, PasswordIsStoredProtectedAndShownPlain) {
  const std::size_t field = PasswordField();
  const std::string typed = Window().filled[field].text;
  ASSERT_EQ(model_.SaveValues(Window().filled).outcome, SaveOutcome::kSaved);
  EXPECT_THAT(messages_.messages, ElementsAre(kSavedMessage));
  const std::string stored = StoredValue(Window().fields[field].setting);
  EXPECT_NE(stored, typed);
  EXPECT_EQ(platform::Unprotect(stored), typed);
  EXPECT_EQ(model_.LoadValues()[field].text, typed);

  // A password written by hand, or before it was protected, is shown as it stands.
  const IniSetting& setting = Window().fields[field].setting;
  WriteFileBytes(
      ini_, std::string("[") + setting.section + "]\r\n" + setting.key + "=plain-from-before\r\n");
  EXPECT_EQ(model_.LoadValues()[field].text, "plain-from-before");
}

TEST_P(SettingsFormModelTest, BlanksOnlyFieldFailsWithItsMessageAndNothingIsWritten) {
  const std::span<const FormField> fields = Window().fields;
  ASSERT_EQ(Window().filled.size(), fields.size());
  int checked = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].invalid_message) continue;
    ++checked;
    for (const char* blanks : {" \t ", " \t \r\n"}) {
      SCOPED_TRACE(testing::Message() << fields[i].control << " \"" << blanks << "\"");
      messages_.messages.clear();
      FormValues values = Window().filled;
      values[i].text = blanks;
      const auto result = model_.SaveValues(values);
      EXPECT_EQ(result.outcome, SaveOutcome::kInvalid);
      EXPECT_EQ(result.invalid_field, i);
      EXPECT_THAT(messages_.messages, ElementsAre(fields[i].invalid_message));
      EXPECT_FALSE(fs::exists(ini_.parent_path()));
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_P(SettingsFormModelTest, AllFieldsEmptyShowsOnlyTheFirstMessage) {
  const auto result = model_.SaveValues(FormValues(Window().fields.size()));
  EXPECT_EQ(result.invalid_field, 0u);
  EXPECT_THAT(messages_.messages, ElementsAre(Window().fields[0].invalid_message));
}

TEST_P(SettingsFormModelTest, LinesBeforeAMistypedFirstHeaderSurviveASaveUnchanged) {
  WriteFileBytes(ini_, Window().mistyped_head + Window().next_section);
  ASSERT_EQ(model_.SaveValues(Window().filled).outcome, SaveOutcome::kSaved);
  EXPECT_THAT(ReadFileBytes(ini_), StartsWith(Window().kept));
}

TEST_P(SettingsFormModelTest, ReadOnlyFileGivesTheWritePermissionMessageAndStaysAsItWas) {
  const std::string before = Window().next_section;
  WriteFileBytes(ini_, before);
  test::WriteProtection protection(ini_);
  if (!protection.Active()) GTEST_SKIP() << "this process can write any file";

  EXPECT_EQ(model_.SaveValues(Window().filled).outcome, SaveOutcome::kNotWritable);

  EXPECT_THAT(messages_.messages,
              ElementsAre("Die Konfigurationsdatei konnte nicht geschrieben werden. Bitte prüfen "
                          "Sie die Schreibrechte: " +
                          ini_.string()));
  EXPECT_EQ(ReadFileBytes(ini_), before);
}

TEST_P(SettingsFormModelTest, FolderThatCannotBeCreatedGivesTheWritePermissionMessage) {
  // A file named like the config folder blocks it.
  WriteFileBytes(ini_.parent_path(), "not a folder");
  EXPECT_EQ(model_.SaveValues(Window().filled).outcome, SaveOutcome::kNotWritable);
  EXPECT_THAT(messages_.messages, ElementsAre(NotWritable()));
}

// The file itself can be opened for writing, but the save writes a new file beside it.
TEST_P(SettingsFormModelTest, FolderThatTakesNoNewFileGivesTheWritePermissionMessage) {
  const std::string before = Window().next_section;
  WriteFileBytes(ini_, before);
  test::WriteProtection protection(ini_.parent_path());
  if (!protection.Active()) GTEST_SKIP() << "this process can write any folder";

  EXPECT_EQ(model_.SaveValues(Window().filled).outcome, SaveOutcome::kNotWritable);

  EXPECT_THAT(messages_.messages, ElementsAre(NotWritable()));
  EXPECT_EQ(ReadFileBytes(ini_), before);
}

TEST_P(SettingsFormModelTest, UnreadableFileIsAnErrorOnLoad) {
  if (!test::CreateUnopenableFile(ini_)) GTEST_SKIP() << "cannot make a socket file here";
  EXPECT_THROW(model_.LoadValues(), Error);
}

// A folder on the way that cannot be searched (here: a link to itself, which root cannot
// get past either) must not open the window with defaults as if the file were missing.
TEST_P(SettingsFormModelTest, FileBehindAFolderThatCannotBeSearchedIsAnErrorOnLoad) {
  const fs::path loop = ini_.parent_path().parent_path() / "loop";
  fs::create_directories(loop.parent_path());
  std::error_code error;
  fs::create_directory_symlink(loop, loop, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  SettingsFormModel model(Window().fields, Window().write_failed_message, loop / Window().file_name,
                          messages_);
  EXPECT_THROW(model.LoadValues(), Error);
}

INSTANTIATE_TEST_SUITE_P(Windows, SettingsFormModelTest, ::testing::Values(Hollwick(), Corvel()),
                         [](const ::testing::TestParamInfo<WindowCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

}  // namespace
}  // namespace quorlan
