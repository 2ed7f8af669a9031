// The updater (release manifest at the updater endpoint, signed download) and
// the download command built on it.

#include "commands/update/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>

#include "commands/update/check.h"
#include "commands/update/update.h"
#include "lib/build_config.h"
#include "lib/log_facility.h"
#include "minisign/minisign.h"
#include "utils/errors.h"
#include "utils/http.h"
#include "utils/json_read.h"
#include "utils/json_record.h"
#include "utils/json_write.h"
#include "utils/semver.h"
#include "utils/service_endpoints.h"

namespace kestrova::commands {

namespace {

// The wait for a response and each single read are limited separately, for the manifest as well as
// the download. Neither bounds a whole transfer; download_update adds a total deadline for that.
constexpr std::chrono::milliseconds kUpdaterResponseTimeout{30'000};
constexpr std::chrono::milliseconds kUpdaterReadTimeout{60'000};
// Also sets the pace of progress: each read that returns data leads to one on_chunk call, for at
// most 64 KiB.
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::string_view kDownloadingMessage = "Downloading update...";
constexpr std::string_view kDownloadedMessage = "Update download complete.";

struct ReleaseManifestPlatform {
  std::string url;
  std::string signature;
};

// Covers two layouts: a map of platforms, or a single url and signature at the top level.
// Updater::check turns to the top-level pair only when the map is empty.
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleaseManifestPlatform> platforms;  // empty when absent
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

const json::RecordSpec& describe(json::Tag<ReleaseManifestPlatform>) {
  using R = ReleaseManifestPlatform;
  static const json::RecordSpec spec = json::Fields<R>("ReleaseManifestPlatform")
                                           .required<&R::url>("url")
                                           .required<&R::signature>("signature")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<ReleaseManifest>) {
  using R = ReleaseManifest;
  static const json::RecordSpec spec = json::Fields<R>("ReleaseManifest")
                                           .required<&R::version>("version")
                                           .optional<&R::notes>("notes")
                                           .optional<&R::pub_date>("pub_date")
                                           .defaulted<&R::platforms>("platforms")
                                           .optional<&R::url>("url")
                                           .optional<&R::signature>("signature")
                                           .build();
  return spec;
}

// The user agent carries the running version, for example "kestrova-updater/1.4.0". An empty
// `stop_requested` leaves the transfer without a way to be cancelled.
http::ClientOptions updater_client_options(std::string_view current_version,
                                           std::function<bool()> stop_requested = {}) {
  return http::ClientOptions{.user_agent = fmt::format("kestrova-updater/{}", current_version),
                             .response_timeout = kUpdaterResponseTimeout,
                             .read_timeout = kUpdaterReadTimeout,
                             .stop_requested = std::move(stop_requested)};
}

// Guards g_limits_override, so that limits can be replaced while another thread starts a download.
std::mutex g_limits_mu;
std::optional<UpdateDownloadLimits> g_limits_override;

// Uses MiB only for whole multiples, so the text is exact: 209715200 becomes "200 MiB", while
// 1500000 stays "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

// Whole minutes are named as such, anything else in seconds: 900000 ms gives "15 minutes", 90000
// ms "90 seconds" and 1500 ms "1.5 seconds".
std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms >= 60'000 && ms % 60'000 == 0) return fmt::format("{} minutes", ms / 60'000);
  return fmt::format("{:g} seconds", static_cast<double>(ms) / 1000.0);
}

// A cancellation of the transfer in the update's own words; other errors as they are.
[[noreturn]] void rethrow_update_error(const AppError& e) {
  if (e.kind() == AppError::Kind::Canceled) throw AppError::canceled(std::string(kUpdateDownloadCanceled));
  throw e;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains `from` is not
  // replaced again and cannot make the loop endless.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The placeholder both as written and as a URL parser percent-encodes it in a path.
void fill_placeholder(std::string& text, std::string_view name, std::string_view value) {
  // Encoded as a component, so a '/' or '+' in a value cannot change the structure of the URL.
  const std::string encoded = url::percent_encode(value, url::EncodeSet::Component);
  // The five braces in the pattern are two escaped pairs around the argument: for "arch" the text
  // searched for is {{arch}}.
  replace_all(text, fmt::format("{{{{{}}}}}", name), encoded);
  replace_all(text, fmt::format("%7B%7B{}%7D%7D", name), encoded);
}

bool is_http_url(const std::string& text) {
  auto parsed = url::parse(text);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

}  // namespace

// --- updater ---------------------------------------------------------------------------------

UpdaterSettings configured_updater_settings(const AppHandle& app) {
  // Starts from the values built into the program. download_app_update then replaces the key and
  // the endpoint with those in force at run time, while version and bundle type stay as set here.
  UpdaterSettings s;
  s.public_key = std::string(build::kUpdaterPublicKey);
  s.endpoints = {std::string(build::kUpdateEndpointTemplate)};
  s.current_version = app.version;
  s.bundle_type = update_bundle_type();
  return s;
}

// Checks key and endpoint when the object is made, so a bad configuration fails before any request
// is sent.
Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  try {
    (void)minisign::PublicKey::from_wrapped(settings_.public_key);
  } catch (const minisign::Error& e) {
    throw AppError::message(fmt::format("The updater public key could not be read: {}", e.what()));
  }
  // Must come before the URL test, because front() on an empty vector is undefined behaviour.
  if (settings_.endpoints.size() != 1)
    throw AppError::message(fmt::format("The updater needs exactly one endpoint, not {}.",
                                        settings_.endpoints.size()));
  // Tests the endpoint both as a template and with its placeholders filled in, since it is the
  // filled-in URL that check requests.
  if (!is_http_url(settings_.endpoints.front()) || !is_http_url(endpoint_url()))
    throw AppError::message(fmt::format("The updater endpoint {} is not a valid http or https URL.",
                                        settings_.endpoints.front()));
}

std::string Updater::endpoint_url() const {
  std::string text = settings_.endpoints.front();
  fill_placeholder(text, "target", settings_.target);
  fill_placeholder(text, "arch", settings_.arch);
  fill_placeholder(text, "bundle_type", settings_.bundle_type);
  fill_placeholder(text, "current_version", settings_.current_version);
  return text;
}

// Returns none when there is nothing newer, either by a 204 reply or by comparing versions, and
// throws for everything that keeps it from deciding. A result carries all that download_update
// needs: URL, signature, key and running version.
std::optional<PendingAppUpdate> Updater::check(std::function<bool()> stop_requested) const {
  const std::string url = endpoint_url();
  http::Client client(updater_client_options(settings_.current_version, std::move(stop_requested)));
  std::string body;
  try {
    http::Response res = client.get(url, {{"Accept", "application/json"}});
    const int status = res.status();
    // Has to come before the success test: 204 lies within 200 to 299, but it has no body and
    // would fail as a manifest.
    if (status == 204) return std::nullopt;
    if (!is_success(status))
      throw AppError::message(fmt::format("The update manifest request to {} failed with status {}.",
                                          url, http::status_text(status)));
    body = res.text();
  } catch (const AppError& e) {
    // The status error thrown inside the try passes through here too and keeps its text; only a
    // cancellation is reworded.
    rethrow_update_error(e);
  }
  ReleaseManifest manifest;
  try {
    manifest = json::read_json<ReleaseManifest>(body);
  } catch (const AppError& e) {
    throw AppError::message(fmt::format("Could not read the update manifest: {}", e.inner_text()));
  }

  // normalized_version also takes a leading v, so a manifest may name "v2.0.0".
  const auto release = normalized_version(manifest.version);
  if (!release)
    throw AppError::message(fmt::format(
        "The update manifest names the version \"{}\", which is not a Semantic Versioning version.",
        manifest.version));
  const auto running = normalized_version(settings_.current_version);
  if (!running)
    throw AppError::message(fmt::format(
        "The running version \"{}\" is not a Semantic Versioning version.", settings_.current_version));
  // An equal or older release counts as no update, which rules out a downgrade. As build metadata
  // is ignored, 2.0.0+7 is not offered to a running 2.0.0+3.
  if (compare_precedence(*release, *running) <= 0) return std::nullopt;

  const std::string platform = settings_.target + "-" + settings_.arch;
  PendingAppUpdate update;
  update.version = manifest.version;
  update.current_version = settings_.current_version;
  // The key travels with the update, so the signature is checked with the key this updater was
  // made with, even if the override changes meanwhile.
  update.public_key = settings_.public_key;
  update.notes = manifest.notes;
  update.pub_date = manifest.pub_date;
  if (!manifest.platforms.empty()) {
    const ReleaseManifestPlatform* found = nullptr;
    // The entry for the exact bundle type is preferred to the general one: for target "macos" and
    // arch "aarch64", the key ending in the bundle type is tried before "macos-aarch64". The key
    // that matched is recorded as the update's target.
    for (const std::string& key : {platform + "-" + settings_.bundle_type, platform}) {
      auto it = manifest.platforms.find(key);
      if (it != manifest.platforms.end()) {
        found = &it->second;
        update.target = key;
        break;
      }
    }
    // A map without this platform is an error even if the manifest also has a top-level url,
    // because that pair is not consulted once the map has entries.
    if (!found)
      throw AppError::message(
          fmt::format("The update manifest offers no download for the platform {}.", platform));
    update.download_url = found->url;
    update.signature = found->signature;
  } else {
    // Both are required, since a download without a signature could not be verified afterwards.
    if (!manifest.url || !manifest.signature)
      throw AppError::message(
          "The update manifest names neither platforms nor a download with its signature.");
    update.target = platform;
    update.download_url = *manifest.url;
    update.signature = *manifest.signature;
  }
  return update;
}

UpdateDownloadLimits update_download_limits() {
  std::lock_guard lock(g_limits_mu);
  // Returns a copy made under the lock; without an override the defaults of UpdateDownloadLimits
  // apply.
  return g_limits_override.value_or(UpdateDownloadLimits{});
}

void override_update_download_limits(std::optional<UpdateDownloadLimits> limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits_override = limits;
}

std::vector<std::uint8_t> download_update(const PendingAppUpdate& update, const ChunkCallback& on_chunk,
                                          const std::function<void()>& on_finish,
                                          std::function<bool()> stop_requested) {
  // Read once, so an override set during the transfer does not affect it and the messages name the
  // limits that were applied.
  const UpdateDownloadLimits limits = update_download_limits();
  http::ClientOptions options = updater_client_options(update.current_version, std::move(stop_requested));
  options.total_timeout = limits.deadline;
  http::Client client(std::move(options));
  // A steady clock, so setting the system time cannot make the deadline appear passed or still
  // open.
  const auto started = std::chrono::steady_clock::now();
  // Only builds the error; the two size checks below throw it, each with its own explanation.
  const auto too_large = [&](std::string_view how) {
    return AppError::message(fmt::format("The update download is larger than the limit of {} ({}); it was not kept.",
                                         size_text(limits.max_bytes), how));
  };

  std::vector<std::uint8_t> bytes;
  try {
    http::Response res = client.get(update.download_url, {{"Accept", "application/octet-stream"}});
    const int status = res.status();
    if (!is_success(status))
      throw AppError::message(fmt::format("The update download from {} failed with status {}.",
                                          update.download_url, http::status_text(status)));
    const auto total = res.content_length();
    // Refuses an oversized download before reading its body. Without an announced length, the
    // check on each chunk is what enforces the limit.
    if (total && *total > limits.max_bytes) throw too_large(fmt::format("it announces {} bytes", *total));
    // The announced length is only a claim, so at most 64 MiB is reserved ahead; a larger download
    // still fits because the vector grows as data arrives.
    if (total) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*total, 64u << 20)));
    std::array<char, kChunkSize> buffer;
    while (const std::size_t n = res.read(buffer.data(), buffer.size())) {
      // Checked before appending, so the buffer never exceeds the limit: with a limit of 100 bytes
      // and 90 held, a chunk of 20 throws and is not added.
      if (bytes.size() + n > limits.max_bytes) throw too_large("more bytes arrived");
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      // Reports the size of this chunk, not the sum so far; the callback has to add them up.
      on_chunk(n, total);
    }
  } catch (const AppError& e) {
    // curl ends the transfer at the deadline with its own time-out text.
    const bool deadline_passed =
        std::chrono::steady_clock::now() - started >= limits.deadline ||
        e.inner_text().starts_with(fmt::format("Operation timed out after {} milliseconds", limits.deadline.count()));
    // Restricted to network errors, so a size or status error that happens to arrive late keeps
    // its own message.
    if (e.kind() == AppError::Kind::Network && deadline_passed)
      throw AppError::message(
          fmt::format("The update download did not finish within {}; it was not kept.", duration_text(limits.deadline)));
    rethrow_update_error(e);
  }
  // Runs once the transfer is complete but before the signature is checked, so "finished" does not
  // yet mean that the update was accepted.
  on_finish();

  // The signature covers the complete file, so it can only be checked now. The bytes are returned
  // after verify succeeds; on an error they are discarded with this call.
  try {
    const auto key = minisign::PublicKey::from_wrapped(update.public_key);
    const auto signature = minisign::Signature::from_wrapped(update.signature);
    minisign::verify(key, signature, std::span<const std::uint8_t>(bytes));
  } catch (const minisign::Error& e) {
    throw AppError::message(
        fmt::format("The signature of the downloaded update could not be verified: {}", e.what()));
  }
  return bytes;
}

// --- download command ------------------------------------------------------------------------

std::optional<double> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // An unknown or zero total gives no percentage, which also avoids dividing by zero. 50 of 200
  // bytes gives 25.
  if (!total || *total == 0) return std::nullopt;
  const double p = static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0;
  // More bytes than announced still show as 100.
  return std::clamp(p, 0.0, 100.0);
}

void emit_update_progress(const AppHandle& app, std::string_view stage, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total, std::string_view message) {
  // Progress is only information for the page, so a failed event is noted on stderr and the
  // download goes on.
  try {
    models::AppUpdateProgressEvent event;
    event.stage = std::string(stage);
    event.downloaded_bytes = downloaded;
    event.total_bytes = total;
    event.progress_percent = progress_percent(downloaded, total);
    event.message = std::string(message);
    app.emit_event(kUpdateProgressEvent, json::to_compact(event));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not emit %s: %s\n", std::string(kUpdateProgressEvent).c_str(), e.what());
  }
}

bool cancel_app_update_download(const AppHandle& app) { return app.update_registry.cancel_downloads(); }

models::AppUpdateSnapshot download_app_update(const AppHandle& app) {
  auto& registry = app.update_registry;
  // Declared first, so that a cancellation during the check counts too. stop_requested refers to
  // it, so it must outlive each transfer that polls the callback.
  const AppUpdateRegistry::RunningDownload running(registry);
  const std::function<bool()> stop_requested = [&running] { return running.canceled(); };
  // Called between the steps, when no transfer is polling. The feed query in metadata_snapshot
  // takes no stop callback, so a cancellation during it takes effect right after it returns.
  const auto stop_if_canceled = [&] {
    if (stop_requested()) throw AppError::canceled(std::string(kUpdateDownloadCanceled));
  };

  models::AppUpdateSnapshot snapshot = metadata_snapshot(app);
  // "disabled", "failed" and "no-update" are answers for the page and not errors, so the snapshot
  // is returned as it is.
  if (snapshot.status != "update-required" && snapshot.status != "update-available") return snapshot;
  stop_if_canceled();

  // Both are present: without either the check would have been "disabled".
  const std::string base_url = update_base_url().value_or(std::string());
  const std::string key = updater_public_key().value_or(std::string());
  const url::Url endpoint = manifest_endpoint(base_url, snapshot.update_channel);

  UpdaterSettings settings = configured_updater_settings(app);
  // Replaces the built-in key with the one in force, which may be an override, and then the
  // endpoint with one for the snapshot's channel.
  settings.public_key = key;
  settings.endpoints = {endpoint.href()};
  const Updater updater(std::move(settings));

  auto update = updater.check(stop_requested);
  // The feed and the manifest are asked separately and can disagree. When the feed offers a build
  // but the manifest has nothing newer, the command fails instead of returning the offer.
  if (!update) throw AppError::message("No update is available for this build.");
  stop_if_canceled();

  logging::info(kUpdateLogTarget,
                fmt::format("updater download: current_version={} latest_version={} target={} "
                            "asset={} reason={}",
                            snapshot.current_version, snapshot.latest_version.value_or(""),
                            update->target, debug_text(snapshot.selected_asset_name),
                            debug_text(snapshot.selected_asset_reason)));

  // The page sees "started", one "progress" event per chunk, then "finished". The first and last
  // carry 0 bytes and no total, so they have no percentage; a failure after "started" arrives as
  // the command's error, not as an event.
  emit_update_progress(app, "started", 0, std::nullopt, kDownloadingMessage);
  std::uint64_t received = 0;
  auto bytes = download_update(
      *update,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        // Adds up the chunk sizes, because the page is sent the running total.
        received += n;
        emit_update_progress(app, "progress", received, total, kDownloadingMessage);
      },
      [&] { emit_update_progress(app, "finished", 0, std::nullopt, kDownloadedMessage); }, stop_requested);
  // The last point at which a cancellation counts: the verified bytes are then dropped and not
  // stored.
  stop_if_canceled();

  // Keeps the release and asset details of the check and changes only the status and message.
  models::AppUpdateSnapshot reply = snapshot;
  reply.status = "ready-to-restart";
  reply.message = "Restart to finish updating.";

  // Update, bytes and snapshot are handed over in one call because they belong together. If a step
  // after the check throws, the registry still has the check's offer but no download. `update` is
  // moved from here and must not be used afterwards.
  registry.store({std::make_shared<const PendingAppUpdate>(std::move(*update)),
                  std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), reply});
  return reply;
}

}  // namespace kestrova::commands
