// Tests of the supervisor settings window on Qt's offscreen platform.
#include "tray/hollwick_konfigurator_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/support/temp_dir.h"
#include "tests/support/tray/tray_test_support.h"
#include "tests/support/tray/widget_test_support.h"

namespace quorlan {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the real settings window through its widgets and checks both its fixed appearance and its
// behaviour. Controls are found by their object names from the .ui description, so renaming one
// there breaks these tests. Showing the window loads the file into the fields, and a click on the
// save button sends the fields through the model to the file and the recorded messages. Tests that
// type into the fields after showing must keep that order, because each show by the program
// reloads them. Focus and key tests also need the window to be active.
class HollwickKonfiguratorFormTest : public ::testing::Test {
 protected:
  // The body runs before any member is destroyed, so the window is hidden while it, its message
  // recorder and its folder still exist.
  ~HollwickKonfiguratorFormTest() override { form_.hide(); }

  // findChild gives null when the name or the widget type does not match. The tests use the result
  // directly, so a wrong name ends in a crash rather than a failed check.
  QLineEdit* Field(const char* name) { return form_.findChild<QLineEdit*>(name); }
  QPushButton* Button(const char* name) { return form_.findChild<QPushButton*>(name); }

  // Gives each required field a value that passes its check. The values reach only the widgets;
  // nothing is written until a save.
  void FillAll() {
    Field("QuorlanUsernameField")->setText("anna");
    Field("QuorlanPasswordField")->setText("pw");
    Field("QuorlanURLField")->setText("https://portal.example");
    Field("VersionField")->setText("2.1");
    Field("UpdaterURLField")->setText("https://updates.example");
  }

  test::TempDir dir_;
  std::filesystem::path ini_ = dir_.path() / "config" / "QuorlanHollwick.ini";
  test::RecordingMessages messages_;
  // Declared last because the form keeps a reference to messages_, which must be built before it
  // and destroyed after it.
  THollwickKonfiguratorForm form_{messages_, ini_};
};

TEST_F(HollwickKonfiguratorFormTest, WindowHasItsCaptionSizeAndPlace) {
  EXPECT_EQ(form_.objectName(), "THollwickKonfiguratorForm");
  EXPECT_EQ(form_.windowTitle(), "Quorlan Hollwick - Einstellungen");
  EXPECT_EQ(form_.size(), QSize(419, 305));
  // Read before the window is shown, so this is the position set in the constructor, not one
  // chosen by a window manager.
  EXPECT_EQ(form_.pos(), QPoint(61, 230));
  EXPECT_TRUE(form_.isWindow());
  EXPECT_TRUE(form_.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form_.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form_.layout(), nullptr);  // nothing moves when the window is resized
}

TEST_F(HollwickKonfiguratorFormTest, ControlsHaveTheirCaptionsAndPlaces) {
  EXPECT_EQ(form_.findChild<QGroupBox*>("AuthenticationBox")->title(), "Allgemein");
  EXPECT_EQ(form_.findChild<QGroupBox*>("SettingsBox")->title(), "Updater");
  EXPECT_EQ(Button("SaveButton")->text(), "Speichern");
  EXPECT_EQ(Button("CancelButton")->text(), "Schließen");
  const std::pair<const char*, const char*> labels[] = {
      {"QuorlanUsernameLabel", "Quorlan Benutzername"},
      {"QuorlanPasswordLabel", "Quorlan Kennwort"},
      {"QuorlanURLLabel", "QuorlanUrl"},
      {"VersionLabel", "Version"},
      {"UpdaterURLLabel", "Url"}};
  for (const auto& [name, text] : labels) {
    EXPECT_EQ(form_.findChild<QLabel*>(name)->text(), text) << name;
  }
  EXPECT_EQ(Field("QuorlanPasswordField")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Field("QuorlanUsernameField")->echoMode(), QLineEdit::Normal);

  // Each row gives name, parent, left, top, width and height, with positions counted from the
  // parent. The numbers fit together: the upper box ends at 8 + 168 = 176, 8 px above the lower
  // one, and the save button ends at 320 + 88 = 408, level with the boxes' right edge at 8 + 400.
  test::ExpectLayout(&form_, {
                                 {"AuthenticationBox", "THollwickKonfiguratorForm", 8, 8, 400, 168},
                                 {"QuorlanUsernameLabel", "AuthenticationBox", 8, 20, 123, 15},
                                 {"QuorlanUsernameField", "AuthenticationBox", 160, 16, 224, 23},
                                 {"QuorlanPasswordLabel", "AuthenticationBox", 8, 52, 98, 15},
                                 {"QuorlanPasswordField", "AuthenticationBox", 160, 48, 224, 23},
                                 {"QuorlanURLLabel", "AuthenticationBox", 8, 84, 59, 15},
                                 {"QuorlanURLField", "AuthenticationBox", 160, 80, 224, 23},
                                 {"VersionLabel", "AuthenticationBox", 8, 116, 38, 15},
                                 {"VersionField", "AuthenticationBox", 160, 112, 224, 23},
                                 {"SettingsBox", "THollwickKonfiguratorForm", 8, 184, 400, 64},
                                 {"UpdaterURLLabel", "SettingsBox", 8, 12, 15, 15},
                                 {"UpdaterURLField", "SettingsBox", 160, 8, 224, 23},
                                 {"CancelButton", "THollwickKonfiguratorForm", 224, 264, 88, 32},
                                 {"SaveButton", "THollwickKonfiguratorForm", 320, 264, 88, 32},
                             });
}

TEST_F(HollwickKonfiguratorFormTest, TabMovesThroughTheFieldsThenTheButtons) {
  // Seven controls give eight names because the walk ends where it began, which proves that the
  // tab order is a closed ring.
  EXPECT_EQ(test::TabWalk(&form_, "QuorlanUsernameField"),
            QStringList({"QuorlanUsernameField", "QuorlanPasswordField", "QuorlanURLField",
                         "VersionField", "UpdaterURLField", "CancelButton", "SaveButton",
                         "QuorlanUsernameField"}));
}

TEST_F(HollwickKonfiguratorFormTest, EnterDoesNotSaveAndEscapeDoesNotClose) {
  ASSERT_TRUE(test::ShowActive(&form_));
  // With complete fields, an unwanted save by the Enter key would succeed and create the file, so
  // the check for a missing file below would notice it.
  FillAll();
  Field("VersionField")->setFocus();
  QTest::keyClick(Field("VersionField"), Qt::Key_Return);
  QTest::keyClick(Field("VersionField"), Qt::Key_Escape);
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(std::filesystem::exists(ini_));
  EXPECT_THAT(messages_.messages, IsEmpty());
  EXPECT_FALSE(Button("SaveButton")->isDefault());
  EXPECT_FALSE(Button("SaveButton")->autoDefault());
  EXPECT_FALSE(Button("CancelButton")->isDefault());
  EXPECT_FALSE(Button("CancelButton")->autoDefault());
}

TEST_F(HollwickKonfiguratorFormTest, ShowingLoadsTheFileAndSavePutsTheFieldsIntoIt) {
  // The file has two of the five edited keys and a foreign section. This covers stored values, a
  // missing key shown as empty, and a section that the save must leave alone.
  WriteFileBytes(ini_, "[Main]\r\nQuorlanUser=anna\r\nVersion=1.0\r\n\r\n[Modules]\r\nX=1\r\n");
  form_.show();
  EXPECT_EQ(Field("QuorlanUsernameField")->text(), "anna");
  EXPECT_EQ(Field("VersionField")->text(), "1.0");
  EXPECT_EQ(Field("QuorlanPasswordField")->text(), "");

  // Must come after show(), whose load would replace these texts with the file's.
  FillAll();
  QTest::mouseClick(Button("SaveButton"), Qt::LeftButton);

  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  EXPECT_TRUE(form_.isVisible());  // the window stays open after a save
  const std::string saved = ReadFileBytes(ini_);
  EXPECT_NE(saved.find("QuorlanUrl=https://portal.example\r\n"), std::string::npos);
  EXPECT_NE(saved.find("[Modules]\r\nX=1\r\n"), std::string::npos);
  EXPECT_EQ(saved.find("QuorlanPassword=pw\r\n"), std::string::npos);  // stored protected
}

TEST_F(HollwickKonfiguratorFormTest, FailedCheckPutsTheFocusIntoTheFailingField) {
  ASSERT_TRUE(test::ShowActive(&form_));
  // Each field left blank in turn.
  const char* fields[] = {"QuorlanUsernameField", "QuorlanPasswordField", "QuorlanURLField",
                          "VersionField", "UpdaterURLField"};
  for (const char* blank : fields) {
    SCOPED_TRACE(blank);
    FillAll();
    // Blanks instead of an empty text show that the check trims before it looks for content.
    Field(blank)->setText("   ");
    // Moves the focus away from the fields, so finding it in the blank one afterwards can only be
    // the work of the failed save.
    Button("SaveButton")->setFocus();
    messages_.messages.clear();
    QTest::mouseClick(Button("SaveButton"), Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), Field(blank));
  }
  // Five refused saves in a row have left no file behind, so the checks come before any writing.
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

}  // namespace
}  // namespace quorlan
