// The table of every command, each bound to the family that serves it: with
// setup.cpp the only file of the core that sees every family.

#include "lib/all_commands.h"

#include "lib/commands_table.h"

#include "commands/detect_obs/detect_obs.h"
#include "commands/install_plugin/cancel.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/install_plugin/source/github_release.h"
#include "commands/settings/export_logs.h"
#include "commands/settings/settings.h"
#include "commands/settings/uninstall.h"
#include "commands/state/state.h"
#include "commands/support/support.h"
#include "commands/update/update.h"

namespace kestrova {

std::vector<CommandSpec> build_command_table() {
  const ArgSpec path{"path", read_string_arg};
  const ArgSpec url{"url", read_string_arg};
  const ArgSpec plugin_id{"pluginId", read_string_arg};
  const ArgSpec settings{"settings", read_object_arg};
  const ArgSpec request{"request", read_object_arg};

  auto ui = [](std::string name, std::vector<ArgSpec> args) {
    return CommandSpec{name, std::move(args), Placement::Ui, unavailable_command(name)};
  };
  auto task = [](std::string name, std::vector<ArgSpec> args) {
    return CommandSpec{name, std::move(args), Placement::Task, unavailable_command(name)};
  };

  std::vector<CommandSpec> table = {
      ui("bootstrap", {}),
      ui("detect_obs", {}),
      ui("choose_obs_directory", {}),
      ui("save_obs_path", {path}),
      ui("validate_obs_path_command", {path}),
      ui("save_app_settings", {settings}),
      ui("clear_app_cache", {}),
      ui("export_logs", {}),
      ui("reset_app_state", {}),
      ui("uninstall_plugin", {plugin_id}),
      ui("adopt_installation", {plugin_id}),
      task("install_plugin", {request}),
      ui("cancel_plugin_install", {plugin_id}),
      task("get_github_release_info", {plugin_id}),
      ui("open_external", {url}),
      ui("open_local_path", {path}),
      ui("reveal_path", {path}),
      task("check_app_update", {}),
      task("download_app_update", {}),
      ui("cancel_app_update_download", {}),
      ui("install_app_update", {}),
      ui("get_cached_app_update_snapshot", {}),
      ui("clear_cached_app_update", {}),
      task("submit_support_request", {request}),
      task("capture_analytics_event", {request}),
  };
  commands::bind_settings_commands(table);
  commands::bind_detect_obs_commands(table);
  commands::bind_uninstall_and_export_commands(table);
  commands::bind_release_commands(table);
  commands::bind_state_commands(table);
  commands::bind_support_commands(table);
  commands::bind_update_commands(table);
  commands::bind_cancel_commands(table);
  commands::bind_install_commands(table);
  return table;
}

}  // namespace kestrova
