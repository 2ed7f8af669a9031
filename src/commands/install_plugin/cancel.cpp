/*
 * Turns the page's cancel command into a registry lookup and answers with a compact JSON record
 * whose message depends on whether a flag was found.
 */
#include "commands/install_plugin/cancel.h"

#include <any>

#include "lib/commands_table.h"
#include "utils/json_record.h"
#include "utils/json_write.h"

namespace kestrova::commands {

const json::RecordSpec& describe(json::Tag<CancelInstallResponse>) {
  using R = CancelInstallResponse;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const json::RecordSpec spec = json::Fields<R>("CancelInstallResponse")
                                           .required<&R::canceled>("canceled")
                                           .required<&R::message>("message")
                                           .build();
  return spec;
}

CancelInstallResponse cancel_plugin_install(InstallCancellationRegistry& registry,
                                            const std::string& plugin_id) {
  // True says that the flag was set, not that the install has stopped.
  if (registry.cancel(plugin_id)) return {true, kCancelRequestedMessage};
  return {false, kNoActiveInstallMessage};
}

std::vector<CommandSpec> cancel_commands() {
  return {
      {"cancel_plugin_install", {string_arg("pluginId")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         const auto& plugin_id = command_arg<std::string>(args, 0);
         return json::to_compact(cancel_plugin_install(app.install_registry, plugin_id));
       }},
  };
}

}  // namespace kestrova::commands
