// The tray program's one object: the notification-area icon, its menu and the two windows.
#pragma once

#include <QIcon>
#include <QObject>
#include <QTimer>
#include <functional>
#include <iosfwd>
#include <memory>

#include "tray/user_messages.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorlan {

class THollwickKonfiguratorForm;
class TCorvelKonfiguratorForm;

// The application icon, drawn for this program: the window icon and the tray icon.
QIcon ApplicationIcon();

// Sets up the icon with the hint "Qor Konfigurator" and its menu ("Einstellungen" with
// "Hollwick" and "AD-Connector", then "Programm Beenden"), and opens the settings windows
// from it. Each window is created on its first opening, shown modeless and brought to the
// front, and lives as long as this object; closing a window only hides it.
//
// Without a notification area the icon would be invisible and the program unreachable:
// then InitializeTray says so on `diagnostics` and checks every second until one appears.
class KonfiguratorClass : public QObject {
  Q_OBJECT

 public:
  // `messages` and `diagnostics` must outlive this object. `tray_available` tells whether
  // the desktop has a notification area at the moment it is asked.
  KonfiguratorClass(UserMessages& messages, std::function<bool()> tray_available,
                    std::ostream& diagnostics);
  ~KonfiguratorClass() override;

  // Shows the icon when a notification area exists, else starts waiting for one.
  void InitializeTray();
  // Creates the icon and its menu and shows the icon.
  void RunTrayLogic();

  // Polled while waiting: once a notification area exists, stops waiting and shows the icon.
  void CheckForSystemTray();

  // The references of the program, null until RunTrayLogic (the windows: until first opened).
  QSystemTrayIcon* TrayIcon() const { return tray_icon_.get(); }
  QMenu* PopupMenu() const { return popup_menu_.get(); }
  QAction* SettingsMenuItem() const { return settings_menu_item_; }
  QAction* HollwickConfigSubItem() const { return hollwick_config_sub_item_; }
  QAction* CorvelConfigSubItem() const { return corvel_config_sub_item_; }
  QAction* MenuItemExit() const { return menu_item_exit_; }
  THollwickKonfiguratorForm* HollwickKonfiguratorForm() const { return hollwick_form_.get(); }
  TCorvelKonfiguratorForm* CorvelKonfiguratorForm() const { return corvel_form_.get(); }

 public slots:
  void ShowHollwickSettingsWindow();
  void ShowCorvelSettingsWindow();
  void OnExitClick();

 private:
  UserMessages& messages_;
  std::function<bool()> tray_available_;
  std::ostream& diagnostics_;
  // A child named "TrayPollTimer", active while waiting for a notification area.
  QTimer tray_poll_timer_{this};

  // Declared before the icon and the windows, so that it is destroyed after them.
  std::unique_ptr<QMenu> popup_menu_;
  std::unique_ptr<QSystemTrayIcon> tray_icon_;
  QAction* settings_menu_item_ = nullptr;  // owned by the popup menu
  QAction* hollwick_config_sub_item_ = nullptr;
  QAction* corvel_config_sub_item_ = nullptr;
  QAction* menu_item_exit_ = nullptr;
  std::unique_ptr<THollwickKonfiguratorForm> hollwick_form_;
  std::unique_ptr<TCorvelKonfiguratorForm> corvel_form_;
};

}  // namespace quorlan
