// QuorlanTray: the notification-area icon whose menu opens the two settings windows.
#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <iostream>

#include "tray/form_support.h"
#include "tray/konfigurator_class.h"

int main(int argc, char* argv[]) {
  // The title of every message box.
  QApplication::setApplicationName(QStringLiteral("QuorlanTray"));
  // The windows are laid out for 96 dots per inch; scale them by the screen's exact factor.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication application(argc, argv);
  QApplication::setWindowIcon(quorlan::ApplicationIcon());
  // No main window: closing a settings window must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  quorlan::QtUserMessages messages;
  quorlan::KonfiguratorClass konfigurator(messages, &QSystemTrayIcon::isSystemTrayAvailable,
                                          std::cerr);
  konfigurator.InitializeTray();
  return QApplication::exec();
}
