#pragma once

// The settings page's commands: saving the settings, clearing the cache and
// resetting the local state, with the launch-at-login switch they share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/state.h"

namespace kestrova::commands {

// Asks the launch-at-login service to enable (or disable) the agent, every
// time, whatever its present state. Throws AppError::Message "Could not
// enable launch on startup: {e}" / "Could not disable launch on startup: {e}".
void sync_autostart_setting(const AppHandle& app, bool enabled);

// Empties a folder: removes every entry (a folder with everything below it;
// a symbolic link itself, never what it points to) and returns how many
// top-level entries it removed. A folder that does not exist gives 0; the
// folder itself stays. Throws AppError::Io at the first failure; entries
// removed until then stay removed.
std::uint64_t remove_directory_contents(const std::filesystem::path& folder);

// Brings launch at login in line with `launchOnStartup` (a failure stores
// nothing), then stores the settings whole. Returns them as stored.
models::AppSettings save_app_settings(const AppHandle& app, models::AppSettings settings);

// Empties the application cache folder (without creating it).
models::DesktopActionResponse clear_app_cache(const AppHandle& app);

// Switches launch at login off when it was on, writes the default state,
// empties the cache folder and removes the install backups. Files copied into
// OBS Studio's folders are left alone.
models::DesktopActionResponse reset_app_state(const AppHandle& app);

// Completes a reset that a process ending in the middle left unfinished
// (its journal was found at start-up): the default state, the cache emptied,
// the backups removed. Nothing when done, else the text of what failed (the
// caller keeps the journal).
std::optional<std::string> complete_unfinished_reset(const AppHandle& app);

// The family's commands: "save_app_settings", "clear_app_cache" and
// "reset_app_state" (declared here), "uninstall_plugin" (uninstall.cpp) and
// "export_logs" (export_logs.cpp).
std::vector<CommandSpec> settings_commands();

}  // namespace kestrova::commands
