// The tray program's one object: the notification-area icon, its menu and the two windows.
#include "tray/konfigurator_class.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <ostream>
#include <utility>

#include "tray/corvel_konfigurator_form.h"
#include "tray/hollwick_konfigurator_form.h"

// The icon lives in a static library; naming its resource here keeps the linker from
// dropping it. Must be outside any namespace.
static void InitTrayResources() { Q_INIT_RESOURCE(tray); }

namespace quorlan {

namespace {

// Keeps the program reachable through a tray icon. InitializeTray either builds the icon and menu
// at once through RunTrayLogic or starts a one-second timer, whose ticks go to CheckForSystemTray
// until the availability callback says yes. The menu entries lead to slots that create a settings
// window on first use and just show it again later. RunTrayLogic has no guard of its own against a
// second run; on the timer's path the tray_icon_ test provides it.
constexpr int kTrayPollIntervalMs = 1000;

// Shows a window modeless and brings it to the front, restoring it when minimised.
void ShowInFront(QWidget* window) {
  window->show();
  // Clears only the minimised flag, so a window that was maximised before comes back maximised.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

}  // namespace

QIcon ApplicationIcon() {
  // The resource has to be registered before its path is looked up, else the picture is not found.
  InitTrayResources();
  return QIcon(QStringLiteral(":/tray/quorlan_tray.png"));
}

KonfiguratorClass::KonfiguratorClass(UserMessages& messages, std::function<bool()> tray_available,
                                     std::ostream& diagnostics)
    : messages_(messages), tray_available_(std::move(tray_available)), diagnostics_(diagnostics) {
  tray_poll_timer_.setObjectName(QStringLiteral("TrayPollTimer"));
  tray_poll_timer_.setInterval(kTrayPollIntervalMs);
  connect(&tray_poll_timer_, &QTimer::timeout, this, &KonfiguratorClass::CheckForSystemTray);
}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full types.
KonfiguratorClass::~KonfiguratorClass() = default;

void KonfiguratorClass::InitializeTray() {
  // The callback must not be empty: calling an empty std::function throws.
  if (tray_available_()) {
    RunTrayLogic();
    return;
  }
  diagnostics_ << "QuorlanTray: Kein Infobereich (System Tray) verfügbar; das Symbol wird "
                  "angezeigt, sobald einer verfügbar ist."
               << std::endl;
  tray_poll_timer_.start();
}

void KonfiguratorClass::CheckForSystemTray() {
  // Once the icon exists, a further call must not build a second one. While no area exists the
  // timer simply keeps running, and the waiting message is not repeated.
  if (tray_icon_ || !tray_available_()) return;
  tray_poll_timer_.stop();
  diagnostics_ << "QuorlanTray: Infobereich verfügbar, Symbol wird angezeigt." << std::endl;
  RunTrayLogic();
}

void KonfiguratorClass::RunTrayLogic() {
  QApplication::setQuitOnLastWindowClosed(false);

  tray_icon_ = std::make_unique<QSystemTrayIcon>();
  tray_icon_->setObjectName(QStringLiteral("TrayIcon"));
  tray_icon_->setToolTip(QStringLiteral("Qor Konfigurator"));
  tray_icon_->setIcon(ApplicationIcon());
  tray_icon_->setVisible(true);

  popup_menu_ = std::make_unique<QMenu>();
  popup_menu_->setObjectName(QStringLiteral("PopupMenu"));

  // As descendants of popup_menu_, the submenu and the actions are deleted with it. addAction
  // takes no ownership, so the parents given here are what frees them, and the raw member pointers
  // are valid just as long as popup_menu_ lives.
  auto* settings_menu = new QMenu(QStringLiteral("Einstellungen"), popup_menu_.get());
  settings_menu_item_ = settings_menu->menuAction();
  settings_menu_item_->setObjectName(QStringLiteral("SettingsMenuItem"));

  hollwick_config_sub_item_ = new QAction(QStringLiteral("Hollwick"), settings_menu);
  hollwick_config_sub_item_->setObjectName(QStringLiteral("HollwickConfigSubItem"));
  connect(hollwick_config_sub_item_, &QAction::triggered, this,
          &KonfiguratorClass::ShowHollwickSettingsWindow);

  corvel_config_sub_item_ = new QAction(QStringLiteral("AD-Connector"), settings_menu);
  corvel_config_sub_item_->setObjectName(QStringLiteral("CorvelConfigSubItem"));
  connect(corvel_config_sub_item_, &QAction::triggered, this,
          &KonfiguratorClass::ShowCorvelSettingsWindow);

  menu_item_exit_ = new QAction(QStringLiteral("Programm Beenden"), popup_menu_.get());
  menu_item_exit_->setObjectName(QStringLiteral("MenuItemExit"));
  connect(menu_item_exit_, &QAction::triggered, this, &KonfiguratorClass::OnExitClick);

  settings_menu->addAction(hollwick_config_sub_item_);
  settings_menu->addAction(corvel_config_sub_item_);
  popup_menu_->addAction(settings_menu_item_);
  popup_menu_->addAction(menu_item_exit_);

  // The icon keeps a bare pointer to the menu without owning it, so the menu has to outlive the
  // icon.
  tray_icon_->setContextMenu(popup_menu_.get());
}

void KonfiguratorClass::ShowHollwickSettingsWindow() {
  // The INI path is asked for only at this first creation; later openings reuse the window.
  if (!hollwick_form_) {
    hollwick_form_ = std::make_unique<THollwickKonfiguratorForm>(
        messages_, HollwickSettingsModel::GetIniFilePath());
    hollwick_form_->setWindowIcon(ApplicationIcon());
  }
  ShowInFront(hollwick_form_.get());
}

void KonfiguratorClass::ShowCorvelSettingsWindow() {
  if (!corvel_form_) {
    corvel_form_ =
        std::make_unique<TCorvelKonfiguratorForm>(messages_, CorvelSettingsModel::GetIniFilePath());
    corvel_form_->setWindowIcon(ApplicationIcon());
  }
  ShowInFront(corvel_form_.get());
}

void KonfiguratorClass::OnExitClick() { QApplication::quit(); }

}  // namespace quorlan
