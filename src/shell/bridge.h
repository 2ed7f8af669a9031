#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "lib/early_reply.h"
#include "lib/reply_bases.h"

namespace kestrova {
class Dispatcher;
}

namespace kestrova::shell {

// The object the page talks to over the web channel. Requests carry the
// command name and the arguments as JSON text; replies and events go back as
// JSON text too, so 64-bit integers, key order and null survive the trip.
// A large reply goes as the change from the last one of its command that the
// page holds, when the call names that one (ReplyBases).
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
  // `base` is the id of the reply to `command` that the page holds, or empty.
  void invoke(const QString& call_id, const QString& command, const QString& args_json, const QString& base);

 Q_SIGNALS:
  // A failure, or a reply that is not kept.
  void replied(const QString& call_id, bool ok, const QString& text);
  // A reply the page keeps as `reply_id` for its command's next call.
  void repliedKept(const QString& call_id, const QString& reply_id, const QString& text);
  // A reply, kept as `reply_id`: the base the call named with its text after
  // the first `prefix` and before the last `suffix` code units replaced by `middle`.
  void repliedChange(const QString& call_id, const QString& reply_id, qint64 prefix, qint64 suffix,
                     const QString& middle);
  void eventEmitted(const QString& name, const QString& payload_json);

 private:
  void deliver(const QString& call_id, const std::string& command, std::uint64_t base, bool ok, std::string text);

  Dispatcher& dispatcher_;
  std::function<void(const QString&)> observer_;
  EarlyReply early_bootstrap_;
  ReplyBases bases_;
};

// The script that gives the page `window.kestrova` before its own script runs.
// With `trace_startup` it also reports, as console messages starting with
// "startup-trace:", when the page holds the first `bootstrap` reply and each
// performance mark the page sets (its first painted screen among them).
QString bridge_bootstrap_script(bool trace_startup);

}  // namespace kestrova::shell
