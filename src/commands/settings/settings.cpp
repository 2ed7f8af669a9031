/*
 * Applies the user's settings, empties the application cache and puts the local state back to its
 * defaults, and registers these actions as commands together with the uninstall and export ones.
 * State changes go through update_state, whose callback edits the state and returns true to have
 * it stored. Launch at login is switched before the state that records it changes, so a refusal by
 * the service ends the action first. A reset runs the same steps whether a user asks for it or a
 * start-up completes an interrupted one; the two differ in the journal, the login switch and how
 * errors are reported.
 */
#include "commands/settings/settings.h"

#include <fmt/format.h>

#include <any>
#include <exception>
#include <string>
#include <system_error>

#include "commands/settings/export_logs.h"
#include "commands/settings/uninstall.h"
#include "commands/store/store.h"
#include "lib/commands_table.h"
#include "lib/launch_agent.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_read.h"
#include "utils/json_write.h"
#include "utils/run_journal.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResetMessage =
    "App settings and tracked install history were reset. Existing OBS files were left "
    "untouched.";

// The cache folder as the shell names it; the shell's own text when it cannot.
const fs::path& app_cache_folder(const AppHandle& app) {
  if (app.folders.cache.empty())
    throw AppError::message("the application cache folder is unknown");
  return app.folders.cache;
}

std::string cleared_message(std::uint64_t n) {
  if (n == 0) return "The app cache was already empty.";
  return fmt::format("Cleared {} cached item{}.", n, n == 1 ? "" : "s");
}

}  // namespace

void sync_autostart_setting(const AppHandle& app, bool enabled) {
  const char* what = enabled ? "enable" : "disable";
  auto fail = [&](std::string_view text) {
    return AppError::message(fmt::format("Could not {} launch on startup: {}", what, text));
  };
  // A missing service is an error for disabling too, so a reset with launch on startup set stops
  // here before the state is replaced.
  if (!app.launch_at_login) throw fail("the launch-at-login service is not available");
  try {
    if (enabled) {
      app.launch_at_login->enable();
    } else {
      app.launch_at_login->disable();
    }
  } catch (const AppError& e) {
    // The inner text leaves out the error kind's display prefix, which would otherwise sit in the
    // middle of the sentence built by fail.
    throw fail(e.inner_text());
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
}

std::uint64_t remove_directory_contents(const fs::path& folder) { return fs_safety::remove_contents(folder); }

models::AppSettings save_app_settings(const AppHandle& app, models::AppSettings settings) {
  sync_autostart_setting(app, settings.launch_on_startup);
  update_state(app, [&](models::PersistedState& state) {
    // Copied rather than moved, because the same object is returned to the caller below.
    state.settings = settings;
    return true;
  });
  return settings;
}

models::DesktopActionResponse clear_app_cache(const AppHandle& app) {
  const fs::path& cache = app_cache_folder(app);
  // Only the parent is created; a cache folder that does not exist counts as 0 removed and gives
  // the "already empty" message.
  if (cache.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    if (ec) throw AppError::message(AppError::io_at(ec, "Could not create the folder", cache.parent_path()).inner_text());
  }
  const std::uint64_t n = remove_directory_contents(cache);
  return {cleared_message(n), cache.string(), n};
}

namespace {

// The default state, the cache emptied, the backups removed. Gives the
// number of cache entries removed.
std::uint64_t reset_state_cache_and_backups(const AppHandle& app, bool switch_launch_at_login) {
  update_state(app, [&](models::PersistedState& state) {
    // Reads the old setting, so it has to come before the assignment below, which overwrites it.
    if (switch_launch_at_login && state.settings.launch_on_startup) sync_autostart_setting(app, false);
    state = models::PersistedState{};
    return true;
  });

  const fs::path& cache = app_cache_folder(app);
  const std::uint64_t n = remove_directory_contents(cache);

  // With an empty data folder the joined path would be the relative "install-backups", resolved
  // against the process's working folder.
  if (!app.folders.data.empty()) {
    // A link named install-backups is removed itself, never followed.
    fs_safety::remove_tree(app.folders.data / "install-backups");
  }
  return n;
}

}  // namespace

models::DesktopActionResponse reset_app_state(const AppHandle& app) {
  // A start-up that finds this journal completes the reset.
  journal::ScopedJournal run_journal;
  // Begun ahead of the first change, so that an interruption at any later step can be found;
  // without a data folder the reset runs unjournaled.
  if (!app.folders.data.empty()) run_journal.begin(app.folders.data, "reset", "state");
  const std::uint64_t n = reset_state_cache_and_backups(app, true);
  // The count covers cache entries alone: 3 entries and a removed backup folder give 3.
  return {kResetMessage, app_cache_folder(app).string(), n};
}

std::optional<std::string> complete_unfinished_reset(const AppHandle& app) {
  // Launch at login follows the reset state at this start anyway.
  try {
    // Repeating steps that were already done is fine: the defaults are stored again and an emptied
    // cache adds 0.
    reset_state_cache_and_backups(app, false);
  } catch (const AppError& e) {
    return e.display();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::vector<CommandSpec> settings_commands() {
  return join_commands({
      {
          {"save_app_settings", {record_arg<models::AppSettings>("settings")}, Placement::Ui,
           [](AppHandle& app, CommandArgs& args) {
             // Index 0 is the position of "settings" in the argument list above; the two must
             // change together.
             auto settings = std::move(command_arg<models::AppSettings>(args, 0));
             return json::to_compact(save_app_settings(app, std::move(settings)));
           }},
          {"clear_app_cache", {}, Placement::Ui,
           [](AppHandle& app, CommandArgs&) { return json::to_compact(clear_app_cache(app)); }},
          {"reset_app_state", {}, Placement::Ui,
           [](AppHandle& app, CommandArgs&) { return json::to_compact(reset_app_state(app)); }},
      },
      uninstall_commands(),
      export_logs_commands(),
  });
}

}  // namespace kestrova::commands
