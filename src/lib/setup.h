#pragma once

#include "lib/app_handle.h"

namespace kestrova {

// The set-up step's state work: brings launch at login in line with the
// saved `launchOnStartup`. A state that cannot be loaded is skipped silently;
// a failure to switch prints "Could not sync launch-on-startup state: {}"
// to standard error. Never throws.
void sync_launch_at_login_on_start(AppHandle& app);

// Clears what earlier runs left behind when they were killed in the middle
// of their work: temporary state files and install workspaces of processes
// that have ended, and empty folders of install-backups. Never touches
// anything of a running process, nor a backup that holds files. Never throws.
void remove_leftovers_of_earlier_runs(const AppHandle& app) noexcept;

// Whether a close request of the main window should hide it instead: reads
// the state afresh and answers `minimizeToTray`; false when it cannot be read.
bool close_hides_window(const AppHandle& app);

}  // namespace kestrova
