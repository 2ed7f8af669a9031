#include "lib/commands_table.h"

#include <fmt/format.h>

#include <stdexcept>

#include "commands/detect_obs.h"
#include "commands/github_release.h"
#include "commands/install_cancel.h"
#include "commands/install_plugin.h"
#include "commands/settings.h"
#include "commands/support.h"
#include "commands/update.h"
#include "commands/settings_maintenance.h"
#include "commands/state.h"
#include "utils/errors.h"

namespace kestrova {

CommandHandler unavailable_command(std::string name) {
  return [name](AppHandle&, std::vector<std::any>&) -> std::string {
    throw AppError::message(fmt::format("The command {} is not available in this build yet.", name));
  };
}

namespace {

// The command of the table with this name. A name outside the table is a
// fault of the program's own wiring, found at start-up.
CommandSpec& command_named(std::vector<CommandSpec>& table, std::string_view name) {
  if (CommandSpec* spec = find_command(table, name)) return *spec;
  throw std::logic_error(fmt::format("The command table has no command named \"{}\".", name));
}

}  // namespace

void set_handler(std::vector<CommandSpec>& table, std::string_view name, CommandHandler handler) {
  command_named(table, name).handler = std::move(handler);
}

void set_arg_reader(std::vector<CommandSpec>& table, std::string_view name, std::string_view key,
                    std::function<std::any(std::string_view)> reader) {
  for (auto& arg : command_named(table, name).args) {
    if (arg.key == key) {
      arg.read = std::move(reader);
      return;
    }
  }
  throw std::logic_error(fmt::format("The command \"{}\" takes no argument \"{}\".", name, key));
}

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
