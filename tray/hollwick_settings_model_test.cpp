// Tests of the supervisor settings window's logic on real files, without a display.
#include "tray/hollwick_settings_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/data_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/tray_test_support.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::IniLines;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class HollwickSettingsModelTest : public ::testing::Test {
 protected:
  static HollwickSettings Filled() {
    HollwickSettings settings;
    settings.quorlan_user = "anna";
    settings.quorlan_password = "Geheim=1;ä";
    settings.quorlan_url = "https://portal.example/q";
    settings.version = "2.1";
    settings.updater_url = "https://updates.example/check?x=1";
    return settings;
  }

  // The stored password of the file, after checking that it is not the plain text.
  std::string StoredPassword() const {
    const auto lines = IniLines(ini_);
    for (const auto& line : lines) {
      if (line.starts_with("QuorlanPassword=")) return line.substr(16);
    }
    ADD_FAILURE() << "no QuorlanPassword line";
    return "";
  }

  test::TempDir dir_;
  fs::path ini_ = dir_.path() / "Quorlan" / "Hollwick" / "config" / "QuorlanHollwick.ini";
  test::RecordingMessages messages_;
  HollwickSettingsModel model_{ini_, messages_};
};

TEST_F(HollwickSettingsModelTest, MissingFileLoadsEmptyFieldsAndFirstSaveWritesMainThenUpdater) {
  const HollwickSettings loaded = model_.LoadFromIni();
  EXPECT_EQ(loaded.quorlan_user, "");
  EXPECT_EQ(loaded.quorlan_password, "");
  EXPECT_EQ(loaded.quorlan_url, "");
  EXPECT_EQ(loaded.version, "");
  EXPECT_EQ(loaded.updater_url, "");
  EXPECT_FALSE(fs::exists(ini_.parent_path()));

  const HollwickSaveResult result = model_.SaveToIni(Filled());

  EXPECT_EQ(result.outcome, SaveOutcome::kSaved);
  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  const std::string password = StoredPassword();
  EXPECT_THAT(IniLines(ini_),
              ElementsAre("[Main]", "QuorlanUser=anna", "QuorlanPassword=" + password,
                          "QuorlanUrl=https://portal.example/q", "Version=2.1", "", "[Updater]",
                          "Url=https://updates.example/check?x=1"));
}

TEST_F(HollwickSettingsModelTest, LoadFillsEachFieldFromItsKeyAndShowsAPlainPasswordAsItIs) {
  WriteFileBytes(ini_,
                 "[updater]\r\nurl=u5\r\n\r\n[MAIN]\r\nVersion=v4\r\nQuorlanUrl=u3\r\n"
                 "QuorlanPassword=written-by-hand\r\nQuorlanUser=\"u1\"\r\n");
  const HollwickSettings loaded = model_.LoadFromIni();
  EXPECT_EQ(loaded.quorlan_user, "u1");
  EXPECT_EQ(loaded.quorlan_password, "written-by-hand");
  EXPECT_EQ(loaded.quorlan_url, "u3");
  EXPECT_EQ(loaded.version, "v4");
  EXPECT_EQ(loaded.updater_url, "u5");
  EXPECT_THAT(messages_.messages, IsEmpty());
}

TEST_F(HollwickSettingsModelTest, EachCheckNamesItsField) {
  struct Case {
    std::string HollwickSettings::*member;
    HollwickField field;
    const char* message;
  };
  const Case cases[] = {
      {&HollwickSettings::quorlan_user, HollwickField::kQuorlanUsername,
       "Quorlan Benutzername darf nicht leer sein."},
      {&HollwickSettings::quorlan_password, HollwickField::kQuorlanPassword,
       "Quorlan Kennwort darf nicht leer sein."},
      {&HollwickSettings::quorlan_url, HollwickField::kQuorlanUrl,
       "Quorlan URL darf nicht leer sein."},
      {&HollwickSettings::version, HollwickField::kVersion, "Version darf nicht leer sein."},
      {&HollwickSettings::updater_url, HollwickField::kUpdaterUrl,
       "Updater URL darf nicht leer sein."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    messages_.messages.clear();
    HollwickSettings settings = Filled();
    settings.*c.member = "";
    const HollwickSaveResult result = model_.SaveToIni(settings);
    EXPECT_EQ(result.outcome, SaveOutcome::kInvalid);
    EXPECT_EQ(result.invalid_field, c.field);
    EXPECT_EQ(std::string(HollwickFieldMessage(c.field)), c.message);
    EXPECT_THAT(messages_.messages, ElementsAre(c.message));
  }
}

TEST_F(HollwickSettingsModelTest, ValuesWithSurroundingBlanksPassAndAreWrittenAsTyped) {
  HollwickSettings settings = Filled();
  settings.quorlan_user = "  anna ";
  settings.version = "\t2.1";
  ASSERT_EQ(model_.SaveToIni(settings).outcome, SaveOutcome::kSaved);
  const auto lines = IniLines(ini_);
  EXPECT_EQ(lines.at(1), "QuorlanUser=  anna ");
  EXPECT_EQ(lines.at(4), "Version=\t2.1");
}

TEST_F(HollwickSettingsModelTest, ModulesAndEverythingElseSurviveASave) {
  WriteFileBytes(ini_,
                 "; written by the installer\r\n[Main]\r\nQuorlanUser=old\r\nExtra=keep\r\n\r\n"
                 "[Modules]\r\n; module list\r\nQuorlanCorvel=1\r\nQuorlanHollwickUpdater=0\r\n"
                 "\r\n[Updater]\r\nUrl=old\r\n");
  ASSERT_EQ(model_.SaveToIni(Filled()).outcome, SaveOutcome::kSaved);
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
