// Tests of the export agent settings window on Qt's offscreen platform.
#include "tray/corvel_konfigurator_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Drives the settings window through its own widgets, with an ini file in a temporary directory
// and a message recorder in place of a real message display. A fresh window is built for each
// test, but it reads the file only when shown, so a test prepares the file before the show and
// changes controls after it. Checks look at three places: the widgets, the recorded messages and
// the bytes of the file.
class CorvelKonfiguratorFormTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the window is hidden while the recorder and the
  // directory still exist.
  ~CorvelKonfiguratorFormTest() override { form_.hide(); }

  // Finds the control by its object name, as the model's field table does; an unknown name gives a
  // null pointer.
  QLineEdit* Field(const char* name) { return form_.findChild<QLineEdit*>(name); }
  QCheckBox* Box(const char* name) { return form_.findChild<QCheckBox*>(name); }
  QPushButton* Button(const char* name) { return form_.findChild<QPushButton*>(name); }

  // Gives valid values to the seven fields that are checked on saving. The search scope and the
  // check boxes stay as they are. Setting text directly sends no key events, so the digit filter
  // plays no part.
  void FillAll() {
    Field("APIUsernameField")->setText("connector");
    Field("APIPasswordField")->setText("pw");
    Field("XTenantIdField")->setText("42");
    Field("XTenantUUIDField")->setText("uuid");
    Field("APIURLField")->setText("https://backend.example/v2");
    Field("ClientNameField")->setText("Kunde");
    Field("SyncTimeField")->setText("15");
  }

  // The order of these members matters: the path is built from the directory, and the window keeps
  // a reference to the recorder, so it is declared last and destroyed first.
  test::TempDir dir_;
  std::filesystem::path ini_ = dir_.path() / "config" / "Corvel.ini";
  test::RecordingMessages messages_;
  TCorvelKonfiguratorForm form_{messages_, ini_};
};

TEST_F(CorvelKonfiguratorFormTest, WindowHasItsCaptionSizeAndPlace) {
  EXPECT_EQ(form_.objectName(), "TCorvelKonfiguratorForm");
  EXPECT_EQ(form_.windowTitle(), "Quorlan Corvel - Einstellungen");
  EXPECT_EQ(form_.size(), QSize(459, 548));
  // Written as numbers instead of kLeft and kTop, so that changing the constants fails here. The
  // position is set in the constructor, hence no show is needed.
  EXPECT_EQ(form_.pos(), QPoint(791, 172));
  // Without a layout the controls keep the fixed coordinates that the next test compares.
  EXPECT_EQ(form_.layout(), nullptr);
}

TEST_F(CorvelKonfiguratorFormTest, ControlsHaveTheirCaptionsAndPlaces) {
  EXPECT_EQ(form_.findChild<QGroupBox*>("AuthenticationBox")->title(), "Quorlan-Authentifizierung");
  EXPECT_EQ(form_.findChild<QGroupBox*>("SettingsBox")->title(), "Kundenparameter");
  EXPECT_EQ(Button("SaveButton")->text(), "Speichern");
  EXPECT_EQ(Button("CancelButton")->text(), "Schließen");
  const std::pair<const char*, const char*> labels[] = {
      {"APIUsernameLabel", "Quorlan Connectorname"},
      {"APIPasswordLabel", "Quorlan Connectorkennwort"},
      {"XTenantIdLabel", "Quorlan Tenant ID"},
      {"XTenantUUIDLabel", "Quorlan Tenant UUID"},
      {"APIURLLabel", "Quorlan API Pfad"},
      {"ClientNameLabel", "Kundenname"},
      {"ADSearchScopeLabel", "AD Searchscope"},
      {"UsersTransferEnabledCheckboxLabel", "Benutzertransfer"},
      {"ComputersTransferEnabledLabel", "Gerätetransfer"},
      {"SyncTimeLabel", "Verarbeitungsintervall"},
      {"Label1", "min."},
  };
  for (const auto& [name, text] : labels) {
    // The streamed name tells which row of the table failed.
    EXPECT_EQ(form_.findChild<QLabel*>(name)->text(), text) << name;
  }
  auto* label2 = form_.findChild<QLabel*>("Label2");
  // The space before the second line break belongs to the expected text.
  EXPECT_EQ(label2->text(),
            "Tragen Sie die Connector-Daten für die Verbindung zum Quorlan\n"
            "ein. Connectoren richten Sie in Ihrem Quorlan über \n"
            "\"Hollwick -> Connectoren\" ein.");
  EXPECT_TRUE(label2->wordWrap());
  // The visible captions of the check boxes are separate labels, checked in the table above.
  EXPECT_EQ(Box("UsersTransferEnabledCheckbox")->text(), "");
  EXPECT_EQ(Box("ComputersTransferEnabledCheckbox")->text(), "");
  EXPECT_EQ(Field("APIPasswordField")->echoMode(), QLineEdit::Password);

  // Each row holds a control, its parent, then left, top, width and height, counted within the
  // parent. The numbers fit together: the save button ends at 360 + 88 = 448, as do both group
  // boxes with 8 + 440.
  test::ExpectLayout(&form_,
                     {
                         {"AuthenticationBox", "TCorvelKonfiguratorForm", 8, 8, 440, 256},
                         {"Label2", "AuthenticationBox", 9, 3, 416, 55},
                         {"APIUsernameLabel", "AuthenticationBox", 9, 76, 133, 15},
                         {"APIUsernameField", "AuthenticationBox", 201, 72, 224, 23},
                         {"APIPasswordLabel", "AuthenticationBox", 9, 108, 153, 15},
                         {"APIPasswordField", "AuthenticationBox", 201, 104, 224, 23},
                         {"XTenantIdLabel", "AuthenticationBox", 9, 140, 97, 15},
                         {"XTenantIdField", "AuthenticationBox", 201, 136, 224, 23},
                         {"XTenantUUIDLabel", "AuthenticationBox", 9, 168, 113, 15},
                         {"XTenantUUIDField", "AuthenticationBox", 201, 168, 224, 23},
                         {"APIURLLabel", "AuthenticationBox", 9, 200, 92, 15},
                         {"APIURLField", "AuthenticationBox", 201, 200, 224, 23},
                         {"SettingsBox", "TCorvelKonfiguratorForm", 8, 272, 440, 176},
                         {"ClientNameLabel", "SettingsBox", 9, 12, 71, 15},
                         {"ClientNameField", "SettingsBox", 200, 8, 224, 23},
                         {"ADSearchScopeLabel", "SettingsBox", 8, 44, 85, 15},
                         {"ADSearchScopeField", "SettingsBox", 200, 40, 224, 23},
                         {"UsersTransferEnabledCheckboxLabel", "SettingsBox", 8, 74, 86, 15},
                         {"UsersTransferEnabledCheckbox", "SettingsBox", 200, 72, 20, 19},
                         {"ComputersTransferEnabledLabel", "SettingsBox", 8, 98, 74, 15},
                         {"ComputersTransferEnabledCheckbox", "SettingsBox", 200, 96, 20, 19},
                         {"SyncTimeLabel", "SettingsBox", 8, 124, 114, 15},
                         {"SyncTimeField", "SettingsBox", 199, 120, 192, 23},
                         {"Label1", "SettingsBox", 399, 124, 24, 15},
                         {"CancelButton", "TCorvelKonfiguratorForm", 256, 504, 88, 32},
                         {"SaveButton", "TCorvelKonfiguratorForm", 360, 504, 88, 32},
                     });
}

TEST_F(CorvelKonfiguratorFormTest, TabMovesThroughTheControlsInTheirOrder) {
  // The expected order is not the one on screen: the interval field comes before the search scope,
  // although it sits lower. The first name appears again at the end to show that the walk closes
  // into a circle.
  EXPECT_EQ(
      test::TabWalk(&form_, "APIUsernameField"),
      QStringList({"APIUsernameField", "APIPasswordField", "XTenantIdField", "XTenantUUIDField",
                   "APIURLField", "ClientNameField", "SyncTimeField", "ADSearchScopeField",
                   "UsersTransferEnabledCheckbox", "ComputersTransferEnabledCheckbox",
                   "CancelButton", "SaveButton", "APIUsernameField"}));
}

TEST_F(CorvelKonfiguratorFormTest, MissingFileShowsTheDefaults) {
  // Showing the window triggers the load; until then the controls hold what the form description
  // gave them.
  form_.show();
  EXPECT_EQ(Field("APIUsernameField")->text(), "");
  EXPECT_EQ(Field("APIPasswordField")->text(), "");
  EXPECT_EQ(Field("XTenantIdField")->text(), "");
  EXPECT_EQ(Field("XTenantUUIDField")->text(), "");
  EXPECT_EQ(Field("APIURLField")->text(), corvel_ini::kApiUrl.form_default);
  EXPECT_EQ(Field("ClientNameField")->text(), "");
  EXPECT_EQ(Field("SyncTimeField")->text(), "60");
  EXPECT_EQ(Field("ADSearchScopeField")->text(), corvel_ini::kAdSearchScope.form_default);
  EXPECT_FALSE(Box("UsersTransferEnabledCheckbox")->isChecked());
  EXPECT_FALSE(Box("ComputersTransferEnabledCheckbox")->isChecked());
  // Loading defaults must not create the file; that is left to saving.
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

TEST_F(CorvelKonfiguratorFormTest, IntervalFieldTakesTypedDigitsOnlyButPastedTextAsItIs) {
  ASSERT_TRUE(test::ShowActive(&form_));
  QLineEdit* field = Field("SyncTimeField");
  // Removes the interval loaded by the show, which would otherwise mix with the typed characters.
  field->clear();
  field->setFocus();
  // The event filter swallows the letters, the space, the minus and the dot, so 4, 5 and 6 remain.
  QTest::keyClicks(field, "4a5 -x.6");
  EXPECT_EQ(field->text(), "456");

  field->clear();
  QApplication::clipboard()->setText("45 ");
  // The Control modifier lets the key press through the filter, so the pasted text arrives with
  // its trailing space.
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "45 ");
}

TEST_F(CorvelKonfiguratorFormTest, SaveWritesTheControlsAndKeepsTheWindowOpen) {
  // The first key has no control in the window and must survive a save. The value 10 has to load
  // as checked and is written back as 1.
  WriteFileBytes(ini_, "[Param]\r\nUserTaskUuid=U1\r\nUsersTransferEnabled=10\r\n");
  form_.show();
  EXPECT_TRUE(Box("UsersTransferEnabledCheckbox")->isChecked());
  // Has to follow the show, whose load would overwrite these values.
  FillAll();
  // The file has no key for this box, so it starts unchecked and the click turns it on.
  QTest::mouseClick(Box("ComputersTransferEnabledCheckbox"), Qt::LeftButton);

  QTest::mouseClick(Button("SaveButton"), Qt::LeftButton);

  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  EXPECT_TRUE(form_.isVisible());
  const std::string saved = ReadFileBytes(ini_);
  EXPECT_THAT(saved, HasSubstr("UserTaskUuid=U1\r\n"));
  // The 15 comes from FillAll; the file had no interval before, so the save must add the key.
  EXPECT_THAT(saved, HasSubstr("TaskInterval=15\r\n"));
  EXPECT_THAT(saved, HasSubstr("UsersTransferEnabled=1\r\n"));
  EXPECT_THAT(saved, HasSubstr("ComputersTransferEnabled=1\r\n"));
}

TEST_F(CorvelKonfiguratorFormTest, FailedCheckPutsTheFocusIntoTheFailingField) {
  ASSERT_TRUE(test::ShowActive(&form_));
  // The fields whose check can fail. The search scope is missing because the model accepts any
  // text there.
  const char* fields[] = {"APIUsernameField", "APIPasswordField", "XTenantIdField",
                          "XTenantUUIDField", "APIURLField",      "ClientNameField",
                          "SyncTimeField"};
  for (const char* blank : fields) {
    SCOPED_TRACE(blank);
    // Refills all fields, so that the one blanked next is the only invalid one in this round.
    FillAll();
    // A lone space must count as empty in the text fields, and as no number in the interval field.
    Field(blank)->setText(" ");
    // Moves the focus away first; otherwise the field focused by the previous round or by the show
    // could satisfy the check without the form doing anything.
    Button("SaveButton")->setFocus();
    // Lets the count below cover this round alone.
    messages_.messages.clear();
    QTest::mouseClick(Button("SaveButton"), Qt::LeftButton);
    ASSERT_EQ(messages_.messages.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), Field(blank));
  }
  // Checked once after all rounds: not one of the refused saves may have created the file.
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

TEST_F(CorvelKonfiguratorFormTest, EnterInAFieldDoesNotSave) {
  ASSERT_TRUE(test::ShowActive(&form_));
  // With valid values an unwanted save would succeed and leave a file and a message, so the checks
  // below would notice it.
  FillAll();
  Field("SyncTimeField")->setFocus();
  // Return and Escape type no printable character, so the interval field's filter passes them on
  // and the window itself must ignore them.
  QTest::keyClick(Field("SyncTimeField"), Qt::Key_Return);
  QTest::keyClick(Field("SyncTimeField"), Qt::Key_Escape);
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(std::filesystem::exists(ini_));
  EXPECT_THAT(messages_.messages, IsEmpty());
}

}  // namespace
}  // namespace quorlan
