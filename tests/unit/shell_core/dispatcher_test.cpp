/*
 * Exercises the command table, the joining of command lists and the dispatcher, from a request's
 * name and JSON arguments to its reply. Tests build a Dispatcher over the real table or a small
 * made-up one, and most send requests through call(), which turns the reply callback into a value
 * to wait for. The fixture owns the app and a task runtime that outlive the dispatcher local to a
 * test. Tests that start tasks therefore wait for the runtime to go idle before that dispatcher is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "lib/dispatcher.h"
#include "lib/task_runtime.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova {
namespace {

// What the reply callback was given: with ok false, text is the error's message instead of the
// handler's result.
struct Reply {
  bool ok = false;
  std::string text;
};

// Dispatches and waits for the one reply.
std::optional<Reply> call(Dispatcher& d, std::string_view name, std::string args) {
  // The callback shares ownership of the promise and the counter, because it may still be called
  // after a timeout has made this function return.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  bool taken = d.dispatch(name, std::move(args), [promise, count](bool ok, std::string text) {
    // fetch_add returns the old count, so the first reply sees 0 and sets the promise. A second
    // one sees 1 and is reported here, where another set_value would throw std::future_error.
    if (count->fetch_add(1) == 0) promise->set_value(Reply{ok, std::move(text)});
    else ADD_FAILURE() << "a second reply for one request";
  });
  // An empty optional means the name was declined, which callers must be able to tell from a reply
  // that failed.
  if (!taken) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // ADD_FAILURE doesn't end the test, so a made-up failed reply is returned and the caller can
    // go on to its own checks.
    ADD_FAILURE() << "no reply";
    return Reply{false, "<timeout>"};
  }
  return future.get();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Declared before the runtime and so destroyed after it: members go in reverse order.
  testing::TestApp t;
  TaskRuntime runtime{2};
};

TEST_F(DispatcherTest, TableHoldsTheTwentyFiveCommandsWithTheirPlacement) {
  const std::set<std::string> tasks = {"install_plugin",      "get_github_release_info",
                                       "check_app_update",    "download_app_update",
                                       "submit_support_request", "capture_analytics_event"};
  auto table = build_command_table();
  ASSERT_EQ(table.size(), 25u);
  std::set<std::string> names;
  for (const auto& c : table) {
    names.insert(c.name);
    // The equality checks both directions: a listed command placed elsewhere fails, and so does an
    // unlisted one placed as a task.
    EXPECT_EQ(c.placement == Placement::Task, tasks.count(c.name) == 1) << c.name;
  }
  // The set drops repeats, so 25 entries with one name used twice would give 24 here although the
  // size check above passed.
  EXPECT_EQ(names.size(), 25u);
}

// The argument keys of every command, in the order its handler takes them:
// the families declare them, the page sends them.
TEST_F(DispatcherTest, EveryCommandTakesThePagesKeys) {
  const std::map<std::string, std::vector<std::string>> keys = {
      {"bootstrap", {}},
      {"detect_obs", {}},
      {"choose_obs_directory", {}},
      {"save_obs_path", {"path"}},
      {"validate_obs_path_command", {"path"}},
      {"save_app_settings", {"settings"}},
      {"clear_app_cache", {}},
      {"export_logs", {}},
      {"reset_app_state", {}},
      {"uninstall_plugin", {"pluginId"}},
      {"adopt_installation", {"pluginId"}},
      {"install_plugin", {"request"}},
      {"cancel_plugin_install", {"pluginId"}},
      {"get_github_release_info", {"pluginId"}},
      {"open_external", {"url"}},
      {"open_local_path", {"path"}},
      {"reveal_path", {"path"}},
      {"check_app_update", {}},
      {"download_app_update", {}},
      {"cancel_app_update_download", {}},
      {"install_app_update", {}},
      {"get_cached_app_update_snapshot", {}},
      {"clear_cached_app_update", {}},
      {"submit_support_request", {"request"}},
      {"capture_analytics_event", {"request"}},
  };
  std::map<std::string, std::vector<std::string>> declared;
  for (const auto& c : build_command_table()) {
    // operator[] creates the entry even when the command has no arguments, so "bootstrap" is
    // present with an empty list and matches the expected map.
    auto& list = declared[c.name];
    for (const auto& a : c.args) list.push_back(a.key);
  }
  // The maps are sorted by name, so the order of the table plays no part, while the vectors inside
  // compare in order and pin the order of each command's arguments.
  EXPECT_EQ(declared, keys);
}

// Arguments each command of the table can be called with: the least that
// gets past the argument readers to the handler.
const std::map<std::string, std::string>& minimal_args() {
  // One static map, returned by reference: call_every_command compares an iterator from one call
  // with end() from another, which is valid only within the same container.
  static const std::map<std::string, std::string> args = {
      {"save_obs_path", R"({"path":"/x"})"},
      {"validate_obs_path_command", R"({"path":"/x"})"},
      {"save_app_settings", R"({"settings":{}})"},
      {"uninstall_plugin", R"({"pluginId":"p"})"},
      {"adopt_installation", R"({"pluginId":"p"})"},
      {"install_plugin", R"({"request":{"pluginId":"p"}})"},
      {"cancel_plugin_install", R"({"pluginId":"p"})"},
      {"get_github_release_info", R"({"pluginId":"p"})"},
      {"open_external", R"({"url":"https://example.invalid/"})"},
      {"open_local_path", R"({"path":"/nonexistent"})"},
      {"reveal_path", R"({"path":"/nonexistent"})"},
      {"submit_support_request",
       R"({"request":{"kind":"bug","email":"a@b.invalid","message":"m","appVersion":"1.1.5","installId":"i","platform":"macos"}})"},
      // An event without a project key is dropped before anything is sent.
      {"capture_analytics_event",
       R"({"request":{"apiKey":"","apiHost":"","eventName":"app_open","distinctId":"d"}})"},
  };
  return args;
}

// The reply of every command of the dispatcher's table, called with its
// minimal arguments; a test failure for a command the dispatcher declines.
std::vector<std::pair<std::string, Reply>> call_every_command(Dispatcher& d, TaskRuntime& runtime) {
  std::vector<std::pair<std::string, Reply>> replies;
  for (const auto& spec : d.table()) {
    auto it = minimal_args().find(spec.name);
    // A command without an entry in minimal_args() takes no arguments and is sent an empty object.
    auto reply = call(d, spec.name, it == minimal_args().end() ? "{}" : it->second);
    // EXPECT is needed because gtest's ASSERT macros can't be used in a function that returns a
    // value. A declined command is left out of the list, so the list comes out shorter than the
    // table.
    EXPECT_TRUE(reply.has_value()) << spec.name;
    if (reply) replies.emplace_back(spec.name, std::move(*reply));
  }
  // A reply shows that the callback ran, not that the task behind it has ended, so the tasks are
  // waited for before the caller drops its dispatcher.
  runtime.wait_idle();
  return replies;
}

// Every name of the table is taken and answered exactly once, whatever the
// handler does; arguments are read before the handler runs.
TEST_F(DispatcherTest, EveryNameRoutesAndAnswersOnce) {
  Dispatcher d(t.app, runtime, build_command_table());
  const auto replies = call_every_command(d, runtime);
  ASSERT_EQ(replies.size(), d.table().size());
  for (const auto& [name, reply] : replies) {
    // Whatever the command says, it must not be an argument error.
    EXPECT_EQ(reply.text.find("missing required key"), std::string::npos) << name;
    // The ok flag isn't checked: a handler may well fail on arguments such as "/nonexistent", and
    // only the wording of an argument error counts against it.
    EXPECT_EQ(reply.text.find("invalid args"), std::string::npos) << name;
  }
}

// The table the program runs with has every command family bound: no
// command is left answering with the placeholder of a missing back end.
TEST_F(DispatcherTest, EveryCommandOfTheBuiltTableRunsItsOwnHandler) {
  Dispatcher d(t.app, runtime, build_command_table());
  const auto replies = call_every_command(d, runtime);
  ASSERT_EQ(replies.size(), 25u);
  for (const auto& [name, reply] : replies) {
    EXPECT_EQ(reply.text.find("is not available in this build"), std::string::npos) << name << ": " << reply.text;
  }
}

// Joining the families' lists finds a fault of the program's wiring: it
// throws, naming the command (and argument) at fault.
TEST_F(DispatcherTest, JoiningCommandListsRejectsWiringFaults) {
  // The list is joined behind the built table, and text is the whole message expected from the
  // exception.
  struct Case {
    std::vector<CommandSpec> list;
    std::string text;
  };
  // A handler that is set, so that each case below carries a single fault: a repeated name, an
  // empty handler or an empty argument reader.
  const CommandHandler handler = [](AppHandle&, std::vector<std::any>&) { return std::string("null"); };
  const std::vector<Case> cases = {
      {{CommandSpec{"install_plugin", {}, Placement::Ui, handler}},
       "The command \"install_plugin\" is declared twice."},
      {{CommandSpec{"launch_rocket", {}, Placement::Ui, nullptr}},
       "The command \"launch_rocket\" has no handler."},
      {{CommandSpec{"launch_rocket", {ArgSpec{"request", nullptr}}, Placement::Task, handler}},
       "The argument \"request\" of the command \"launch_rocket\" has no reader."},
  };
  for (const auto& c : cases) {
    try {
      // The result is ignored and no Dispatcher is built, so the error has to come from the
      // joining itself.
      join_commands({build_command_table(), c.list});
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

struct ArgCase {
  std::string command;
  std::string args;
  std::string expected;
};

// The parameter interface is added beside the fixture rather than through TestWithParam, which
// would bring in a second testing::Test base.
class DispatcherArgs : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

// The real argument declarations are kept and every handler is swapped for a counter. A request
// that got through would answer "null" with ok set and leave ran at 1.
TEST_P(DispatcherArgs, RejectsBadArgumentsBeforeTheHandlerRuns) {
  // Atomic because task handlers, such as the one of install_plugin, run away from the test's
  // thread.
  std::atomic<int> ran{0};
  auto table = build_command_table();
  for (auto& spec : table) {
    spec.handler = [&ran](AppHandle&, std::vector<std::any>&) {
      ++ran;
      return std::string("null");
    };
  }
  Dispatcher d(t.app, runtime, std::move(table));
  const auto& c = GetParam();
  auto reply = call(d, c.command, c.args);
  // Waits before ran is read, so that a handler started on the runtime can't slip in after the
  // check.
  runtime.wait_idle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, c.expected);
  EXPECT_EQ(ran.load(), 0);
}

// Key names are matched by case: "Path" counts as a missing "path". A wrong type names the JSON
// kind it found, with the value for numbers, booleans and strings, but without it for null and
// arrays.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherArgs,
    ::testing::Values(
        ArgCase{"save_obs_path", "{}", "command save_obs_path missing required key path"},
        ArgCase{"save_obs_path", R"({"Path":"/x"})", "command save_obs_path missing required key path"},
        ArgCase{"uninstall_plugin", R"({"pluginId":5})",
                "invalid args `pluginId` for command `uninstall_plugin`: invalid type: integer `5`, expected a string"},
        ArgCase{"open_external", R"({"url":null})",
                "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
        ArgCase{"reveal_path", R"({"path":["a"]})",
                "invalid args `path` for command `reveal_path`: invalid type: sequence, expected a string"},
        ArgCase{"reveal_path", R"({"path":true})",
                "invalid args `path` for command `reveal_path`: invalid type: boolean `true`, expected a string"},
        ArgCase{"reveal_path", R"({"path":1.5})",
                "invalid args `path` for command `reveal_path`: invalid type: floating point `1.5`, expected a string"},
        ArgCase{"get_github_release_info", "{}",
                "command get_github_release_info missing required key pluginId"},
        ArgCase{"install_plugin", R"({"request":"p"})",
                "invalid args `request` for command `install_plugin`: invalid type: string \"p\", expected "
                "struct InstallRequest at line 1 column 1"}));

TEST_F(DispatcherTest, NamesOutsideTheTableAreDeclined) {
  Dispatcher d(t.app, runtime, build_command_table());
  // The lookup is exact: a change of case or one trailing space makes a known name unknown.
  for (std::string name : {"Bootstrap", "bootstrap ", "", "launch_rocket", "BOOTSTRAP"}) {
    bool replied = false;
    EXPECT_FALSE(d.dispatch(name, "{}", [&replied](bool, std::string) { replied = true; })) << name;
    // A declined request gets no callback at all. The false result is the caller's only sign, and
    // the text for it comes from command_not_found_text.
    EXPECT_FALSE(replied);
  }
  EXPECT_EQ(command_not_found_text("Bootstrap"), "Command Bootstrap not found");
}

// The request sends url before path, with an unknown key between them, yet the handler sees path
// first because the table declares it first.
TEST_F(DispatcherTest, PageArgumentsReachTheHandlerInTableOrder) {
  std::vector<std::string> seen;
  std::vector<CommandSpec> table = {CommandSpec{
      "pair",
      {ArgSpec{"path", read_string_arg}, ArgSpec{"url", read_string_arg}},
      Placement::Ui,
      [&seen](AppHandle&, std::vector<std::any>& a) {
        // any_cast needs the exact type, so this also shows that read_string_arg stores a
        // std::string.
        for (auto& v : a) seen.push_back(std::any_cast<std::string>(v));
        return std::string(R"({"ok":true})");
      }}};
  Dispatcher d(t.app, runtime, std::move(table));
  auto reply = call(d, "pair", R"({"url":"u\u00e9","extra":1,"path":"p\"q"})");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->text, R"({"ok":true})");
  EXPECT_EQ(seen, (std::vector<std::string>{"p\"q", "u\xC3\xA9"}));
}

// Two task commands in flight at once: each gets its own reply, and neither
// waits for the other (the first only finishes once the second has started).
TEST_F(DispatcherTest, ConcurrentTasksGetTheirOwnReplies) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::vector<CommandSpec> table = {CommandSpec{
      "slow", {ArgSpec{"pluginId", read_string_arg}}, Placement::Task,
      [&](AppHandle&, std::vector<std::any>& a) {
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        // Waiting releases mu, which lets the other handler enter, raise started to 2 and wake
        // this one.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == 2; });
        return "\"" + std::any_cast<std::string>(a[0]) + "\"";
      }}};
  // One worker only: the tasks must still overlap through the blocking pool.
  TaskRuntime one_worker(1);
  Dispatcher d(t.app, one_worker, std::move(table));
  // call() blocks until its reply, so each request needs a thread of its own. Without
  // launch::async the calls could be deferred and run one after the other in get().
  auto a = std::async(std::launch::async, [&] { return call(d, "slow", R"({"pluginId":"alpha"})"); });
  auto b = std::async(std::launch::async, [&] { return call(d, "slow", R"({"pluginId":"beta"})"); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_TRUE(ra->ok && rb->ok);
  EXPECT_EQ(ra->text, "\"alpha\"");
  EXPECT_EQ(rb->text, "\"beta\"");
  EXPECT_EQ(started, 2);
  one_worker.wait_idle();
}

// A handler's failure becomes the rejection's text on either placement; on
// the blocking pool a throw that is no error of the program still gets its
// one reply.
TEST_F(DispatcherTest, HandlerFailuresBecomeTheErrorsDisplayText) {
  struct Case {
    std::string name;
    Placement placement;
    std::function<void()> fail;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ui_fail", Placement::Ui, [] { throw AppError(ShellError{"no folders"}); },
       "Path resolution failed"},
      {"ui_std", Placement::Ui, [] { throw std::runtime_error("disk full"); }, "disk full"},
      {"task_fail", Placement::Task, [] { throw AppError(NetworkError{"timed out"}); },
       "Network error: timed out"},
      {"task_std", Placement::Task, [] { throw std::runtime_error("disk full"); }, "disk full"},
      {"task_other", Placement::Task, [] { throw 7; }, "The command's background work failed."},
  };
  std::vector<CommandSpec> table;
  for (const auto& c : cases) {
    // The handler holds its own copy of the case's function, which throws in every case, so the
    // return after it is never reached.
    table.push_back(CommandSpec{c.name, {}, c.placement,
                                [fail = c.fail](AppHandle&, std::vector<std::any>&) -> std::string {
                                  fail();
                                  return "null";
                                }});
  }
  Dispatcher d(t.app, runtime, std::move(table));
  for (const auto& c : cases) {
    // For the Ui cases this also shows that the exception stays inside dispatch: one that escaped
    // would end the test here.
    auto reply = call(d, c.name, "{}");
    ASSERT_TRUE(reply) << c.name;
    EXPECT_FALSE(reply->ok) << c.name;
    EXPECT_EQ(reply->text, c.expected) << c.name;
  }
  runtime.wait_idle();
}

}  // namespace
}  // namespace kestrova
