// The table of every command: the lists the command families declare beside
// their code, joined. With setup.cpp the only file of the core that sees
// every family; a command is added in its family alone.

#include "lib/all_commands.h"

#include "lib/commands_table.h"

#include "commands/analytics/analytics.h"
#include "commands/detect_obs/detect_obs.h"
#include "commands/install_plugin/cancellation_registry.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/settings/settings.h"
#include "commands/state/state.h"
#include "commands/support/support.h"
#include "commands/update/registry.h"
#include "commands/update/update.h"

namespace kestrova {

std::vector<CommandSpec> build_command_table() {
  return join_commands({
      commands::state_commands(),
      commands::detect_obs_commands(),
      commands::settings_commands(),
      commands::install_plugin_commands(),
      commands::update_commands(),
      commands::support_commands(),
      commands::analytics_commands(),
  });
}

SharedRegistries::SharedRegistries()
    : install_(std::make_unique<InstallCancellationRegistry>()), update_(std::make_unique<AppUpdateRegistry>()) {}

SharedRegistries::~SharedRegistries() = default;

}  // namespace kestrova
