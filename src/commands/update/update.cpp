/*
 * Gathers what the update steps need to know (channel, key, feed address) and binds the page's
 * update commands to their handlers. The key can be replaced at run time under a mutex, while the
 * channel is read from the saved state on each call. The registry functions just pass through to
 * the registry held by the app handle, which does its own locking. Handlers that query or download
 * are placed as tasks; the rest run on the UI side.
 */
#include "commands/update/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <mutex>
#include <utility>

#include "commands/store/store.h"
#include "commands/update/check.h"
#include "commands/update/download.h"
#include "commands/update/install.h"
#include "lib/build_config.h"
#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/json_write.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

namespace kestrova::commands {

// --- configuration ---------------------------------------------------------------------------

UpdateSelection current_selection(const AppHandle& app) {
  return UpdateSelection{app.version, "macos", "aarch64", update_bundle_type()};
}

std::string resolve_channel(const AppHandle& app) {
  // A state that fails to load must not stop an update check, so every exception ends in the
  // stable channel.
  try {
    return load_state(app).settings.beta_updates ? "beta" : "stable";
  } catch (...) {
    return "stable";
  }
}

namespace {
std::mutex g_key_mu;
std::optional<std::string> g_key_override;
}  // namespace

void override_updater_public_key(std::optional<std::string> key_text) {
  std::lock_guard lock(g_key_mu);
  g_key_override = std::move(key_text);
}

std::optional<std::string> updater_public_key() {
  std::string key;
  {
    std::lock_guard lock(g_key_mu);
    // The trimmed text is an owned copy, so the view into the override is not used after the lock
    // is released. A blank override does not fall back to the built-in key: it is trimmed to
    // nothing and the result is nullopt.
    key = trim_white_space(g_key_override ? std::string_view(*g_key_override)
                                          : build::kUpdaterPublicKey);
  }
  if (key.empty()) return std::nullopt;
  return key;
}

url::Url manifest_endpoint(std::string_view base_url, std::string_view channel) {
  // fmt turns each doubled brace into one, so "{{{{target}}}}" comes out as "{{target}}" and just
  // the first and last "{}" are filled in. The text brings its own slash after base_url, which
  // should therefore end without one.
  const std::string text = fmt::format(
      "{}/api/update/{{{{target}}}}/{{{{arch}}}}/{{{{bundle_type}}}}/{{{{current_version}}}}?channel={}",
      base_url, channel);
  auto parsed = url::parse(text);
  if (!parsed) {
    // A second parse against a dummy base tells the two failures apart: text that parses only with
    // a base is relative, as when an empty base_url leaves text that starts with a slash.
    const bool relative = url::parse(text, "http://relative.invalid/").has_value();
    throw AppError::message(fmt::format("Could not parse updater endpoint: {}",
                                        relative ? "relative URL without a base" : "invalid URL"));
  }
  return std::move(*parsed);
}

// --- registry --------------------------------------------------------------------------------

void store_snapshot(const AppHandle& app, const models::AppUpdateSnapshot& snapshot) {
  app.update_registry.store_snapshot(snapshot);
}

void clear_pending_download(const AppHandle& app) { app.update_registry.clear_download(); }

std::optional<models::AppUpdateSnapshot> cached_snapshot(const AppHandle& app) {
  return app.update_registry.snapshot();
}

// This empties the slots but leaves the cancel count alone, so a running download is not stopped
// by it.
void clear_cached_app_update(const AppHandle& app) { app.update_registry.clear(); }

// --- commands --------------------------------------------------------------------------------

std::vector<CommandSpec> update_commands() {
  // Each handler replies with JSON text: objects go through json::to_compact, while true, false
  // and null are written out by hand.
  return {
      // The feed query moves on to the blocking pool.
      {"check_app_update", {}, Placement::Task,
       [](AppHandle& app, CommandArgs&) { return json::to_compact(metadata_snapshot(app)); }},
      {"download_app_update", {}, Placement::Task,
       [](AppHandle& app, CommandArgs&) { return json::to_compact(download_app_update(app)); }},
      {"cancel_app_update_download", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) {
         return std::string(cancel_app_update_download(app) ? "true" : "false");
       }},
      // Replaces the bundle and restarts from the UI thread.
      {"install_app_update", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) {
         // On success the process is on its way out; the page never sees a reply
         // from a running install unless the desktop declined to exit.
         install_app_update(app);
         return std::string("null");
       }},
      {"get_cached_app_update_snapshot", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) {
         // This is a copy, so the JSON is written without holding the snapshot lock.
         auto snapshot = cached_snapshot(app);
         return snapshot ? json::to_compact(*snapshot) : std::string("null");
       }},
      {"clear_cached_app_update", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) {
         clear_cached_app_update(app);
         return std::string("null");
       }},
  };
}

}  // namespace kestrova::commands
