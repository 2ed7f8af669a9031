/*
 * Joins the command lists into one table in the order given, copying each command only after its
 * name, handler and argument readers have passed the checks.
 */
#include "lib/commands_table.h"

#include <fmt/format.h>

#include <stdexcept>

namespace kestrova {

ArgSpec string_arg(std::string key) { return ArgSpec{std::move(key), read_string_arg}; }

std::vector<CommandSpec> join_commands(std::initializer_list<std::vector<CommandSpec>> lists) {
  std::vector<CommandSpec> joined;
  for (const auto& list : lists) {
    for (const auto& spec : list) {
      // Searching what is joined so far also catches a repeat within one list; find_command would
      // only ever return the first of the two.
      if (find_command(joined, spec.name)) {
        throw std::logic_error(fmt::format("The command \"{}\" is declared twice.", spec.name));
      }
      if (!spec.handler) throw std::logic_error(fmt::format("The command \"{}\" has no handler.", spec.name));
      for (const auto& a : spec.args) {
        if (!a.read) {
          throw std::logic_error(
              fmt::format("The argument \"{}\" of the command \"{}\" has no reader.", a.key, spec.name));
        }
      }
      joined.push_back(spec);
    }
  }
  return joined;
}

}  // namespace kestrova
