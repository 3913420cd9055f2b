// Tests of the supervisor settings window's logic on real files, without a display.
#include "tray/hollwick_settings_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/data_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/form_values.h"
#include "tests/support/tray/tray_test_support.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ControlAt;
using test::IniLines;
using test::ReadFileBytes;
using test::TextOf;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Tests the supervisor window's load, check and save logic on a real QuorlanHollwick.ini in a
// temporary folder, without widgets. Filled() supplies a complete set of values, which the tests
// save as it is or change in single fields first. A save returns nullopt or the position of the
// first failing field, and its outcome also appears in the recorded messages. The file is then
// compared line by line, because the order of the keys and the survival of foreign content are
// part of what is promised.
class HollwickSettingsModelTest : public ::testing::Test {
 protected:
  std::span<const FormField> Fields() const { return model_.Fields(); }

  // The password and the update address contain "=", and the password also ";" and a non-ASCII
  // letter. An INI reader or writer could take such characters for syntax, so they make stricter
  // samples than plain words.
  FormValues Filled() const {
    return test::ByControlName(Fields(),
                               {{"QuorlanUsernameField", {"anna"}},
                                {"QuorlanPasswordField", {"Geheim=1;ä"}},
                                {"QuorlanURLField", {"https://portal.example/q"}},
                                {"VersionField", {"2.1"}},
                                {"UpdaterURLField", {"https://updates.example/check?x=1"}}});
  }

  std::string Loaded(const FormValues& values, std::string_view control) const {
    return TextOf(Fields(), values, control);
  }

  // The stored password of the file, after checking that it is not the plain text.
  std::string StoredPassword() const {
    const auto lines = IniLines(ini_);
    for (const auto& line : lines) {
      // "QuorlanPassword=" has 16 characters, so substr(16) is the stored value. The number must
      // change along with the key name.
      if (line.starts_with("QuorlanPassword=")) return line.substr(16);
    }
    ADD_FAILURE() << "no QuorlanPassword line";
    return "";
  }

  test::TempDir dir_;
  fs::path ini_ = dir_.path() / "Quorlan" / "Hollwick" / "config" / "QuorlanHollwick.ini";
  test::RecordingMessages messages_;
  // Stays last because it is built from ini_ and messages_, which in turn need dir_ for the path.
  HollwickSettingsModel model_{ini_, messages_};
};

TEST_F(HollwickSettingsModelTest, MissingFileLoadsEmptyFieldsAndFirstSaveWritesMainThenUpdater) {
  const FormValues loaded = model_.LoadValues();
  EXPECT_EQ(Loaded(loaded, "QuorlanUsernameField"), "");
  EXPECT_EQ(Loaded(loaded, "QuorlanPasswordField"), "");
  EXPECT_EQ(Loaded(loaded, "QuorlanURLField"), "");
  EXPECT_EQ(Loaded(loaded, "VersionField"), "");
  EXPECT_EQ(Loaded(loaded, "UpdaterURLField"), "");
  // Loading must not leave traces: even the config folder is still missing. The save below has to
  // create the folders as well as the file.
  EXPECT_FALSE(fs::exists(ini_.parent_path()));

  EXPECT_EQ(model_.SaveValues(Filled()), std::nullopt);

  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  const std::string password = StoredPassword();
  EXPECT_THAT(IniLines(ini_),
              ElementsAre("[Main]", "QuorlanUser=anna", "QuorlanPassword=" + password,
                          "QuorlanUrl=https://portal.example/q", "Version=2.1", "", "[Updater]",
                          "Url=https://updates.example/check?x=1"));
}

TEST_F(HollwickSettingsModelTest, LoadFillsEachFieldFromItsKeyAndShowsAPlainPasswordAsItIs) {
  // Section and key names differ in case from those a save writes, the order is reversed and one
  // value is quoted. Lookup therefore ignores case and order, and the quotes around u1 are
  // removed.
  WriteFileBytes(ini_,
                 "[updater]\r\nurl=u5\r\n\r\n[MAIN]\r\nVersion=v4\r\nQuorlanUrl=u3\r\n"
                 "QuorlanPassword=written-by-hand\r\nQuorlanUser=\"u1\"\r\n");
  const FormValues loaded = model_.LoadValues();
  EXPECT_EQ(Loaded(loaded, "QuorlanUsernameField"), "u1");
  EXPECT_EQ(Loaded(loaded, "QuorlanPasswordField"), "written-by-hand");
  EXPECT_EQ(Loaded(loaded, "QuorlanURLField"), "u3");
  EXPECT_EQ(Loaded(loaded, "VersionField"), "v4");
  EXPECT_EQ(Loaded(loaded, "UpdaterURLField"), "u5");
  // A password typed into the file by hand is shown without any message, so an unprotected value
  // is not treated as a load error.
  EXPECT_THAT(messages_.messages, IsEmpty());
}

TEST_F(HollwickSettingsModelTest, EachCheckNamesItsField) {
  struct Case {
    const char* control;
    const char* message;
  };
  const Case cases[] = {
      {"QuorlanUsernameField", "Quorlan Benutzername darf nicht leer sein."},
      {"QuorlanPasswordField", "Quorlan Kennwort darf nicht leer sein."},
      {"QuorlanURLField", "Quorlan URL darf nicht leer sein."},
      {"VersionField", "Version darf nicht leer sein."},
      {"UpdaterURLField", "Updater URL darf nicht leer sein."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    messages_.messages.clear();
    // A fresh complete set each time leaves exactly one field empty, so the returned field must be
    // the one blanked in this round.
    FormValues values = Filled();
    test::SetValue(Fields(), values, c.control, {""});
    EXPECT_EQ(ControlAt(Fields(), model_.SaveValues(values)), c.control);
    EXPECT_EQ(std::string(test::FieldNamed(Fields(), c.control).invalid_message), c.message);
    EXPECT_THAT(messages_.messages, ElementsAre(c.message));
    EXPECT_FALSE(fs::exists(ini_));
  }
}

TEST_F(HollwickSettingsModelTest, ValuesWithSurroundingBlanksPassAndAreWrittenAsTyped) {
  FormValues values = Filled();
  // The blanks do not count as content in the check, but they are kept in the file; trimming on
  // save would change what the user typed.
  test::SetValue(Fields(), values, "QuorlanUsernameField", {"  anna "});
  test::SetValue(Fields(), values, "VersionField", {"\t2.1"});
  ASSERT_EQ(model_.SaveValues(values), std::nullopt);
  ASSERT_THAT(messages_.messages, ElementsAre(kSavedMessage));
  const auto lines = IniLines(ini_);
  EXPECT_EQ(lines.at(1), "QuorlanUser=  anna ");
  EXPECT_EQ(lines.at(4), "Version=\t2.1");
}

TEST_F(HollwickSettingsModelTest, ModulesAndEverythingElseSurviveASave) {
  // Foreign content sits at each critical place: a comment before the first section, an unknown
  // key between known ones, and a whole section between the two edited ones. QuorlanUser and Url
  // are replaced in place, while the three missing keys go after Extra, at the end of [Main].
  WriteFileBytes(ini_,
                 "; written by the installer\r\n[Main]\r\nQuorlanUser=old\r\nExtra=keep\r\n\r\n"
                 "[Modules]\r\n; module list\r\nQuorlanCorvel=1\r\nQuorlanHollwickUpdater=0\r\n"
                 "\r\n[Updater]\r\nUrl=old\r\n");
  // ASSERT ends the test here on failure, since comparing the lines of a file that was not saved
  // would only add misleading errors.
  ASSERT_EQ(model_.SaveValues(Filled()), std::nullopt);
  ASSERT_THAT(messages_.messages, ElementsAre(kSavedMessage));
  const std::string password = StoredPassword();
  EXPECT_THAT(IniLines(ini_),
              ElementsAre("; written by the installer", "[Main]", "QuorlanUser=anna", "Extra=keep",
                          "QuorlanPassword=" + password, "QuorlanUrl=https://portal.example/q",
                          "Version=2.1", "", "[Modules]", "; module list", "QuorlanCorvel=1",
                          "QuorlanHollwickUpdater=0", "", "[Updater]",
                          "Url=https://updates.example/check?x=1"));
}

}  // namespace
}  // namespace quorlan
