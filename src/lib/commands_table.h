#pragma once

// How a command family declares its commands: each one in one place, beside
// its code, with everything the dispatcher needs (name, argument keys with
// their typed readers, where it runs, handler).
//
//   std::vector<CommandSpec> open_commands() {
//     return {
//         {"open_external", {string_arg("url")}, Placement::Ui,
//          [](AppHandle& app, CommandArgs& args) {
//            open_external(app, command_arg<std::string>(args, 0));
//            return std::string("null");
//          }},
//     };
//   }
//
// A family's list joins those of its files; the command table
// (build_command_table) joins the families' lists.

#include <any>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"
#include "utils/json_read.h"

namespace kestrova {

// The typed arguments a handler gets, in the order of its command's keys.
using CommandArgs = std::vector<std::any>;

// A page argument read as a string.
ArgSpec string_arg(std::string key);

// A page argument read as the record (or other JSON value) T, with the JSON
// reader's rules and messages.
template <class T>
ArgSpec record_arg(std::string key) {
  return ArgSpec{std::move(key), [](std::string_view raw) -> std::any { return json::read_json<T>(raw); }};
}

// The handler's argument at `index`, as the type its reader gave it.
template <class T>
T& command_arg(CommandArgs& args, std::size_t index) {
  return std::any_cast<T&>(args.at(index));
}

// The lists one after the other. A fault of the program's own wiring throws
// std::logic_error, so that it fails the program's start-up instead of
// leaving a command unanswered: a name declared twice, a command without a
// handler, an argument without a reader.
std::vector<CommandSpec> join_commands(std::initializer_list<std::vector<CommandSpec>> lists);

}  // namespace kestrova
