#include "lib/commands_table.h"

#include <fmt/format.h>

#include <stdexcept>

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

}  // namespace kestrova
