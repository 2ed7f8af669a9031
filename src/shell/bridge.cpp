/*
 * Carries the page's calls to the Dispatcher and brings replies and events back as signals. A call
 * enters through invoke(), may finish on a worker thread, and is queued back to the bridge's own
 * thread, where deliver() picks the signal that suits the reply. The start-up command can take a
 * shortcut: document_requested() runs it ahead of the page, and the page's call then collects the
 * stored reply.
 */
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
  // The ticket ties the early reply to this document request: it is checked before the command
  // runs and handed over again when the reply is stored.
  const auto ticket = early_bootstrap_.document_requested();
  // After the document's own answer has gone out.
  QTimer::singleShot(0, this, [this, ticket] {
    if (!early_bootstrap_.wanted(ticket)) return;
    dispatcher_.dispatch(kStartupCommand, "{}", [this, ticket](bool ok, std::string text) {
      early_bootstrap_.keep(ticket, ok, std::move(text));
    });
  });
}

void Bridge::invoke(const QString& call_id, const QString& command, const QString& args_json,
                    const QString& base) {
  if (observer_) observer_(command);
  const std::string name = command.toStdString();
  bool number = false;
  const std::uint64_t held = base.toULongLong(&number);
  // 0 stands for "the page holds no earlier reply": "17" gives 17, while an empty or non-numeric
  // base gives 0.
  const std::uint64_t base_id = number ? held : 0;
  if (name == kStartupCommand) {
    if (auto early = early_bootstrap_.take()) {
      deliver(call_id, name, base_id, early->ok, std::move(early->text));
      return;
    }
  }
  QPointer<Bridge> self(this);
  auto reply = [self, call_id, name, base_id](bool ok, std::string text) {
    // Replies of tasks come from worker threads: hand them to the UI thread.
    if (!self) return;
    // Queued even if the reply comes while dispatch() is still running, so deliver() and bases_
    // are used on the bridge's thread alone.
    QMetaObject::invokeMethod(
        self.data(),
        [self, call_id, name, base_id, ok, text = std::move(text)]() mutable {
          if (self) self->deliver(call_id, name, base_id, ok, std::move(text));
        },
        Qt::QueuedConnection);
  };
  bool taken = dispatcher_.dispatch(name, args_json.toStdString(), reply);
  // A command the dispatcher does not take is answered here at once, so the page's call does not
  // stay open.
  if (!taken) {
    Q_EMIT replied(call_id, false, QString::fromStdString(command_not_found_text(name)));
  }
}

void Bridge::deliver(const QString& call_id, const std::string& command, std::uint64_t base, bool ok,
                     std::string text) {
  // Failures skip bases_, so an error text does not become a base for later changes.
  if (!ok) {
    Q_EMIT replied(call_id, false, QString::fromStdString(text));
    return;
  }
  const ReplyBases::Outgoing out = bases_.prepare(command, base, std::move(text));
  const QString middle = QString::fromUtf8(out.middle.data(), static_cast<qsizetype>(out.middle.size()));
  if (out.id == 0) {
    Q_EMIT replied(call_id, true, middle);
  } else if (!out.as_change) {
    Q_EMIT repliedKept(call_id, QString::number(out.id), middle);
  } else {
    // If the base were {"a":1} and the new text {"a":2}, prefix 5, suffix 1 and middle 2 would
    // describe the change. The id goes as a string because a JavaScript number cannot hold every
    // 64-bit value exactly.
    Q_EMIT repliedChange(call_id, QString::number(out.id), static_cast<qint64>(out.prefix),
                         static_cast<qint64>(out.suffix), middle);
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
    // Matches the exact text in bridge.js: if that line is spelled differently there, nothing is
    // replaced and page tracing stays off.
    bridge_js.replace(QStringLiteral("var traceStartup = false;"), QStringLiteral("var traceStartup = true;"));
  }
  // The channel library comes first so that its definitions exist when bridge.js runs; the line
  // break keeps the two scripts apart.
  return channel_js + QStringLiteral("\n") + bridge_js;
}

}  // namespace kestrova::shell
