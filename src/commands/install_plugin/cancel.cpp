#include "commands/install_plugin/cancel.h"

#include <any>

#include "lib/commands_table.h"
#include "utils/json_record.h"
#include "utils/json_write.h"

namespace kestrova::commands {

const json::RecordSpec& describe(json::Tag<CancelInstallResponse>) {
  using R = CancelInstallResponse;
  static const json::RecordSpec spec = json::Fields<R>("CancelInstallResponse")
                                           .required<&R::canceled>("canceled")
                                           .required<&R::message>("message")
                                           .build();
  return spec;
}

CancelInstallResponse cancel_plugin_install(InstallCancellationRegistry& registry,
                                            const std::string& plugin_id) {
  if (registry.cancel(plugin_id)) return {true, kCancelRequestedMessage};
  return {false, kNoActiveInstallMessage};
}

void bind_cancel_commands(std::vector<CommandSpec>& table) {
  set_handler(table, "cancel_plugin_install", [](AppHandle& app, std::vector<std::any>& args) {
    const auto& plugin_id = std::any_cast<const std::string&>(args.at(0));
    return json::to_compact(cancel_plugin_install(app.install_registry, plugin_id));
  });
}

}  // namespace kestrova::commands
