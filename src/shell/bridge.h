#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "lib/early_reply.h"

namespace kestrova {
class Dispatcher;
}

namespace kestrova::shell {

// The object the page talks to over the web channel. Requests carry the
// command name and the arguments as JSON text; replies and events go back as
// JSON text too, so 64-bit integers, key order and null survive the trip.
class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(Dispatcher& dispatcher, QObject* parent = nullptr);

  // Thread-safe: queues the event onto the UI thread.
  void post_event(const QString& name, const QString& payload_json);

  // Called with each command name as it arrives (start-up tracing).
  void set_observer(std::function<void(const QString&)> observer) { observer_ = std::move(observer); }

  // The window has asked for a new page document: `bootstrap`, which that
  // document's script calls as it is created, runs as soon as the event loop
  // comes back here, and its first call takes that reply (EarlyReply).
  void document_requested();

 public Q_SLOTS:
  void invoke(const QString& call_id, const QString& command, const QString& args_json);

 Q_SIGNALS:
  void replied(const QString& call_id, bool ok, const QString& text);
  void eventEmitted(const QString& name, const QString& payload_json);

 private:
  Dispatcher& dispatcher_;
  std::function<void(const QString&)> observer_;
  EarlyReply early_bootstrap_;
};

// The script that gives the page `window.kestrova` before its own script runs.
// With `trace_startup` it also reports, as a console message starting with
// "startup-trace:", when the page holds the first `bootstrap` reply.
QString bridge_bootstrap_script(bool trace_startup);

}  // namespace kestrova::shell
