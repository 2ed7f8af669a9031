/*
 * Runs the install replies, the progress emitter, the cancellation check and the cancel command
 * against test desktops. A reply builder both sends a final event and returns a response, so its
 * test reads the recorded events and the serialized response of a single call. The cancel tests
 * take the longer way, through the dispatcher and the command table to a registry that the tests
 * also fill directly. An install can be canceled there between begin and finish, and a request
 * sets its flag.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "commands/install_plugin/cancel.h"
#include "commands/install_plugin/cancellation_registry.h"
#include "commands/install_plugin/replies.h"
#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "lib/dispatcher.h"
#include "lib/task_runtime.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/json_write.h"

namespace kestrova {
namespace {

using nlohmann::json;

// Parses the recorded payloads in the order they were sent. A wrong event name is reported without
// stopping, but a payload that is not JSON throws and ends the test.
std::vector<json> progress_events(const testing::RecordingDesktop& desktop) {
  std::vector<json> out;
  for (const auto& [name, payload] : desktop.events()) {
    EXPECT_EQ(name, "install-progress");
    out.push_back(json::parse(payload));
  }
  return out;
}

// --- reply builders ---------------------------------------------------------------

struct BuilderCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // The builders take different arguments, so each case wraps its own call and leaves only the app
  // to be passed in.
  std::function<models::InstallResponse(const AppHandle&)> build;
  const char* stage;
  const char* title;
  const char* code;
  bool has_plan;
};

models::InstallReviewPlan sample_plan() {
  models::InstallReviewPlan plan;
  plan.summary = "Two files need a look.";
  return plan;
}

class ReplyBuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(ReplyBuilderTest, EmitsOneTerminalEventCarryingTheMessageThenReplies) {
  const BuilderCase& c = GetParam();
  testing::TestApp t;
  const models::InstallResponse reply = c.build(t.app);

  const auto events = progress_events(t.desktop);
  // Fatal, since events[0] is read next. The whole object is then compared, so an extra or missing
  // key fails too. The event's message holds the fixed title and its detail the caller's text, and
  // progress is 100 even when the install failed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"pluginId", "obs-x"},
                             {"stage", c.stage},
                             {"progress", 100},
                             {"message", c.title},
                             {"detail", "Something to say."},
                             {"terminal", true}}));

  // The namespace is written out because plain json means nlohmann::json here.
  const json j = json::parse(kestrova::json::to_compact(reply));
  EXPECT_EQ(j["success"], false);
  EXPECT_EQ(j["code"], c.code);
  EXPECT_EQ(j["message"], "Something to say.");
  for (const char* flag : {"installerStarted", "canOpenInstallerManually", "requiresRestart"})
    EXPECT_EQ(j[flag], false) << flag;
  // The at call throws for a missing key, so these fields have to be written as null and not left
  // out.
  for (const char* key : {"installedPlugin", "manualInstallerPath", "downloadPath", "conflicts",
                          "selectedAssetName", "selectedAssetReason", "githubReleaseUrl"})
    EXPECT_TRUE(j.at(key).is_null()) << key;
  if (c.has_plan)
    EXPECT_EQ(j["reviewPlan"]["summary"], "Two files need a look.");
  else
    EXPECT_TRUE(j.at("reviewPlan").is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Builders, ReplyBuilderTest,
    ::testing::Values(
        BuilderCase{"failure",
                    [](const AppHandle& app) {
                      return commands::failure_response("obs-x", commands::codes::kManualOnly,
                                                        "Something to say.", app);
                    },
                    "error", "Installation failed", "MANUAL_ONLY", false},
        BuilderCase{"review",
                    [](const AppHandle& app) {
                      // Unlike failure_response, this builder and canceled_response take no code
                      // from the caller, so the codes expected for them are their own.
                      return commands::review_response("obs-x", "Something to say.", sample_plan(), app);
                    },
                    "review", "Review required", "REVIEW_REQUIRED", true},
        BuilderCase{"canceled",
                    [](const AppHandle& app) {
                      return commands::canceled_response("obs-x", "Something to say.", app);
                    },
                    "canceled", "Download canceled", "CANCELED", false}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the emitter ------------------------------------------------------------------

TEST(EmitProgress, GeneralFormSendsTheValuesAsGivenWithNullDetail) {
  testing::TestApp t;
  commands::emit_progress(t.app, "p", "downloading", 18, "Downloading P", std::nullopt, false);
  commands::emit_progress(t.app, "p", "installing", 80, "Installing P", "2 of 3", false);
  const auto events = progress_events(t.desktop);
  ASSERT_EQ(events.size(), 2u);
  // Compared as raw text because the parsed form would not show the key order. An absent detail
  // must appear as null.
  EXPECT_EQ(t.desktop.events()[0].second,
            R"({"pluginId":"p","stage":"downloading","progress":18,"message":"Downloading P","detail":null,"terminal":false})");
  EXPECT_EQ(events[1]["detail"], "2 of 3");
  EXPECT_EQ(events[1]["progress"], 80);
}

// Acts as a desktop whose window has closed: sending an event throws, and the other calls do
// nothing.
class ThrowingDesktop final : public Desktop {
 public:
  void emit_event(std::string_view, std::string) override { throw AppError::message("window is gone"); }
  std::optional<std::filesystem::path> choose_folder() override { return std::nullopt; }
  void open_with_system(const std::string&) override {}
  void exit(int) override {}
};

TEST(EmitProgress, AFailureToSendIsIgnored) {
  ThrowingDesktop desktop;
  SharedRegistries registries;
  AppHandle app(registries.install(), registries.update());
  // app holds a plain pointer, so desktop is declared before it and outlives it.
  app.desktop = &desktop;
  // This shorter form leaves out progress and the terminal flag. Neither call may let the
  // desktop's exception escape, or a closed window could break off an install.
  EXPECT_NO_THROW(commands::emit_progress(app, "p", "completed", "P installed successfully", std::nullopt));
  EXPECT_NO_THROW(commands::failure_response("p", "INSTALL_FAILED", "x", app));
}

TEST(CheckCanceled, PassesWhileClearAndThrowsTheInspectionTextOnceSet) {
  std::atomic<bool> flag{false};
  EXPECT_NO_THROW(commands::check_canceled(flag));
  flag = true;
  try {
    commands::check_canceled(flag);
    // Reached only if check_canceled returns; without it the test would pass with nothing checked.
    FAIL() << "expected a cancellation";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Canceled);
    EXPECT_EQ(e.display(), "The install was canceled while inspecting the package.");
  }
}

// --- cancel_plugin_install ----------------------------------------------------------

class CancelCommandTest : public ::testing::Test {
 protected:
  // Sends the command and returns the raw reply. The callback writes to locals and the count is
  // read right after dispatch, with no wait, so the command has to answer exactly once before
  // dispatch returns.
  std::string call(const std::string& plugin_id) {
    std::string text;
    int replies = 0;
    EXPECT_TRUE(dispatcher.dispatch("cancel_plugin_install", json({{"pluginId", plugin_id}}).dump(),
                                    [&](bool ok, std::string reply) {
                                      EXPECT_TRUE(ok) << reply;
                                      text = std::move(reply);
                                      ++replies;
                                    }));
    EXPECT_EQ(replies, 1);
    return text;
  }

  static constexpr const char* kFound =
      R"({"canceled":true,"message":"Cancellation requested. Kestrova will stop this install safely."})";
  static constexpr const char* kNotFound =
      R"({"canceled":false,"message":"No active install was found for that plugin."})";

  // The order of these members matters: registry refers into t, and dispatcher is built from t.app
  // and runtime, so those are constructed first and destroyed last.
  testing::TestApp t;
  InstallCancellationRegistry& registry = t.app.install_registry;
  TaskRuntime runtime{1};
  Dispatcher dispatcher{t.app, runtime, build_command_table()};
};

TEST_F(CancelCommandTest, AnIdWithoutARunningInstallIsNotFoundAndNothingIsCreated) {
  EXPECT_EQ(call("obs-x"), kNotFound);
  // A lookup that registered the id would make a second request report success for an install that
  // never ran.
  EXPECT_FALSE(registry.is_running("obs-x"));
}

TEST_F(CancelCommandTest, ARunningInstallIsFlaggedAndStaysFlaggedOnASecondRequest) {
  // begin returns the flag that the registry works with, so a change made by the command shows up
  // here. The second install proves that only the named one is flagged.
  const CancelFlag flag = registry.begin("obs-x");
  const CancelFlag other = registry.begin("obs-y");
  EXPECT_EQ(call("obs-x"), kFound);
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(other->load());
  EXPECT_EQ(call("obs-x"), kFound);
  EXPECT_TRUE(flag->load());

  // finish ends the entry, so the same id is unknown afterwards even though its cancellation was
  // accepted a moment before.
  registry.finish("obs-x", flag);
  EXPECT_EQ(call("obs-x"), kNotFound);
}

TEST_F(CancelCommandTest, IdsAreComparedExactly) {
  // Neither case nor a trailing space is ignored, so both requests miss the running install and
  // its flag stays clear.
  const CancelFlag flag = registry.begin("obs-x");
  EXPECT_EQ(call("OBS-X"), kNotFound);
  EXPECT_EQ(call("obs-x "), kNotFound);
  EXPECT_FALSE(flag->load());
}

}  // namespace
}  // namespace kestrova
