#include "shell/scheme_handler.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "lib/assets.h"

namespace kestrova::shell {

namespace {
DecodedAssets& page_assets() {
  static DecodedAssets assets(kPageAssets);
  return assets;
}
}  // namespace

void decode_page_assets_ahead() { page_assets().decode_ahead(); }

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  auto asset = page_assets().find(std::string_view(path.constData(), path.size()));
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The decoded bytes live as long as the process: the buffer only reads them.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromRawData(asset->body.data(), static_cast<qsizetype>(asset->body.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(asset->mime_type.data(), static_cast<qsizetype>(asset->mime_type.size())), buffer);
}

}  // namespace kestrova::shell
