#include "shell/bridge.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "lib/dispatcher.h"

namespace kestrova::shell {

namespace {
// The command each new document calls as it is created (bridge.js).
constexpr char kStartupCommand[] = "bootstrap";
}  // namespace

Bridge::Bridge(Dispatcher& dispatcher, QObject* parent) : QObject(parent), dispatcher_(dispatcher) {}

void Bridge::post_event(const QString& name, const QString& payload_json) {
  QMetaObject::invokeMethod(
      this, [this, name, payload_json] { Q_EMIT eventEmitted(name, payload_json); },
      Qt::QueuedConnection);
}

void Bridge::document_requested() {
  const auto ticket = early_bootstrap_.document_requested();
  // After the document's own answer has gone out.
  QTimer::singleShot(0, this, [this, ticket] {
    if (!early_bootstrap_.wanted(ticket)) return;
    dispatcher_.dispatch(kStartupCommand, "{}", [this, ticket](bool ok, std::string text) {
      early_bootstrap_.keep(ticket, ok, std::move(text));
    });
  });
}

void Bridge::invoke(const QString& call_id, const QString& command, const QString& args_json) {
  if (observer_) observer_(command);
  if (command == QLatin1String(kStartupCommand)) {
    if (auto early = early_bootstrap_.take()) {
      Q_EMIT replied(call_id, early->ok, QString::fromStdString(early->text));
      return;
    }
  }
  QPointer<Bridge> self(this);
  auto reply = [self, call_id](bool ok, std::string text) {
    // Replies of tasks come from worker threads: hand them to the UI thread.
    QString payload = QString::fromStdString(text);
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, call_id, ok, payload] {
          if (self) Q_EMIT self->replied(call_id, ok, payload);
        },
        Qt::QueuedConnection);
  };
  const std::string name = command.toStdString();
  bool taken = dispatcher_.dispatch(name, args_json.toStdString(), reply);
  if (!taken) {
    Q_EMIT replied(call_id, false, QString::fromStdString(command_not_found_text(name)));
  }
}

QString bridge_bootstrap_script(bool trace_startup) {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString channel_js;
  if (channel.open(QIODevice::ReadOnly)) channel_js = QString::fromUtf8(channel.readAll());
  QFile ours(QStringLiteral(":/kestrova/bridge.js"));
  QString bridge_js;
  if (ours.open(QIODevice::ReadOnly)) bridge_js = QString::fromUtf8(ours.readAll());
  if (trace_startup) {
    bridge_js.replace(QStringLiteral("var traceStartup = false;"), QStringLiteral("var traceStartup = true;"));
  }
  return channel_js + QStringLiteral("\n") + bridge_js;
}

}  // namespace kestrova::shell
