#pragma once

#include <string>
#include <vector>

#include "lib/app_handle.h"

namespace kestrova {

// The set-up step's state work: brings launch at login in line with the
// saved `launchOnStartup`. A state that cannot be loaded is skipped silently;
// a failure to switch prints "Could not sync launch-on-startup state: {}"
// to standard error. Never throws.
void sync_launch_at_login_on_start(AppHandle& app);

// Finishes the runs that an earlier process left unfinished when it ended in
// the middle of them (killed, or the machine lost power), from the journals
// they left in the data folder, oldest first: an install is rolled back (or,
// when state.json already records it, only its previous backup removed); an
// uninstall or a reset is completed. Runs at start-up before anything reads
// the state. A journal whose run cannot be finished stays for the next
// start. Returns one line per run that it finished or could not finish, for
// the log. Never throws.
std::vector<std::string> recover_unfinished_runs(const AppHandle& app) noexcept;

// Clears what earlier runs left behind when they were killed in the middle
// of their work: temporary state files and install workspaces of processes
// that have ended, and empty folders of install-backups. Never touches
// anything of a running process, nor a backup that holds files. Never throws.
void remove_leftovers_of_earlier_runs(const AppHandle& app) noexcept;

// Whether a close request of the main window should hide it instead: reads
// the state afresh and answers `minimizeToTray`; false when it cannot be read.
bool close_hides_window(const AppHandle& app);

}  // namespace kestrova
