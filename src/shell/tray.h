#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSystemTrayIcon;
class QMenu;
class QIcon;

namespace kestrova::shell {

inline constexpr char kTrayId[] = "kestrova-tray";
inline constexpr char kTrayOpenId[] = "tray-open";
inline constexpr char kTrayQuitId[] = "tray-quit";

struct TrayHandlers {
  std::function<void()> show_window;
  std::function<void()> quit;
};

// The tray menu's choices by id: "tray-open" shows the window, "tray-quit"
// quits, anything else does nothing.
void handle_tray_menu_choice(const QString& id, const TrayHandlers& handlers);

// Builds the status-bar icon with its menu. Returns nullptr when the menu or
// the icon cannot be built.
QSystemTrayIcon* build_tray_icon(const QIcon& image, TrayHandlers handlers, QObject* parent);

}  // namespace kestrova::shell
