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
//
// This header holds what every part shares (configuration, the registry) and
// the commands; each part is declared beside its source: check.h, download.h,
// install.h and elevation.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/update/registry.h"
#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/state.h"
#include "utils/url.h"

namespace kestrova::commands {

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

// --- commands --------------------------------------------------------------------------------

// The family's commands: "check_app_update", "download_app_update",
// "cancel_app_update_download", "install_app_update",
// "get_cached_app_update_snapshot" and "clear_cached_app_update".
std::vector<CommandSpec> update_commands();

}  // namespace kestrova::commands
