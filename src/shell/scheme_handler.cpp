#include "shell/scheme_handler.h"

#include <QBuffer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineUrlScheme>

#include <utility>

namespace kestrova::shell {

namespace {
DecodedAssets& page_assets() {
  static DecodedAssets assets(kPageAssets);
  return assets;
}

constexpr std::string_view kDocumentPath = "/index.html";

// A held request is answered after this long at the latest, whatever became
// of the script's delivery.
constexpr int kLongestHoldMs = 250;

// The table's key that the request asks for: its path, or nothing when the
// request is not one of the page's own GET requests.
std::optional<QByteArray> key_of(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") return std::nullopt;
  return url.path(QUrl::FullyEncoded).toUtf8();
}

std::optional<DecodedAsset> asset_at(const QByteArray& key) {
  return page_assets().find(std::string_view(key.constData(), key.size()));
}

void answer(QWebEngineUrlRequestJob* job, const DecodedAsset& asset) {
  // The decoded bytes live as long as the process: the buffer only reads them.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromRawData(asset.body.data(), static_cast<qsizetype>(asset.body.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(asset.mime_type.data(), static_cast<qsizetype>(asset.mime_type.size())), buffer);
}
}  // namespace

void decode_page_assets_ahead() { page_assets().decode_ahead(); }

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      order_([] {
        auto document = page_assets().find(kDocumentPath);
        return document ? document->body : std::string_view();
      }()) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const auto key_text = key_of(job);
  const auto asset = key_text ? asset_at(*key_text) : std::nullopt;
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string_view key(key_text->constData(), key_text->size());
  if (order_.hold(key)) {
    held_.push_back({job, *asset});
    QTimer::singleShot(kLongestHoldMs, this, &AssetSchemeHandler::answer_held);
    return;
  }
  if (key == order_.script()) {
    // The job goes once its body has been handed over, or the request ended otherwise.
    connect(job, &QObject::destroyed, this, [this] {
      if (order_.script_ended()) answer_held();
    });
  }
  answer(job, *asset);
  if (key == kDocumentPath && document_observer_) document_observer_();
}

void AssetSchemeHandler::answer_held() {
  const auto held = std::exchange(held_, {});
  for (const auto& [job, asset] : held) {
    if (job) answer(job, asset);
  }
}

}  // namespace kestrova::shell
