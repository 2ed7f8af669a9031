#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"

namespace kestrova {

class TaskRuntime;

// One reply per request: ok with a JSON text, or a rejection with an error
// text. May be called from any thread.
using ReplyFn = std::function<void(bool ok, std::string text)>;

enum class Placement { Ui, Task };

// Raised by an argument reader; its text is the JSON reader's message.
struct ArgReadError {
  std::string message;
};

// How one page argument is taken out of the argument object: the reader gets
// the raw JSON text of the value and returns the typed value.
struct ArgSpec {
  std::string key;
  std::function<std::any(std::string_view raw_json)> read;
};

using CommandHandler = std::function<std::string(AppHandle& app, std::vector<std::any>& args)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  Placement placement;
  CommandHandler handler;
};

// Readers for the plain argument types.
std::any read_string_arg(std::string_view raw_json);

// The command of the table with this name, or null.
CommandSpec* find_command(std::vector<CommandSpec>& table, std::string_view name);
const CommandSpec* find_command(const std::vector<CommandSpec>& table, std::string_view name);

// Routes command requests of the page. Holds no state besides the table
// (the program's: build_command_table() of lib/all_commands.h).
class Dispatcher {
 public:
  Dispatcher(AppHandle& app, TaskRuntime& runtime, std::vector<CommandSpec> table);

  // Takes the request when its name is in the table (whatever the outcome)
  // and answers exactly once through `reply`; declines any other name
  // without replying.
  bool dispatch(std::string_view name, std::string args_json, ReplyFn reply);

  const std::vector<CommandSpec>& table() const { return table_; }

 private:
  void run(const CommandSpec& spec, const std::string& args_json, const ReplyFn& reply);

  AppHandle& app_;
  TaskRuntime& runtime_;
  std::vector<CommandSpec> table_;
};

// "Command {name} not found": the shell's own text for a declined name.
std::string command_not_found_text(std::string_view name);

}  // namespace kestrova
