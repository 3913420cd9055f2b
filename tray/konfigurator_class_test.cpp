// Tests of the tray icon, its menu and the opening of the windows (offscreen platform).
#include "tray/konfigurator_class.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tests/support/tray/tray_test_support.h"
#include "tray/corvel_konfigurator_form.h"
#include "tray/hollwick_konfigurator_form.h"

namespace quorlan {
namespace {

using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Drives a KonfiguratorClass through its menu actions and checks the icon, the menu, the windows
// and the recorded messages. Each test gets a fresh fixture, whose temporary data folder holds the
// INI files and whose tray_available_ flag plays the desktop's answer. A typical test writes an
// INI file, calls InitializeTray, triggers an entry and then reads the window's fields. The file
// has to be in place before the entry is triggered, because the window is created and filled only
// then.
QStringList Texts(const QList<QAction*>& actions) {
  QStringList texts;
  for (const QAction* action : actions) texts << action->text();
  return texts;
}

// The order of the members matters. The temporary folder comes before the data root that points to
// it, and konfigurator_ comes last: it keeps references to messages_ and diagnostics_, so it must
// be destroyed before them.
class KonfiguratorClassTest : public ::testing::Test {
 protected:
  ~KonfiguratorClassTest() override {
    // This body runs before the members are destroyed, so the windows still exist. Hiding them
    // leaves nothing on show for StartOpensNoWindow, which looks at all top-level widgets of the
    // process.
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  }

  std::string HollwickIni() const { return HollwickSettingsModel::GetIniFilePath(); }

  // The timer of the program's wait for a notification area.
  QTimer* PollTimer() const { return konfigurator_.findChild<QTimer*>("TrayPollTimer"); }

  // Call this only after the Hollwick window was opened once; before that the form pointer is null
  // and is dereferenced here.
  QLineEdit* HollwickUserField() const {
    return konfigurator_.HollwickKonfiguratorForm()->findChild<QLineEdit*>("QuorlanUsernameField");
  }

  test::TempDir dir_;
  test::ScopedProgramData program_data_{dir_.path().string()};
  test::RecordingMessages messages_;
  std::ostringstream diagnostics_;
  bool tray_available_ = true;
  // The lambda reads the flag at each call, so a test can change tray_available_ after
  // construction and the next poll sees the new value.
  KonfiguratorClass konfigurator_{messages_, [this] { return tray_available_; }, diagnostics_};
};

TEST_F(KonfiguratorClassTest, IconCarriesTheHintAndTheMenuInItsOrder) {
  konfigurator_.InitializeTray();

  QSystemTrayIcon* icon = konfigurator_.TrayIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip(), "Qor Konfigurator");
  EXPECT_FALSE(icon->icon().isNull());
  EXPECT_TRUE(icon->isVisible());
  QMenu* menu = icon->contextMenu();
  ASSERT_EQ(menu, konfigurator_.PopupMenu());

  EXPECT_EQ(Texts(menu->actions()), QStringList({"Einstellungen", "Programm Beenden"}));
  EXPECT_EQ(menu->actions().at(0), konfigurator_.SettingsMenuItem());
  EXPECT_EQ(menu->actions().at(1), konfigurator_.MenuItemExit());
  QMenu* settings = konfigurator_.SettingsMenuItem()->menu();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(Texts(settings->actions()), QStringList({"Hollwick", "AD-Connector"}));
  EXPECT_EQ(settings->actions().at(0), konfigurator_.HollwickConfigSubItem());
  EXPECT_EQ(settings->actions().at(1), konfigurator_.CorvelConfigSubItem());
  EXPECT_EQ(konfigurator_.MenuItemExit()->menu(), nullptr);

  // Plain entries: no separators, images, shortcuts, check marks or default entry.
  for (QMenu* m : {menu, settings}) {
    EXPECT_EQ(m->defaultAction(), nullptr);
    for (const QAction* action : m->actions()) {
      // Names the entry in a failure message, since the same checks run for the entries of both
      // menus.
      SCOPED_TRACE(action->text().toStdString());
      EXPECT_FALSE(action->isSeparator());
      EXPECT_TRUE(action->icon().isNull());
      EXPECT_TRUE(action->shortcut().isEmpty());
      EXPECT_FALSE(action->isCheckable());
    }
  }
}

TEST_F(KonfiguratorClassTest, StartOpensNoWindow) {
  konfigurator_.InitializeTray();
  // Lets pending events run, so that a window whose showing was merely queued would be noticed
  // too.
  QApplication::processEvents();
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
  }
  // Null pointers show that the windows were not even created, which is more than being hidden.
  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), nullptr);
  EXPECT_EQ(konfigurator_.CorvelKonfiguratorForm(), nullptr);
}

TEST_F(KonfiguratorClassTest, EntriesOpenTheirWindowsAndBothCanBeOpenAtOnce) {
  // Each window shows its own file of the data root.
  WriteFileBytes(HollwickIni(), "[Main]\r\nQuorlanUser=hollwick-file\r\n");
  // The two files hold different names, so a window that read the other one's file would fail the
  // field checks below.
  WriteFileBytes(CorvelSettingsModel::GetIniFilePath(), "[Auth]\r\nUsername=corvel-file\r\n");
  konfigurator_.InitializeTray();
  konfigurator_.HollwickConfigSubItem()->trigger();
  konfigurator_.CorvelConfigSubItem()->trigger();

  ASSERT_NE(konfigurator_.HollwickKonfiguratorForm(), nullptr);
  ASSERT_NE(konfigurator_.CorvelKonfiguratorForm(), nullptr);
  EXPECT_TRUE(konfigurator_.HollwickKonfiguratorForm()->isVisible());
  EXPECT_TRUE(konfigurator_.CorvelKonfiguratorForm()->isVisible());
  EXPECT_FALSE(konfigurator_.HollwickKonfiguratorForm()->isModal());
  EXPECT_FALSE(konfigurator_.CorvelKonfiguratorForm()->isModal());
  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm()->windowTitle(),
            "Quorlan Hollwick - Einstellungen");
  EXPECT_EQ(konfigurator_.CorvelKonfiguratorForm()->windowTitle(),
            "Quorlan Corvel - Einstellungen");
  EXPECT_EQ(HollwickUserField()->text(), "hollwick-file");
  EXPECT_EQ(
      konfigurator_.CorvelKonfiguratorForm()->findChild<QLineEdit*>("APIUsernameField")->text(),
      "corvel-file");
  EXPECT_THAT(messages_.messages, IsEmpty());
}

TEST_F(KonfiguratorClassTest, WindowOpenedTwiceIsCreatedOnceAndNotReloadedWhileVisible) {
  WriteFileBytes(HollwickIni(), "[Main]\r\nQuorlanUser=from-file\r\n");
  konfigurator_.InitializeTray();
  konfigurator_.HollwickConfigSubItem()->trigger();
  THollwickKonfiguratorForm* first = konfigurator_.HollwickKonfiguratorForm();
  ASSERT_EQ(HollwickUserField()->text(), "from-file");

  // After these two steps the field and the file both differ from the loaded value. Finding
  // "typed" after the second trigger means the visible window was left alone; "changed" would mean
  // the file was read again.
  HollwickUserField()->setText("typed");
  WriteFileBytes(HollwickIni(), "[Main]\r\nQuorlanUser=changed\r\n");
  konfigurator_.HollwickConfigSubItem()->trigger();

  EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), first);
  EXPECT_EQ(HollwickUserField()->text(), "typed");
  int forms = 0;
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    // Adds 1 for a widget of this form's class and 0 for others, so a second instance would give
    // 2.
    forms += qobject_cast<const THollwickKonfiguratorForm*>(window) != nullptr;
  }
  EXPECT_EQ(forms, 1);
}

TEST_F(KonfiguratorClassTest, ClosingWithUnsavedEditsAndReopeningShowsTheFilesValues) {
  WriteFileBytes(HollwickIni(), "[Main]\r\nQuorlanUser=from-file\r\n");
  konfigurator_.InitializeTray();

  // Closed by its "Schließen" button, then by the close box of its title bar.
  for (const bool by_button : {true, false}) {
    SCOPED_TRACE(by_button ? "Schließen" : "close box");
    konfigurator_.HollwickConfigSubItem()->trigger();
    THollwickKonfiguratorForm* form = konfigurator_.HollwickKonfiguratorForm();
    HollwickUserField()->setText("unsaved edit");
    if (by_button) {
      QTest::mouseClick(form->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
    } else {
      form->close();
    }
    EXPECT_FALSE(form->isVisible());
    // Closing must not save: the typed text may not have reached the file.
    EXPECT_FALSE(test::ReadFileBytes(HollwickIni()).find("unsaved") != std::string::npos);

    konfigurator_.HollwickConfigSubItem()->trigger();
    // The window is the same object, yet its field is back at the file's value, so reopening a
    // hidden window reloads it, unlike triggering the entry of a visible one. The second round
    // starts with this window still visible.
    EXPECT_EQ(konfigurator_.HollwickKonfiguratorForm(), form);
    EXPECT_EQ(HollwickUserField()->text(), "from-file");
  }
}

TEST_F(KonfiguratorClassTest, ExitWithBothWindowsOpenEndsAtOnceWithoutAQuestion) {
  konfigurator_.InitializeTray();
  konfigurator_.HollwickConfigSubItem()->trigger();
  konfigurator_.CorvelConfigSubItem()->trigger();
  HollwickUserField()->setText("unsaved edit");

  // Quitting takes effect only while an event loop runs, so the trigger is queued with a zero
  // timer and fires inside the exec call below, which then returns 0.
  QTimer::singleShot(0, konfigurator_.MenuItemExit(), &QAction::trigger);
  EXPECT_EQ(QApplication::exec(), 0);

  EXPECT_THAT(messages_.messages, IsEmpty());
  EXPECT_THAT(messages_.errors, IsEmpty());
  // The writability check of a save creates a missing file, so its absence shows that no save was
  // even begun.
  EXPECT_FALSE(std::filesystem::exists(HollwickIni()));
}

TEST_F(KonfiguratorClassTest, WithoutANotificationAreaItSaysSoAndShowsTheIconWhenOneAppears) {
  tray_available_ = false;
  konfigurator_.InitializeTray();

  EXPECT_EQ(konfigurator_.TrayIcon(), nullptr);
  // The timer is a child of the object from its construction, so finding it proves little; that it
  // is active shows the waiting.
  QTimer* poll_timer = PollTimer();
  ASSERT_NE(poll_timer, nullptr);
  EXPECT_TRUE(poll_timer->isActive());
  EXPECT_THAT(diagnostics_.str(), HasSubstr("Kein Infobereich"));
  // A poll while the flag is still false must leave the icon uncreated.
  konfigurator_.CheckForSystemTray();
  EXPECT_EQ(konfigurator_.TrayIcon(), nullptr);

  tray_available_ = true;
  // The program's own poll finds it.
  EXPECT_TRUE(QTest::qWaitFor([this] { return konfigurator_.TrayIcon() != nullptr; }, 30000));
  EXPECT_FALSE(poll_timer->isActive());
  ASSERT_NE(konfigurator_.TrayIcon(), nullptr);
  EXPECT_EQ(konfigurator_.TrayIcon()->contextMenu(), konfigurator_.PopupMenu());
  EXPECT_THAT(diagnostics_.str(), HasSubstr("Infobereich verfügbar"));
}

TEST_F(KonfiguratorClassTest, LoadErrorGoesToTheErrorDialogAndTheProgramGoesOn) {
  konfigurator_.InitializeTray();
  // The file can be prepared after InitializeTray because it is not read before the window opens.
  if (!test::CreateUnopenableFile(HollwickIni())) GTEST_SKIP() << "cannot make a socket file here";

  konfigurator_.HollwickConfigSubItem()->trigger();

  // Stops the test on a wrong count, since the next line indexes the first error.
  ASSERT_EQ(messages_.errors.size(), 1u);
  EXPECT_THAT(messages_.errors[0], HasSubstr(HollwickIni()));
  // A failed load still leaves a usable program: the window opens with an empty field and the icon
  // stays.
  EXPECT_TRUE(konfigurator_.HollwickKonfiguratorForm()->isVisible());
  EXPECT_EQ(HollwickUserField()->text(), "");
  EXPECT_NE(konfigurator_.TrayIcon(), nullptr);
}

}  // namespace
}  // namespace quorlan
