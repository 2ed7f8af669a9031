#include "lib/commands_table.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "utils/errors.h"

namespace kestrova {

std::any read_object_arg(std::string_view raw_json) {
  namespace od = simdjson::ondemand;
  od::parser parser;
  simdjson::padded_string padded(raw_json);
  od::document doc;
  od::json_type type;
  if (parser.iterate(padded).get(doc) || doc.type().get(type))
    throw ArgReadError{"the value is not valid JSON"};
  if (type != od::json_type::object) throw ArgReadError{"invalid type: expected a map"};
  return std::string(raw_json);
}

CommandHandler unavailable_command(std::string name) {
  return [name](AppHandle&, std::vector<std::any>&) -> std::string {
    throw AppError::message(fmt::format("The command {} is not available in this build yet.", name));
  };
}

void set_handler(std::vector<CommandSpec>& table, std::string_view name, CommandHandler handler) {
  for (auto& spec : table) {
    if (spec.name == name) {
      spec.handler = std::move(handler);
      return;
    }
  }
}

void set_arg_reader(std::vector<CommandSpec>& table, std::string_view name, std::string_view key,
                    std::function<std::any(std::string_view)> reader) {
  for (auto& spec : table) {
    if (spec.name != name) continue;
    for (auto& arg : spec.args) {
      if (arg.key == key) arg.read = reader;
    }
  }
}

}  // namespace kestrova
