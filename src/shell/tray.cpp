/*
 * Shows the status-bar icon and turns its menu choices and left clicks into calls on the handlers.
 * Each action carries its id as its object name, which the menu's triggered signal passes to
 * handle_tray_menu_choice. Either handler may be empty; its choice then does nothing.
 */
#include "shell/tray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kestrova::shell {

void handle_tray_menu_choice(const QString& id, const TrayHandlers& handlers) {
  if (id == QLatin1String(kTrayOpenId)) {
    if (handlers.show_window) handlers.show_window();
  } else if (id == QLatin1String(kTrayQuitId)) {
    if (handlers.quit) handlers.quit();
  }
}

QSystemTrayIcon* build_tray_icon(const QIcon& image, TrayHandlers handlers, QObject* parent) {
  auto* menu = new QMenu();
  auto* open = menu->addAction(QStringLiteral("Open Kestrova"));
  open->setObjectName(QLatin1String(kTrayOpenId));
  menu->addSeparator();
  auto* quit = menu->addAction(QStringLiteral("Quit"));
  quit->setObjectName(QLatin1String(kTrayQuitId));

  auto* tray = new QSystemTrayIcon(parent);
  tray->setObjectName(QLatin1String(kTrayId));
  if (!image.isNull()) tray->setIcon(image);
  tray->setToolTip(QStringLiteral("Kestrova"));
  tray->setContextMenu(menu);  // opened by the platform's menu click, not the left click

  // Both connections hold their own copy of the handlers, so they keep working after this function
  // returns, and they end with the tray, their context object.
  QObject::connect(menu, &QMenu::triggered, tray, [handlers](QAction* action) {
    handle_tray_menu_choice(action->objectName(), handlers);
  });
  // A left click, reported on release, brings the window back; other
  // activations are ignored.
  QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                   [handlers](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && handlers.show_window)
                       handlers.show_window();
                   });
  // The tray does not take ownership of its context menu and the menu has no parent, so it would
  // leak unless it is deleted with the tray.
  QObject::connect(tray, &QObject::destroyed, menu, &QObject::deleteLater);
  tray->show();
  return tray;
}

}  // namespace kestrova::shell
