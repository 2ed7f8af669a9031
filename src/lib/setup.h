#pragma once

#include "lib/app_handle.h"

namespace kestrova {

// The set-up step's state work: brings launch at login in line with the
// saved `launchOnStartup`. A state that cannot be loaded is skipped silently;
// a failure to switch prints "Could not sync launch-on-startup state: {}"
// to standard error. Never throws.
void sync_launch_at_login_on_start(AppHandle& app);

// Whether a close request of the main window should hide it instead: reads
// the state afresh and answers `minimizeToTray`; false when it cannot be read.
bool close_hides_window(const AppHandle& app);

}  // namespace kestrova
