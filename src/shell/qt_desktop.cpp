#include "shell/qt_desktop.h"

#include <QThread>

#include <QApplication>
#include <QFileDialog>
#include <QProcess>

#include <QMetaObject>

#include <cstdlib>

#include "shell/bridge.h"
#include "utils/errors.h"

namespace kestrova::shell {

void QtDesktop::emit_event(std::string_view event, std::string payload_json) {
  if (!bridge_) return;
  bridge_->post_event(QString::fromUtf8(event.data(), static_cast<int>(event.size())),
                      QString::fromStdString(payload_json));
}

std::optional<std::filesystem::path> QtDesktop::choose_folder() {
  QString dir = QFileDialog::getExistingDirectory(window_, QString(), QString(),
                                                  QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return std::nullopt;
  return std::filesystem::path(dir.toStdString());
}

void QtDesktop::open_with_system(const std::string& target) {
#ifdef __APPLE__
  const QString opener = QStringLiteral("open");
#else
  const QString opener = QStringLiteral("xdg-open");
#endif
  // Started directly, never through a shell, so the target is one argument.
  QString error;
  QProcess process;
  process.setProgram(opener);
  process.setArguments({QString::fromStdString(target)});
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    throw AppError::message(
        QStringLiteral("Could not start %1: %2").arg(opener, process.errorString()).toStdString());
  }
}

void QtDesktop::exit(int code) {
  // The hook runs at once on the UI thread: an update's relaunch calls this
  // right after starting the new build, and the new build must not be
  // answered by this one, which is about to end.
  if (on_exit_requested_) {
    if (QThread::currentThread() == qApp->thread()) {
      on_exit_requested_();
    } else {
      QMetaObject::invokeMethod(qApp, on_exit_requested_, Qt::QueuedConnection);
    }
  }
  // Ends the event loop; run() then releases the web profile (so the page's
  // storage is written out) and ends the process without waiting for tasks.
  QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace kestrova::shell
