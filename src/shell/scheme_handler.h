#pragma once

#include <QByteArray>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <vector>

#include "lib/assets.h"

namespace kestrova::shell {

inline constexpr char kAppScheme[] = "kestrova";
inline constexpr char kAppHost[] = "app";

// Must run before the application object exists.
void register_app_scheme();

// Starts decoding the page's files on a thread of their own, so that the
// window's first requests find them ready. Call once, early at start.
void decode_page_assets_ahead();

// Serves the compiled-in page to the window, by path; the style sheet waits
// while the document's script is being delivered (ScriptFirst).
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AssetSchemeHandler(QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Called on the UI thread each time the document itself has been answered.
  void set_document_observer(std::function<void()> observer) { document_observer_ = std::move(observer); }

 private:
  void answer_held();

  // A request that waits, with the file it is answered with.
  struct Held {
    QPointer<QWebEngineUrlRequestJob> job;  // null once cancelled
    DecodedAsset asset;
  };

  ScriptFirst order_;  // of the page's document
  std::vector<Held> held_;
  std::function<void()> document_observer_;
};

}  // namespace kestrova::shell
