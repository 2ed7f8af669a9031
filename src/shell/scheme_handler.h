#pragma once

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

namespace kestrova::shell {

inline constexpr char kAppScheme[] = "kestrova";
inline constexpr char kAppHost[] = "app";

// Must run before the application object exists.
void register_app_scheme();

// Starts decoding the page's files on a thread of their own, so that the
// window's first requests find them ready. Call once, early at start.
void decode_page_assets_ahead();

// Serves the compiled-in page to the window, by path.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace kestrova::shell
