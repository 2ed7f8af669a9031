#pragma once

// The core's part of the dispatcher: the table with every family's handlers
// bound. Only the core sees every family, so only it can build this table;
// lib/dispatcher.h holds what routes any table.
//
//   Dispatcher dispatcher(app, runtime, build_command_table());

#include <vector>

#include "lib/dispatcher.h"

namespace kestrova {

// The table of the page's 25 commands, in the order the page knows them,
// each with the handler of the family that serves it.
std::vector<CommandSpec> build_command_table();

}  // namespace kestrova
