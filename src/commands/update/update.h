#pragma once

// The application's self-update: the update feed check, the signed download
// through the updater endpoint, the replacement of the application bundle and
// the relaunch, and the commands that read and clear the cached result.
//
// The commands:
//   check_app_update                asks the update feed; replies AppUpdateSnapshot
//   download_app_update             checks again, downloads and verifies the bundle
//   install_app_update              replaces the bundle and starts the new executable
//   get_cached_app_update_snapshot  the last snapshot, or null
//   clear_cached_app_update         forgets the snapshot and any download
//
// Log records carry the target "app_lib::commands::update".

#include <plist/plist.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/update/registry.h"
#include "lib/app_handle.h"
#include "utils/semver.h"
#include "lib/dispatcher.h"
#include "models/state.h"
#include "utils/archive_bound.h"
#include "utils/json_schema.h"
#include "utils/url.h"

namespace kestrova::commands {

using archive_paths::ExpansionLimit;

inline constexpr std::string_view kUpdateLogTarget = "app_lib::commands::update";
inline constexpr std::string_view kUpdateProgressEvent = "app-update-progress";

// --- configuration ---------------------------------------------------------------------------

// The running build as the update feed is asked about it.
struct UpdateSelection {
  std::string current_version;
  std::string target;  // "macos"
  std::string arch;    // "aarch64"
  std::string bundle_type;
};

// The application's version, "macos", "aarch64" and the bundle type
// (KESTROVA_UPDATE_BUNDLE_TYPE, its build-time value, else "app").
UpdateSelection current_selection(const AppHandle& app);

// "beta" when the saved settings ask for beta updates; "stable" otherwise,
// also when the state cannot be loaded. Read anew on every call.
std::string resolve_channel(const AppHandle& app);

// The built-in update public key without surrounding white space; nothing
// when that leaves it empty.
std::optional<std::string> updater_public_key();

// Puts another key text in place of the built-in one (tests sign their
// bundles with keys of their own); nothing (nullopt) restores the built-in key.
void override_updater_public_key(std::optional<std::string> key_text);

// "{base}/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?channel={channel}"
// parsed as a URL; the placeholders are left for the updater to fill. Throws
// AppError::Message "Could not parse updater endpoint: {}".
url::Url manifest_endpoint(std::string_view base_url, std::string_view channel);

// --- registry --------------------------------------------------------------------------------

// Puts a copy of the snapshot into the registry's snapshot slot.
void store_snapshot(const AppHandle& app, const models::AppUpdateSnapshot& snapshot);
// Forgets the pending update and its bytes (the snapshot stays).
void clear_pending_download(const AppHandle& app);
// A copy of the cached snapshot, if any.
std::optional<models::AppUpdateSnapshot> cached_snapshot(const AppHandle& app);
// Forgets the pending update, its bytes and the snapshot.
void clear_cached_app_update(const AppHandle& app);

// --- update check ----------------------------------------------------------------------------

// The update feed's reply.
struct UpdateMetadataResponse : models::UpdateAsset {
  std::string latest_version;
  std::string minimum_supported_version;
  std::string release_notes;
  std::optional<std::string> published_at;
  std::string release_tag;
  std::string release_url;
  std::string channel;
  std::optional<std::string> status;
  std::optional<std::string> message;
};
const json::RecordSpec& describe(json::Tag<UpdateMetadataResponse>);

inline constexpr std::string_view kNotConfiguredReason =
    "Private in-app updates are not configured for this build yet.";
inline constexpr std::string_view kMissingKeyReason =
    "This build is missing the updater public key, so in-app updates are disabled.";

// The update feed URL "{base}/api/update?currentVersion=..&target=..&arch=..&bundleType=..&channel=..".
// Throws AppError::Message "Could not parse update metadata URL: {}".
std::string metadata_url(std::string_view base_url, const UpdateSelection& selection,
                         std::string_view channel);

// Limit for the response of the update feed and for each read of its body.
inline constexpr std::chrono::milliseconds kUpdateFeedTimeout{20'000};

// GET of the update feed with no headers of the program's own.
UpdateMetadataResponse fetch_metadata(const std::string& base_url, UpdateSelection selection,
                                      const std::string& channel,
                                      std::chrono::milliseconds timeout = kUpdateFeedTimeout);

// The snapshot of a feed reply: status normalised, default message filled in.
models::AppUpdateSnapshot snapshot_from_metadata(const AppHandle& app, UpdateMetadataResponse reply);
models::AppUpdateSnapshot disabled_snapshot(const AppHandle& app, std::string channel,
                                            std::string_view reason);

// The work of check_app_update (and the first step of download_app_update):
// asks the feed, stores the snapshot and gives up any earlier download. A
// failure leaves the registry as it was.
models::AppUpdateSnapshot metadata_snapshot(const AppHandle& app);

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
  // nothing otherwise. Throws AppError.
  std::optional<PendingAppUpdate> check() const;

 private:
  UpdaterSettings settings_;
};

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;

// Downloads the release's archive (Accept: application/octet-stream), calling
// `on_chunk` for every chunk received and `on_finish` once the body is
// complete, then verifies its minisign signature with the update's key.
// Returns the verified bytes; throws AppError (transfer or verification).
std::vector<std::uint8_t> download_update(const PendingAppUpdate& update, const ChunkCallback& on_chunk,
                                          const std::function<void()>& on_finish);

// --- update download -------------------------------------------------------------------------

// Emits "app-update-progress"; never fails.
void emit_update_progress(const AppHandle& app, std::string_view stage, std::uint64_t downloaded,
                          std::optional<std::uint64_t> total, std::string_view message);

// downloaded / total * 100 within [0, 100]; nothing when total is absent or 0.
std::optional<double> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The work of download_app_update.
models::AppUpdateSnapshot download_app_update(const AppHandle& app);

// --- installation ----------------------------------------------------------------------------

// What one application bundle's Info.plist says.
struct MacosBundleInfo {
  std::filesystem::path bundle_path;
  std::optional<std::string> executable;     // CFBundleExecutable
  std::optional<std::string> short_version;  // CFBundleShortVersionString
  std::optional<std::string> build_version;  // CFBundleVersion

  // short_version, else build_version.
  std::optional<std::string> bundle_version() const {
    return short_version ? short_version : build_version;
  }
};

// Reads <bundle>/Contents/Info.plist (XML or binary). Throws
// AppError::Message "Could not read macOS bundle metadata from {}: {}".
MacosBundleInfo read_macos_bundle_info_from_path(const std::filesystem::path& bundle);

// Scans a gzip-compressed tar archive for the first entry
// <...>/<Name>.app/Contents/Info.plist (its bundle root the first component
// ending in ".app") and reads it; bundle_path is relative to the archive.
MacosBundleInfo read_macos_bundle_info_from_archive(std::span<const std::uint8_t> bytes);

// The record of a property-list dictionary; string values only.
MacosBundleInfo bundle_info_from_dictionary(std::filesystem::path bundle_path, plist_t dictionary);

// The installed bundle of an executable: the folder holding it, or two levels
// above that when its path contains "Contents/MacOS". Throws AppError::Message
// when there is no such folder, or when it is not a folder named "*.app".
std::filesystem::path installed_bundle_path(const std::filesystem::path& executable);

// Whether the current user may create, rename and remove entries in a folder.
using FolderWritableCheck = std::function<bool(const std::filesystem::path& folder)>;

// Replaces the bundle at `installed_bundle` with the bundle the archive holds:
// unpacks it into a staging folder beside the installed bundle (no absolute
// or escaping paths or links, no devices), checks the staged Info.plist and
// executable, then swaps by rename; on any failure the installed bundle is
// left as it was. Throws AppError::Message with the installer's text. What
// the archive unpacks to is bound by `limit` (see ExpansionBudget).
void install_update_bundle(std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& installed_bundle,
                           const FolderWritableCheck& folder_writable, const ExpansionLimit& limit = {});

// What install_app_update needs of the operating system; replaceable in tests.
struct UpdateProcessHooks {
  // Starts a program with the arguments (after the program path) without
  // waiting; throws AppError(IoError) when it cannot be started.
  std::function<void(const std::filesystem::path& program, const std::vector<std::string>& args)>
      start_process;
  FolderWritableCheck folder_writable;
};

// posix_spawn with the inherited environment, access(W_OK).
UpdateProcessHooks default_update_process_hooks();
// Replaces the hooks install_app_update uses; returns the previous ones.
UpdateProcessHooks set_update_process_hooks(UpdateProcessHooks hooks);

// Starts <bundle>/Contents/MacOS/<executable> with the arguments the program
// was started with (app.arguments, without the program path) and asks the desktop to exit with code 0. Throws AppError::Message when the
// record has no executable or it cannot be started.
void relaunch_installed_macos_bundle(const AppHandle& app, const MacosBundleInfo& installed);

// The work of install_app_update. Returns only when the desktop's exit
// returned (tests); every failure throws AppError.
void install_app_update(const AppHandle& app);

// --- commands --------------------------------------------------------------------------------

void bind_update_commands(std::vector<CommandSpec>& table);

}  // namespace kestrova::commands
