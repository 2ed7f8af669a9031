#pragma once

// The page's request to stop a running install. It only sets the plugin's
// cancel flag; the install notices it at its next check point.
//
//   auto reply = commands::cancel_plugin_install(app.install_registry, "obs-shaderfilter");
//   reply.canceled   // true when an install of that plugin was running

#include <string>
#include <vector>

#include "commands/install_plugin/cancellation_registry.h"
#include "lib/dispatcher.h"
#include "utils/json_schema.h"

namespace kestrova::commands {

struct CancelInstallResponse {
  bool canceled = false;
  std::string message;
};

const json::RecordSpec& describe(json::Tag<CancelInstallResponse>);

inline constexpr const char* kCancelRequestedMessage =
    "Cancellation requested. Kestrova will stop this install safely.";
inline constexpr const char* kNoActiveInstallMessage = "No active install was found for that plugin.";

// Sets the flag of the plugin's running install. Never fails.
CancelInstallResponse cancel_plugin_install(InstallCancellationRegistry& registry,
                                            const std::string& plugin_id);

// "cancel_plugin_install" (argument `pluginId`), for the family's list; the
// registry is the application handle's. Without a registry no install can be
// running.
std::vector<CommandSpec> cancel_commands();

}  // namespace kestrova::commands
