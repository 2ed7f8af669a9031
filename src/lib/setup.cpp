#include "lib/setup.h"

namespace kestrova {

// The state store is not part of this build yet: there are no saved settings
// to act on, so launch at login is left alone and a close goes ahead.
void sync_launch_at_login_on_start(AppHandle&) {}

bool close_hides_window(const AppHandle&) { return false; }

}  // namespace kestrova
