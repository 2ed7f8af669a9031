#pragma once

#include "lib/dispatcher.h"

namespace kestrova {

// Handler of a command whose back end is not part of this build: it rejects
// the call with a plain explanation and does nothing else.
CommandHandler unavailable_command(std::string name);

// Used by the command families to plug their handlers (and, for record
// arguments, their typed readers) into the table by command name. A name
// (or argument key) that the table does not have throws std::logic_error:
// a misspelt binding fails the program's start-up instead of leaving the
// command unanswered.
void set_handler(std::vector<CommandSpec>& table, std::string_view name, CommandHandler handler);
void set_arg_reader(std::vector<CommandSpec>& table, std::string_view name, std::string_view key,
                    std::function<std::any(std::string_view)> reader);

}  // namespace kestrova
