#include "lib/setup.h"

#include <cstdio>
#include <exception>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/settings/settings.h"
#include "commands/store/store.h"
#include "utils/errors.h"

namespace kestrova {

void sync_launch_at_login_on_start(AppHandle& app) {
  models::PersistedState state;
  try {
    state = commands::load_state(app);
  } catch (const std::exception&) {
    return;  // no saved settings to act on: launch at login is left alone
  }
  try {
    commands::sync_autostart_setting(app, state.settings.launch_on_startup);
  } catch (const AppError& e) {
    std::fprintf(stderr, "Could not sync launch-on-startup state: %s\n", e.display().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not sync launch-on-startup state: %s\n", e.what());
  }
}

void remove_leftovers_of_earlier_runs(const AppHandle& app) noexcept {
  commands::remove_stale_state_temporaries(app);
  commands::remove_stale_install_workspaces();
  commands::prune_empty_backup_folders(app);
}

bool close_hides_window(const AppHandle& app) {
  try {
    return commands::load_state(app).settings.minimize_to_tray;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kestrova
