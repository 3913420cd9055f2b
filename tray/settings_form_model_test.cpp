// What both settings windows do alike, run over the shared model with each window's field
// table on real files, without a display.
#include "tray/settings_form_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/data_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/form_values.h"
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
  // The window's model on a file.
  std::unique_ptr<SettingsFormModel> (*make)(fs::path ini_path, UserMessages& messages);
  const char* file_name;
  // What a user types and ticks so that every check passes.
  std::vector<test::Typed> filled;
  // The first lines of a file whose first header is mistyped, and a section after them.
  std::string mistyped_head;
  std::string next_section;
  // How much of that the save leaves unchanged: the head, and the next section unless the
  // window writes into it.
  std::string kept;
};

// Names the window in test output.
void PrintTo(const WindowCase& window, std::ostream* out) { *out << window.label; }

template <typename Model>
std::unique_ptr<SettingsFormModel> Make(fs::path ini_path, UserMessages& messages) {
  return std::make_unique<Model>(std::move(ini_path), messages);
}

// What a user types and ticks into the supervisor window.
WindowCase Hollwick() {
  return {"Hollwick",
          Make<HollwickSettingsModel>,
          "QuorlanHollwick.ini",
          {{"QuorlanUsernameField", {"anna"}},
           {"QuorlanPasswordField", {"Geheim=1;ä"}},
           {"QuorlanURLField", {"https://portal.example/q"}},
           {"VersionField", {"2.1"}},
           {"UpdaterURLField", {"https://updates.example/check?x=1"}}},
          "[Main\r\nQuorlanUser=old\r\n  QuorlanUrl = https://own/q\r\n",
          "[Modules]\r\nQuorlanCorvel=1\r\n",
          "[Main\r\nQuorlanUser=old\r\n  QuorlanUrl = https://own/q\r\n"
          "[Modules]\r\nQuorlanCorvel=1\r\n"};
}

// ... and into the export agent window.
WindowCase Corvel() {
  return {"Corvel",
          Make<CorvelSettingsModel>,
          "Corvel.ini",
          test::FilledCorvelWindow(),
          "[Auth\r\nUsername=old \r\nPassword=secret\r\napi-url=https://own/v2\r\n",
          "[Param]\r\nTaskInterval=10\r\n",
          "[Auth\r\nUsername=old \r\nPassword=secret\r\napi-url=https://own/v2\r\n[Param]\r\n"};
}

class SettingsFormModelTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  const WindowCase& Window() const { return GetParam(); }
  std::span<const FormField> Fields() const { return model_->Fields(); }
  FormValues Filled() const { return test::ByControlName(Fields(), Window().filled); }

  // The position of the window's password field.
  std::size_t PasswordField() const {
    for (std::size_t i = 0; i < Fields().size(); ++i) {
      if (Fields()[i].kind == FieldKind::kPassword) return i;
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
  std::unique_ptr<SettingsFormModel> model_ = Window().make(ini_, messages_);
};

TEST_P(SettingsFormModelTest, PasswordIsStoredProtectedAndShownPlain) {
  const std::size_t field = PasswordField();
  const std::string typed = Filled()[field].text;
  ASSERT_EQ(model_->SaveValues(Filled()), std::nullopt);
  ASSERT_THAT(messages_.messages, ElementsAre(kSavedMessage));
  const std::string stored = StoredValue(Fields()[field].setting);
  EXPECT_NE(stored, typed);
  EXPECT_EQ(platform::Unprotect(stored), typed);
  EXPECT_EQ(model_->LoadValues()[field].text, typed);

  // A password written by hand, or before it was protected, is shown as it stands.
  const IniSetting& setting = Fields()[field].setting;
  WriteFileBytes(
      ini_, std::string("[") + setting.section + "]\r\n" + setting.key + "=plain-from-before\r\n");
  EXPECT_EQ(model_->LoadValues()[field].text, "plain-from-before");
}

TEST_P(SettingsFormModelTest, BlanksOnlyFieldFailsWithItsMessageAndNothingIsWritten) {
  const std::span<const FormField> fields = Fields();
  int checked = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].invalid_message) continue;
    ++checked;
    for (const char* blanks : {" \t ", " \t \r\n"}) {
      SCOPED_TRACE(testing::Message() << fields[i].control << " \"" << blanks << "\"");
      messages_.messages.clear();
      FormValues values = Filled();
      values[i].text = blanks;
      EXPECT_EQ(model_->SaveValues(values), i);
      EXPECT_THAT(messages_.messages, ElementsAre(fields[i].invalid_message));
      EXPECT_FALSE(fs::exists(ini_.parent_path()));
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_P(SettingsFormModelTest, AllFieldsEmptyShowsOnlyTheFirstMessage) {
  EXPECT_EQ(model_->SaveValues(FormValues(Fields().size())), 0u);
  EXPECT_THAT(messages_.messages, ElementsAre(Fields()[0].invalid_message));
}

TEST_P(SettingsFormModelTest, LinesBeforeAMistypedFirstHeaderSurviveASaveUnchanged) {
  WriteFileBytes(ini_, Window().mistyped_head + Window().next_section);
  ASSERT_EQ(model_->SaveValues(Filled()), std::nullopt);
  ASSERT_THAT(messages_.messages, ElementsAre(kSavedMessage));
  EXPECT_THAT(ReadFileBytes(ini_), StartsWith(Window().kept));
}

TEST_P(SettingsFormModelTest, ReadOnlyFileGivesTheWritePermissionMessageAndStaysAsItWas) {
  const std::string before = Window().next_section;
  WriteFileBytes(ini_, before);
  test::WriteProtection protection(ini_);
  if (!protection.Active()) GTEST_SKIP() << "this process can write any file";

  EXPECT_EQ(model_->SaveValues(Filled()), std::nullopt);

  EXPECT_THAT(messages_.messages,
              ElementsAre("Die Konfigurationsdatei konnte nicht geschrieben werden. Bitte prüfen "
                          "Sie die Schreibrechte: " +
                          ini_.string()));
  EXPECT_EQ(ReadFileBytes(ini_), before);
}

TEST_P(SettingsFormModelTest, FolderThatCannotBeCreatedGivesTheWritePermissionMessage) {
  // A file named like the config folder blocks it.
  WriteFileBytes(ini_.parent_path(), "not a folder");
  EXPECT_EQ(model_->SaveValues(Filled()), std::nullopt);
  EXPECT_THAT(messages_.messages, ElementsAre(NotWritable()));
}

// The file itself can be opened for writing, but the save writes a new file beside it.
TEST_P(SettingsFormModelTest, FolderThatTakesNoNewFileGivesTheWritePermissionMessage) {
  const std::string before = Window().next_section;
  WriteFileBytes(ini_, before);
  test::WriteProtection protection(ini_.parent_path());
  if (!protection.Active()) GTEST_SKIP() << "this process can write any folder";

  EXPECT_EQ(model_->SaveValues(Filled()), std::nullopt);

  EXPECT_THAT(messages_.messages, ElementsAre(NotWritable()));
  EXPECT_EQ(ReadFileBytes(ini_), before);
}

TEST_P(SettingsFormModelTest, UnreadableFileIsAnErrorOnLoad) {
  if (!test::CreateUnopenableFile(ini_)) GTEST_SKIP() << "cannot make a socket file here";
  EXPECT_THROW(model_->LoadValues(), Error);
}

// A folder on the way that cannot be searched (here: a link to itself, which root cannot
// get past either) must not open the window with defaults as if the file were missing.
TEST_P(SettingsFormModelTest, FileBehindAFolderThatCannotBeSearchedIsAnErrorOnLoad) {
  const fs::path loop = ini_.parent_path().parent_path() / "loop";
  fs::create_directories(loop.parent_path());
  std::error_code error;
  fs::create_directory_symlink(loop, loop, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_THROW(Window().make(loop / Window().file_name, messages_)->LoadValues(), Error);
}

INSTANTIATE_TEST_SUITE_P(Windows, SettingsFormModelTest, ::testing::Values(Hollwick(), Corvel()),
                         [](const ::testing::TestParamInfo<WindowCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

}  // namespace
}  // namespace quorlan
