#pragma once

// The updater (release manifest at the updater endpoint, signed download) and
// the download command built on it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/update/registry.h"
#include "lib/app_handle.h"
#include "models/state.h"

namespace kestrova::commands {

// --- updater (release manifest, signed download) ---------------------------------------------

struct UpdaterSettings {
  std::string public_key;              // wrapped minisign public key
  std::vector<std::string> endpoints;  // URL templates with {{target}} {{arch}} {{bundle_type}} {{current_version}}
  std::string current_version;
  std::string target = "macos";
  std::string arch = "aarch64";
  std::string bundle_type = "app";
};

// The updater's settings from the application configuration: the built-in
// key and endpoint, the application's version and the bundle type.
UpdaterSettings configured_updater_settings(const AppHandle& app);

// Reads the release manifest at the (single) endpoint.
//
// The manifest is {"version", "notes", "pub_date", "platforms": {key: {"url",
// "signature"}}} or carries "url" and "signature" directly. The platform keys
// tried are "{target}-{arch}-{bundle_type}", then "{target}-{arch}". A reply
// of 204 No Content means no newer release.
class Updater {
 public:
  // Checks the settings (one http or https endpoint, a readable public key).
  // Throws AppError::Message with the updater's text.
  explicit Updater(UpdaterSettings settings);

  const UpdaterSettings& settings() const { return settings_; }

  // The endpoint with its placeholders filled in.
  std::string endpoint_url() const;

  // The release when the manifest names a version newer than the running one;
  // nothing otherwise. Throws AppError (AppError::canceled once
  // `stop_requested` answers true).
  std::optional<PendingAppUpdate> check(std::function<bool()> stop_requested = {}) const;

 private:
  UpdaterSettings settings_;
};

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;

// Bounds of the update download: the archive is held in memory whole, so its
// size has a ceiling, and the whole transfer a deadline.
struct UpdateDownloadLimits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  std::chrono::milliseconds deadline{30 * 60 * 1000};
};
UpdateDownloadLimits update_download_limits();
// Other limits in place of the built-in ones (tests); nothing restores them.
void override_update_download_limits(std::optional<UpdateDownloadLimits> limits);

inline constexpr std::string_view kUpdateDownloadCanceled = "The update download was canceled.";

// Downloads the release's archive (Accept: application/octet-stream), calling
// `on_chunk` for every chunk received and `on_finish` once the body is
// complete, then verifies its minisign signature with the update's key.
// Returns the verified bytes; throws AppError (transfer or verification). A
// body announced or grown larger than the size limit is refused before it is
// read further, and one that takes longer than the deadline is given up;
// once `stop_requested` answers true the transfer stops within a second
// with AppError::canceled kUpdateDownloadCanceled. Nothing of a failed or
// stopped download is kept.
std::vector<std::uint8_t> download_update(const PendingAppUpdate& update, const ChunkCallback& on_chunk,
                                          const std::function<void()>& on_finish,
                                          std::function<bool()> stop_requested = {});

// --- update download -------------------------------------------------------------------------

// Emits "app-update-progress"; never fails.
void emit_update_progress(const AppHandle& app, std::string_view stage, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total, std::string_view message);

// downloaded / total * 100 within [0, 100]; nothing when total is absent or 0.
std::optional<double> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The work of download_app_update. A cancel (below) while it runs rejects it
// with kUpdateDownloadCanceled and leaves nothing pending.
models::AppUpdateSnapshot download_app_update(const AppHandle& app);

// Asks every update download that is running to stop; false when none runs.
bool cancel_app_update_download(const AppHandle& app);

}  // namespace kestrova::commands
