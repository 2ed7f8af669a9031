// The install and open commands through the command table, as the page calls
// them, with an add-on of the built-in catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include "lib/all_commands.h"
#include "lib/dispatcher.h"
#include "lib/task_runtime.h"
#include "unit/install_plugin/install_fixture.h"
#include "models/catalog.h"

namespace kestrova::install_test {
namespace {

// One answer from the dispatcher's callback. `ok` tells a reply from a rejection, not success from
// failure: a canceled install or an unknown plugin still comes back with `ok` true and its outcome
// in the `code` of the JSON text. With `ok` false the text is a plain message, so it must not be
// parsed as JSON.
struct Reply {
  bool ok = false;
  std::string text;
};

class InstallDispatchTest : public ::testing::Test {
 protected:
  // Turns the callback interface into a blocking call. Each call builds a new dispatcher, while
  // `env` and `runtime` stay the same, so whatever one command leaves in the environment is there
  // for the next.
  Reply call(const std::string& command, const std::string& args) {
    Dispatcher dispatcher(env.app(), runtime, build_command_table());
    // The callback captures this local promise by reference, so the function has to stay until the
    // reply is in. The timed wait only records a failure when 60 seconds pass; `get()` is what
    // holds the function back and fetches the value.
    std::promise<Reply> promise;
    auto future = promise.get_future();
    EXPECT_TRUE(dispatcher.dispatch(command, args, [&](bool ok, std::string text) {
      promise.set_value({ok, std::move(text)});
    }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  }

  // OBS in place, and the built-in entry "tuna" with its latest release,
  // v1.9.9, served: each asset of `names` at /dl/<name>, the macOS archive
  // holding `items`.
  const models::PluginCatalogEntry& serve_tuna_release(const std::vector<std::string>& names,
                                                       const std::vector<ArchiveItem>& items) {
    // The member `catalog` does not hide the namespace here: a name before `::` is looked up among
    // namespaces and types only, while the argument is the member.
    const auto* entry = catalog::find_entry(catalog, "tuna");
    // ADD_FAILURE marks the test as failed but does not leave the function, which must still
    // return a reference. The static empty entry outlives the call, so the caller does not get a
    // dangling one.
    if (!entry || !entry->github_repo) {
      ADD_FAILURE() << "the built-in catalog has no entry \"tuna\" with a code-host repository";
      static const models::PluginCatalogEntry none{};
      return none;
    }
    env.store_obs();
    std::vector<Asset> assets;
    // The release lists every name, yet a download body is registered below just for the macOS
    // archive. Picking another asset would therefore not yield `items`.
    for (const auto& name : names) assets.push_back({name, env.web.url("/dl/" + name)});
    env.web.file("/repos/" + *entry->github_repo + "/releases/latest", release_json(assets, "v1.9.9"));
    env.web.file("/dl/tuna-1.9.9-macos-universal.tar.xz", archive_bytes(ArchiveFormat::TarXz, items));
    return *entry;
  }

  const std::vector<models::PluginCatalogEntry> catalog = catalog::load_plugin_catalog();

  InstallEnv env;
  // Members are destroyed in reverse order, so the runtime goes before the environment that the
  // commands work on. Keep it declared after `env`.
  TaskRuntime runtime{2};
};

TEST_F(InstallDispatchTest, InstallsABuiltInCatalogEntryFromItsRelease) {
  // The Windows asset comes first on purpose of the check below: an install that simply took the
  // first asset would fail on `selectedAssetName`.
  const auto& entry = serve_tuna_release({"tuna-1.9.9-windows-x64.zip", "tuna-1.9.9-macos-universal.tar.xz"},
                                         {ArchiveItem::file("tuna.plugin/Contents/MacOS/tuna", "bin", 0755),
                                          ArchiveItem::file("tuna.plugin/Contents/Info.plist", "<plist/>")});

  const Reply reply = call("install_plugin", R"({"request":{"pluginId":"tuna","packageId":null}})");

  ASSERT_TRUE(reply.ok) << reply.text;
  const json body = json::parse(reply.text);
  EXPECT_EQ(body["success"], true);
  EXPECT_EQ(body["code"], nullptr);
  EXPECT_EQ(body["selectedAssetName"], "tuna-1.9.9-macos-universal.tar.xz");
  EXPECT_EQ(body["installedPlugin"]["pluginId"], "tuna");
  // The release installed, not the catalog's newer version.
  ASSERT_NE(entry.version.str(), "1.9.9");
  EXPECT_EQ(body["installedPlugin"]["installedVersion"], "1.9.9");
  EXPECT_EQ(env.state().install_history.back().version, "1.9.9");
  EXPECT_TRUE(fs::exists(env.plugins() / "tuna.plugin/Contents/MacOS/tuna"));
  expect_one_terminal_event(env.events("tuna"), "completed");
  EXPECT_FALSE(env.registry.is_running("tuna"));
  // Every key of the reply record is written, in its declared order.
  std::vector<std::string> keys;
  // The default nlohmann `json` type sorts object keys, so `body` cannot show the written order.
  // The text is parsed again as `ordered_json`, which keeps it.
  const auto ordered = nlohmann::ordered_json::parse(reply.text);
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "code", "message", "installedPlugin", "manualInstallerPath",
                                            "downloadPath", "installerStarted", "canOpenInstallerManually",
                                            "requiresRestart", "conflicts", "reviewPlan", "selectedAssetName",
                                            "selectedAssetReason", "githubReleaseUrl"}));
}

// Both commands reach the one registry the handle carries, so the page's
// cancel stops the install the page started.
TEST_F(InstallDispatchTest, TheCancelCommandStopsAnInstallTheTableStarted) {
  serve_tuna_release({"tuna-1.9.9-macos-universal.tar.xz"},
                     {ArchiveItem::file("tuna.plugin/Contents/Info.plist", "<plist/>")});
  // The raw state text is compared at the end, so a canceled install may not leave even a history
  // entry behind.
  const std::string before = env.state_text();

  std::optional<Reply> cancel_reply;
  env.hook.set_hook([&](const json& event) {
    // The hook sees other events too. The cancel goes out at the "preparing" stage, which ties it
    // to the progress of the install instead of a timer, and a filled `cancel_reply` keeps it from
    // being sent twice.
    if (event["stage"] != "preparing" || cancel_reply) return;
    Dispatcher dispatcher(env.app(), runtime, build_command_table());
    dispatcher.dispatch("cancel_plugin_install", R"({"pluginId":"tuna"})",
                        [&](bool ok, std::string text) { cancel_reply = Reply{ok, std::move(text)}; });
  });

  const Reply reply = call("install_plugin", R"({"request":{"pluginId":"tuna"}})");

  // Stops the test here if the hook got no answer, since the next lines dereference the optional.
  ASSERT_TRUE(cancel_reply);
  EXPECT_TRUE(cancel_reply->ok);
  EXPECT_EQ(json::parse(cancel_reply->text)["canceled"], true);
  // Cancellation is an outcome of the command, not a rejection: `ok` is true and the code says
  // CANCELED.
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(json::parse(reply.text)["code"], "CANCELED");
  EXPECT_FALSE(fs::exists(env.plugins() / "tuna.plugin"));
  EXPECT_EQ(env.state_text(), before);
  EXPECT_FALSE(env.registry.is_running("tuna"));
}

TEST_F(InstallDispatchTest, UnknownPluginIsAReplyNotARejection) {
  const Reply reply = call("install_plugin", R"({"request":{"pluginId":"no-such-plugin"}})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(json::parse(reply.text)["code"], "PLUGIN_NOT_FOUND");
}

TEST_F(InstallDispatchTest, UnreadableRequestIsRejectedBeforeAnythingRuns) {
  // The request is valid JSON but lacks `pluginId`, so it fails while the arguments are read,
  // before the install command has anything to work on.
  const Reply reply = call("install_plugin", R"({"request":{"packageId":"x"}})");
  EXPECT_FALSE(reply.ok);
  // `rfind` with start position 0 can match only at the beginning, so this is a prefix test and
  // text after the field name may vary.
  EXPECT_EQ(reply.text.rfind("invalid args `request` for command `install_plugin`: missing field `pluginId`", 0), 0u)
      << reply.text;
  EXPECT_TRUE(env.t.desktop.events().empty());
}

TEST_F(InstallDispatchTest, OpenCommandsReplyNullOrTheirFailure) {
  EXPECT_EQ(call("open_external", R"({"url":"https://obsproject.com/"})").text, "null");
  const Reply refused = call("open_external", R"({"url":"file:///etc/passwd"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Only web (http and https) and mailto links can be opened.");
  const Reply missing = call("open_local_path", R"({"path":"/no/such/file"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "The local file could not be found at /no/such/file.");
  const Reply not_there = call("reveal_path", R"({"path":"/no/such/file"})");
  EXPECT_FALSE(not_there.ok);
  EXPECT_EQ(not_there.text, "The local file could not be found at /no/such/file.");
  // `reveal_path` refuses a path that does not exist, as the check above shows, so the folder has
  // to be created first.
  const std::string folder = env.t.app.folders.logs.string();
  std::filesystem::create_directories(folder);
  EXPECT_EQ(call("reveal_path", R"({"path":")" + folder + R"("})").text, "null");
  // Holds the two successful calls in order. The refused file link and the two missing paths must
  // not have reached the desktop at all.
  EXPECT_EQ(env.t.desktop.opened(), (std::vector<std::string>{"https://obsproject.com/", folder}));
}

}  // namespace
}  // namespace kestrova::install_test
