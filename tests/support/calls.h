#pragma once

// A call as the tests look at it: the text it is rejected with, what it
// printed to standard error, and the reply of a command sent through the
// dispatcher.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "lib/dispatcher.h"
#include "lib/task_runtime.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova::testing {

// The display text of the AppError the call throws; a test failure (and an
// empty text) when it returns.
template <class F>
std::string rejection_of(F&& call) {
  try {
    call();
  } catch (const AppError& e) {
    return e.display();
  }
  ADD_FAILURE() << "expected a rejection";
  return {};
}

// What the call printed to standard error; an exception it throws goes on
// after the capture has ended.
template <class F>
std::string captured_stderr(F&& call) {
  ::testing::internal::CaptureStderr();
  try {
    call();
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  return ::testing::internal::GetCapturedStderr();
}

struct CommandReply {
  bool ok = false;
  std::string text;
};

// A dispatcher over a TestApp with the table the shell builds.
class CommandHarness {
 public:
  CommandHarness() : dispatcher(t.app, runtime, build_command_table()) {}

  // Sends the command and waits for its reply; a test failure when the
  // dispatcher declines it or no reply comes in time.
  CommandReply call(std::string_view name, std::string args,
                    std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), [promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    })) << name;
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no reply to " << name;
      return {false, "<no reply>"};
    }
    return future.get();
  }

  TestApp t;
  TaskRuntime runtime{2};
  Dispatcher dispatcher;
};

}  // namespace kestrova::testing
