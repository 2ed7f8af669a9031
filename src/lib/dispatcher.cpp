#include "lib/dispatcher.h"

#include <simdjson.h>

#include <fmt/format.h>

#include <map>

#include "lib/task_runtime.h"
#include "utils/errors.h"

namespace kestrova {

namespace od = simdjson::ondemand;

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

namespace {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

// Raw text of every top-level member of the argument object. A text that is
// not an object carries no arguments.
std::map<std::string, std::string, std::less<>> split_arguments(const std::string& json) {
  std::map<std::string, std::string, std::less<>> out;
  od::parser parser;
  simdjson::padded_string padded(json);
  od::document doc;
  if (parser.iterate(padded).get(doc)) return out;
  od::object obj;
  if (doc.get_object().get(obj)) return out;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return out;
    od::value value = field.value();
    od::json_type type;
    if (value.type().get(type)) return out;
    std::string_view raw;
    simdjson::error_code err;
    if (type == od::json_type::object) {
      od::object o;
      err = value.get_object().get(o);
      if (!err) err = o.raw_json().get(raw);
    } else if (type == od::json_type::array) {
      od::array a;
      err = value.get_array().get(a);
      if (!err) err = a.raw_json().get(raw);
    } else {
      raw = value.raw_json_token();
      err = simdjson::SUCCESS;
    }
    if (err) return out;
    // The first of two equal keys is taken.
    out.try_emplace(std::string(key), std::string(raw));
  }
  return out;
}

// A handler's reply as plain values: its result, or the text of its failure.
struct HandlerOutcome {
  bool ok = false;
  std::string text;
};

// Runs the handler and turns what it throws into the reply's text on the
// calling thread, so that no exception object outlives the call. Anything
// other than an `AppError` or a standard exception goes on to the caller.
HandlerOutcome run_handler(const CommandHandler& handler, AppHandle& app,
                           std::vector<std::any>& args) {
  try {
    return {true, handler(app, args)};
  } catch (const AppError& e) {
    return {false, e.display()};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

template <class Table>
auto find_by_name(Table& table, std::string_view name) -> decltype(&table.front()) {
  for (auto& spec : table) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// One argument's raw JSON text, parsed; `type` is the type of its value.
struct ParsedArg {
  explicit ParsedArg(std::string_view raw_json) : padded(raw_json) {
    if (parser.iterate(padded).get(doc) || doc.type().get(type))
      throw ArgReadError{"the value is not valid JSON"};
  }
  od::parser parser;
  simdjson::padded_string padded;
  od::document doc;
  od::json_type type{};
};

}  // namespace

std::any read_string_arg(std::string_view raw_json) {
  ParsedArg arg(raw_json);
  std::string what;
  switch (arg.type) {
    case od::json_type::string: {
      std::string_view s;
      if (arg.doc.get_string().get(s)) throw ArgReadError{"the string is not valid JSON"};
      return std::string(s);
    }
    case od::json_type::object: what = "map"; break;
    case od::json_type::array: what = "sequence"; break;
    case od::json_type::null: what = "null"; break;
    case od::json_type::boolean: what = fmt::format("boolean `{}`", raw_json); break;
    case od::json_type::number: {
      od::number_type nt;
      bool is_float = !arg.doc.get_number_type().get(nt) && nt == od::number_type::floating_point_number;
      what = fmt::format("{} `{}`", is_float ? "floating point" : "integer", raw_json);
      break;
    }
  }
  throw ArgReadError{fmt::format("invalid type: {}, expected a string", what)};
}

CommandSpec* find_command(std::vector<CommandSpec>& table, std::string_view name) {
  return find_by_name(table, name);
}

const CommandSpec* find_command(const std::vector<CommandSpec>& table, std::string_view name) {
  return find_by_name(table, name);
}

Dispatcher::Dispatcher(AppHandle& app, TaskRuntime& runtime, std::vector<CommandSpec> table)
    : app_(app), runtime_(runtime), table_(std::move(table)) {}

bool Dispatcher::dispatch(std::string_view name, std::string args_json, ReplyFn reply) {
  const CommandSpec* spec = find_command(table_, name);
  if (!spec) return false;
  if (spec->placement == Placement::Ui) {
    run(*spec, args_json, reply);
  } else {
    runtime_.spawn([this, spec, args = std::move(args_json), reply = std::move(reply)] {
      run(*spec, args, reply);
    });
  }
  return true;
}

void Dispatcher::run(const CommandSpec& spec, const std::string& args_json, const ReplyFn& reply) {
  std::vector<std::any> args;
  if (!spec.args.empty()) {
    auto members = split_arguments(args_json);
    args.reserve(spec.args.size());
    for (const auto& arg : spec.args) {
      auto it = members.find(arg.key);
      if (it == members.end()) {
        reply(false, missing_key_text(spec.name, arg.key));
        return;
      }
      try {
        args.push_back(arg.read(it->second));
      } catch (const ArgReadError& e) {
        reply(false, invalid_args_text(spec.name, arg.key, e.message));
        return;
      } catch (const AppError& e) {
        reply(false, invalid_args_text(spec.name, arg.key, e.inner_text()));
        return;
      }
    }
  }

  if (spec.placement == Placement::Ui) {
    auto outcome = run_handler(spec.handler, app_, args);
    reply(outcome.ok, std::move(outcome.text));
    return;
  }

  // A task: the handler's work moves on to the blocking pool, where its
  // result or failure becomes the reply's text; the reply is sent from a
  // worker when it is done.
  auto outcome = std::make_shared<HandlerOutcome>();
  runtime_.spawn_blocking(
      [this, handler = spec.handler, args = std::move(args), outcome]() mutable {
        *outcome = run_handler(handler, app_, args);
      },
      [reply, outcome](bool completed) {
        if (!completed) {
          reply(false, "The command's background work failed.");
          return;
        }
        reply(outcome->ok, std::move(outcome->text));
      });
}

}  // namespace kestrova
