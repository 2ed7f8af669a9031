/*
 * Exercises the settings commands, the start-up clean-up and sync, and the decision taken when the
 * window is closed. SettingsTest gives the app a fake launch-at-login service; a typical test
 * saves a state, runs one command, and then reads back the state file, the folders and the calls
 * that the fake recorded. Saving and resetting turn the service on or off before they store
 * anything, and several tests depend on that order. SettingsCommandsTest sends the same commands
 * as JSON through the dispatcher and compares the reply text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/install_plugin/install_plugin.h"
#include "commands/settings/settings.h"
#include "commands/store/store.h"
#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "lib/dispatcher.h"
#include "lib/launch_agent.h"
#include "lib/setup.h"
#include "lib/task_runtime.h"
#include "support/calls.h"
#include "support/local_server.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/json_write.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using models::PersistedState;
using testing::captured_stderr;
using testing::rejection_of;

// A launch-at-login service that records its calls and can be told to fail.
class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  // The call is recorded before the failure is raised, so a failed attempt also appears in calls,
  // while enabled changes only on success. disable() works the same way.
  void enable() override {
    calls.push_back("enable");
    if (failure) throw AppError::message(*failure);
    enabled = true;
  }
  void disable() override {
    calls.push_back("disable");
    if (failure) throw AppError::message(*failure);
    enabled = false;
  }
  bool is_enabled() const override { return enabled; }

  std::vector<std::string> calls;
  // While this holds a text, enable() and disable() both throw it as an AppError; when empty, both
  // succeed.
  std::optional<std::string> failure;
  bool enabled = false;
};

// A state with changed settings, one plugin record and one history row, so that a test can see
// which parts a command replaces and which it keeps. launch_on_startup is on because the reset
// tests expect the disable call that only follows from that value.
PersistedState tracked_state() {
  PersistedState s;
  s.settings.obs_path = "/Applications/OBS.app";
  s.settings.setup_completed = true;
  s.settings.launch_on_startup = true;
  s.settings.theme = "light";
  models::InstalledPluginRecord r;
  r.plugin_id = "move-transition";
  r.installed_version = "3.1.0";
  r.installed_at = "2026-03-04T05:06:07+00:00";
  r.install_location = "/obs/plugins";
  s.installed_plugins[r.plugin_id] = r;
  models::InstallHistoryEntry h;
  h.plugin_id = r.plugin_id;
  h.plugin_name = "Move Transition";
  h.message = "Installed";
  h.timestamp = r.installed_at;
  s.install_history.push_back(h);
  return s;
}

class SettingsTest : public ::testing::Test {
 protected:
  // The app is given the address of the fixture's own fake, so tests can set its failure and read
  // its calls through launch. APPDATA is removed from the process environment so that a value on
  // the machine running the tests has no influence.
  SettingsTest() {
    t.app.launch_at_login = &launch;
    ::unsetenv("APPDATA");
  }
  fs::path state_path() const { return t.app.folders.config / "state.json"; }
  fs::path cache() const { return t.app.folders.cache; }

  testing::TestApp t;
  FakeLaunchAtLogin launch;
};

// --- launch at login ------------------------------------------------------------

TEST_F(SettingsTest, SyncAsksTheServiceEveryTimeAndWrapsItsFailure) {
  // The same value is sent twice on purpose: the service is asked again even when nothing has
  // changed.
  commands::sync_autostart_setting(t.app, true);
  commands::sync_autostart_setting(t.app, true);
  commands::sync_autostart_setting(t.app, false);
  EXPECT_EQ(launch.calls, (std::vector<std::string>{"enable", "enable", "disable"}));

  launch.failure = "agent folder is read-only";
  EXPECT_EQ(rejection_of([&] { commands::sync_autostart_setting(t.app, true); }),
            "Could not enable launch on startup: agent folder is read-only");
  EXPECT_EQ(rejection_of([&] { commands::sync_autostart_setting(t.app, false); }),
            "Could not disable launch on startup: agent folder is read-only");
}

TEST_F(SettingsTest, LaunchAgentFileFollowsLaunchOnStartup) {
  // The file-based service takes the place of the fake here, so the effect of the setting shows as
  // a plist file that exists or not.
  LaunchAgentService agent(t.app.folders.launch_agents, t.app.product_name, t.app.executable);
  t.app.launch_at_login = &agent;
  models::AppSettings settings;

  settings.launch_on_startup = true;
  commands::save_app_settings(t.app, settings);
  EXPECT_TRUE(fs::exists(agent.plist_path()));

  settings.launch_on_startup = false;
  commands::save_app_settings(t.app, settings);
  EXPECT_FALSE(fs::exists(agent.plist_path()));

  // At start the saved setting wins, also over an agent made by other means.
  agent.enable();
  sync_launch_at_login_on_start(t.app);
  EXPECT_FALSE(fs::exists(agent.plist_path()));
  settings.launch_on_startup = true;
  // Changes only the stored setting. save_app_settings would also have switched the agent on, and
  // the file expected below could then not be credited to the start-up sync.
  commands::update_state(t.app, [&](PersistedState& s) {
    s.settings = settings;
    // With true returned the change is stored, as the sync that follows shows.
    return true;
  });
  sync_launch_at_login_on_start(t.app);
  EXPECT_TRUE(fs::exists(agent.plist_path()));
}

TEST_F(SettingsTest, StartRemovesWhatAKilledRunLeftBehind) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  // The clean-up looks for workspaces in the temporary folder, so that folder is redirected to one
  // that belongs to this test.
  env.set("TMPDIR", tmp.path().string());
  commands::save_state(t.app, PersistedState{});
  const fs::path state_temp = t.app.folders.config / ".state.json.999999999-0.tmp";
  const fs::path workspace = tmp.path() / "kestrova-obs-x-AbC123";
  const fs::path backups = t.app.folders.data / "install-backups";
  testing::write_file(state_temp, "{");
  testing::write_file(workspace / commands::kWorkspaceOwnerFile, "");
  testing::write_file(workspace / "package.zip", "zip");
  // obs-x holds nothing but an empty dated folder and is removed whole. obs-y still has a saved
  // file and must be kept together with it.
  fs::create_directories(backups / "obs-x" / "20260304-050607");
  testing::write_file(backups / "obs-y" / "20260304-050607" / "a.so", "saved");

  remove_leftovers_of_earlier_runs(t.app);

  EXPECT_FALSE(fs::exists(state_temp));
  EXPECT_FALSE(fs::exists(workspace));
  EXPECT_FALSE(fs::exists(backups / "obs-x"));
  EXPECT_EQ(testing::read_file(backups / "obs-y" / "20260304-050607" / "a.so"), "saved");
  // Removing the temporary file must leave the real state file next to it loadable and unchanged.
  EXPECT_EQ(commands::load_state(t.app), PersistedState{});
}

// --- save_app_settings ------------------------------------------------------------

TEST_F(SettingsTest, SaveReplacesTheSettingsWholeAndKeepsTheRest) {
  commands::save_state(t.app, tracked_state());
  // Fields left at their defaults are stored as they are and not merged with the old values, so
  // the saved obs_path is replaced by null.
  models::AppSettings incoming;  // obsPath null, setupCompleted false
  incoming.launch_on_startup = false;
  incoming.accent_color = "teal";

  EXPECT_EQ(commands::save_app_settings(t.app, incoming), incoming);

  // Only the settings are exchanged in the expected state; the plugin record and the history row
  // must survive the save.
  PersistedState expected = tracked_state();
  expected.settings = incoming;
  EXPECT_EQ(commands::load_state(t.app), expected);
  EXPECT_EQ(launch.calls, std::vector<std::string>{"disable"});
}

struct FailingSwitchCase {
  const char* name;
  bool launch_on_startup;
  const char* rejection;
};

class SaveWithFailingSwitchTest : public SettingsTest,
                                  public ::testing::WithParamInterface<FailingSwitchCase> {};

// The service is switched before the state is written, so a failing switch ends the save while the
// file still has its old content. The file is compared as text, so a mere rewrite in another
// layout would also be noticed.
TEST_P(SaveWithFailingSwitchTest, StoresNothing) {
  commands::save_state(t.app, tracked_state());
  const std::string before = testing::read_file(state_path());
  launch.failure = "boom";
  models::AppSettings incoming;
  incoming.launch_on_startup = GetParam().launch_on_startup;
  incoming.theme = "system";

  EXPECT_EQ(rejection_of([&] { commands::save_app_settings(t.app, incoming); }),
            GetParam().rejection);
  EXPECT_EQ(testing::read_file(state_path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, SaveWithFailingSwitchTest,
    ::testing::Values(FailingSwitchCase{"Enable", true, "Could not enable launch on startup: boom"},
                      FailingSwitchCase{"Disable", false,
                                        "Could not disable launch on startup: boom"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SettingsTest, SaveFailsWithTheStoreErrorAfterTheSwitch) {
  fs::create_directories(state_path());  // state.json cannot be read
  EXPECT_EQ(rejection_of([&] { commands::save_app_settings(t.app, {}); }),
            "I/O error: Could not read " + state_path().string() + ": Is a directory (os error 21)");
  // Default settings have launch_on_startup on, so the service was already enabled when reading
  // the state failed. No disable follows: the switch is not taken back.
  EXPECT_EQ(launch.calls, std::vector<std::string>{"enable"});
}

// A state file the user made read-only is refused, named, and left as it is.
TEST_F(SettingsTest, SaveRefusesAReadOnlyStateFileNamingIt) {
  commands::save_state(t.app, PersistedState{});
  const std::string before = testing::read_file(state_path());
  // Replacing a file by a rename needs write permission on the folder only, so a save that works
  // that way has to look at the mode of the file itself to give this refusal.
  fs::permissions(state_path(), fs::perms::owner_read);
  models::AppSettings settings;
  settings.obs_path = "/elsewhere";
  EXPECT_EQ(rejection_of([&] { commands::save_app_settings(t.app, settings); }),
            "I/O error: Could not write to " + state_path().string() + ": Permission denied (os error 13)");
  EXPECT_EQ(testing::read_file(state_path()), before);
  fs::permissions(state_path(), fs::perms::owner_read | fs::perms::owner_write);
}

// --- clear_app_cache ------------------------------------------------------------

struct CacheCase {
  const char* name;
  int files;
  bool with_tree;
  bool with_link;
  // The number of entries directly in the cache folder. A folder counts as one, however much it
  // contains, and so does a link.
  std::uint64_t count;
  const char* message;
};

class ClearCacheTest : public SettingsTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(ClearCacheTest, EmptiesTheFolderAndCountsTopLevelEntries) {
  const auto& c = GetParam();
  const fs::path outside = t.home.path() / "outside";
  testing::write_file(outside / "keep.txt", "keep");
  // The cache folder comes into being only through the entries written below. Without any of them
  // it does not exist when the command runs, and the checks after the call differ.
  bool any = c.files > 0 || c.with_tree || c.with_link;
  for (int i = 0; i < c.files; ++i)
    testing::write_file(cache() / ("item" + std::to_string(i)), "x");
  if (c.with_tree) testing::write_file(cache() / "tree" / "deep" / "file.bin", "x");
  // The link leads to a folder outside the cache. It has to be removed as a link; following it
  // would delete keep.txt, which the last check would show.
  if (c.with_link) fs::create_directory_symlink(outside, cache() / "link");

  const auto reply = commands::clear_app_cache(t.app);

  EXPECT_EQ(reply.message, c.message);
  EXPECT_EQ(reply.path, cache().string());
  EXPECT_EQ(reply.count, c.count);
  if (any) {
    EXPECT_TRUE(fs::is_directory(cache()));
    EXPECT_TRUE(fs::is_empty(cache()));
  } else {
    EXPECT_FALSE(fs::exists(cache()));  // not created
    // The parent folder is present afterwards although the cache itself was not made. A parent
    // that cannot be created is an error, as a later test shows.
    EXPECT_TRUE(fs::is_directory(cache().parent_path()));
  }
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");
}

// In the last row the file, the tree and the link make 3, although the tree also contains a
// subfolder and a file. The message uses the singular for exactly 1 and has a text of its own for
// 0.
INSTANTIATE_TEST_SUITE_P(
    Contents, ClearCacheTest,
    ::testing::Values(
        CacheCase{"Missing", 0, false, false, 0, "The app cache was already empty."},
        CacheCase{"OneFile", 1, false, false, 1, "Cleared 1 cached item."},
        CacheCase{"OneTree", 0, true, false, 1, "Cleared 1 cached item."},
        CacheCase{"FileAndTree", 1, true, false, 2, "Cleared 2 cached items."},
        CacheCase{"FileTreeAndLinkToOutside", 1, true, true, 3, "Cleared 3 cached items."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SettingsTest, ClearCacheOnAnEmptyExistingFolderSaysItWasEmpty) {
  fs::create_directories(cache());
  const auto reply = commands::clear_app_cache(t.app);
  EXPECT_EQ(reply.message, "The app cache was already empty.");
  EXPECT_EQ(reply.count, 0u);
  // An existing folder stays in place when there was nothing to clear, unlike the missing one,
  // which is not created.
  EXPECT_TRUE(fs::is_directory(cache()));
}

TEST_F(SettingsTest, ClearCacheRejectsWithTheFileSystemTextWhenTheParentCannotBeMade) {
  testing::write_file(cache().parent_path(), "a file where the Caches folder should be");
  const std::string text = rejection_of([&] { commands::clear_app_cache(t.app); });
  // This text has no "I/O error:" prefix, whereas a cache that cannot be listed is reported with
  // one. The two steps fail with different kinds of message.
  EXPECT_EQ(text, "Could not create the folder " + cache().parent_path().string() + ": Not a directory (os error 20)");
}

TEST_F(SettingsTest, ClearCacheRejectsWithAnIoErrorWhenTheCacheIsNotAFolder) {
  testing::write_file(cache(), "a file");
  EXPECT_EQ(rejection_of([&] { commands::clear_app_cache(t.app); }),
            "I/O error: Could not list " + cache().string() + ": Not a directory (os error 20)");
}

// --- reset_app_state ------------------------------------------------------------

TEST_F(SettingsTest, ResetWritesDefaultsEmptiesTheCacheAndRemovesBackups) {
  commands::save_state(t.app, tracked_state());
  testing::write_file(cache() / "a.json", "x");
  testing::write_file(cache() / "dir" / "b.json", "x");
  const fs::path backups = t.app.folders.data / "install-backups";
  testing::write_file(backups / "move-transition" / "20260304050607" / "old.so", "x");
  // Lies outside the app's own folders and stands for an installed plugin, which a reset must not
  // touch.
  const fs::path obs_file = t.home.path() / "obs" / "plugins" / "move-transition.so";
  testing::write_file(obs_file, "plugin");

  const auto reply = commands::reset_app_state(t.app);

  EXPECT_EQ(reply.message,
            "App settings and tracked install history were reset. Existing OBS files were left "
            "untouched.");
  EXPECT_EQ(reply.path, cache().string());
  // Counts a.json and dir, the two entries directly in the cache. The removed backups are not
  // included.
  EXPECT_EQ(reply.count, 2u);
  // The state file is not deleted but written anew with the defaults, in the indented form.
  EXPECT_EQ(testing::read_file(state_path()), json::to_pretty(PersistedState{}));
  const auto after = commands::load_state(t.app);
  EXPECT_FALSE(after.settings.obs_path.has_value());
  EXPECT_FALSE(after.settings.setup_completed);
  // The stored default is on even though the service has just been switched off, so a later
  // start-up sync would switch it on again.
  EXPECT_TRUE(after.settings.launch_on_startup);
  EXPECT_FALSE(fs::exists(backups));
  EXPECT_TRUE(fs::is_empty(cache()));
  EXPECT_EQ(testing::read_file(obs_file), "plugin");
  // launchOnStartup was on: launch at login is switched off.
  EXPECT_EQ(launch.calls, std::vector<std::string>{"disable"});
}

TEST_F(SettingsTest, ResetWithLaunchOnStartupOffLeavesLaunchAtLoginAlone) {
  PersistedState s = tracked_state();
  s.settings.launch_on_startup = false;
  commands::save_state(t.app, s);

  const auto reply = commands::reset_app_state(t.app);  // no backups folder: fine
  EXPECT_EQ(reply.count, 0u);
  // The stored setting decides whether the service is asked at all, not what the service reports.
  // In the test above the fake was never enabled and still got its disable call.
  EXPECT_TRUE(launch.calls.empty());
  EXPECT_EQ(commands::load_state(t.app), PersistedState{});
}

TEST_F(SettingsTest, ResetRemovesALinkNamedInstallBackupsButNotWhatItPointsTo) {
  const fs::path elsewhere = t.home.path() / "elsewhere";
  testing::write_file(elsewhere / "precious.txt", "keep");
  // The data folder must exist before a link can be created in it.
  fs::create_directories(t.app.folders.data);
  fs::create_directory_symlink(elsewhere, t.app.folders.data / "install-backups");

  commands::reset_app_state(t.app);
  // symlink_status looks at the link itself. A plain exists() on the path would follow a link and
  // answer for its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.app.folders.data / "install-backups")));
  EXPECT_EQ(testing::read_file(elsewhere / "precious.txt"), "keep");
}

TEST_F(SettingsTest, ResetWhoseSwitchFailsChangesNothing) {
  commands::save_state(t.app, tracked_state());
  testing::write_file(cache() / "a.json", "x");
  // Launch at login is the first step of a reset, so when it fails the state and the cache must
  // both still be as they were.
  launch.failure = "denied";

  EXPECT_EQ(rejection_of([&] { commands::reset_app_state(t.app); }),
            "Could not disable launch on startup: denied");
  EXPECT_EQ(commands::load_state(t.app), tracked_state());
  EXPECT_TRUE(fs::exists(cache() / "a.json"));
}

// --- the page's commands through the dispatcher -----------------------------------

struct Reply {
  bool ok = false;
  std::string text;
};

class SettingsCommandsTest : public SettingsTest {
 protected:
  // The callback writes to local variables by reference, so the reply has to arrive before
  // dispatch returns. The count checks that it did, and that there was exactly one.
  Reply call(std::string_view name, std::string args) {
    Reply out;
    int replies = 0;
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), [&](bool ok, std::string text) {
      out = {ok, std::move(text)};
      ++replies;
    }));
    EXPECT_EQ(replies, 1);
    return out;
  }

  // Declared before the dispatcher, which is constructed with it. Members are destroyed in reverse
  // order, so the dispatcher is gone before the runtime.
  TaskRuntime runtime{1};
  Dispatcher dispatcher{t.app, runtime, build_command_table()};
};

TEST_F(SettingsCommandsTest, SaveAppSettingsReadsTheRecordAndRepliesWithItCompact) {
  const Reply r = call("save_app_settings", R"({"settings":{"theme":"system","obsPath":"/o"}})");
  ASSERT_TRUE(r.ok) << r.text;
  // Only the two fields sent are set here; the others keep their defaults, just as fields left out
  // of the JSON record do.
  models::AppSettings expected;
  expected.theme = "system";
  expected.obs_path = "/o";
  EXPECT_EQ(r.text, json::to_compact(expected));
  EXPECT_EQ(commands::load_state(t.app).settings, expected);
}

TEST_F(SettingsCommandsTest, SettingsThatCannotBeReadAreRejectedBeforeAnythingRuns) {
  // Leaving a field out is allowed, but an explicit null for theme is an error. It is found while
  // the arguments are read, so neither the service nor the state file has been touched, and the
  // text names both the command and the argument.
  const Reply r = call("save_app_settings", R"({"settings":{"theme":null}})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("save_app_settings"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("settings"), std::string::npos) << r.text;
  EXPECT_TRUE(launch.calls.empty());
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(SettingsCommandsTest, ClearAndResetReplyWithDesktopActionResponses) {
  testing::write_file(cache() / "x", "x");
  Reply r = call("clear_app_cache", "{}");
  ASSERT_TRUE(r.ok) << r.text;
  models::DesktopActionResponse cleared{"Cleared 1 cached item.", cache().string(), 1};
  EXPECT_EQ(r.text, json::to_compact(cleared));

  // The first command has already emptied the cache, so the reset finds nothing to count and
  // replies with 0.
  r = call("reset_app_state", "{}");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            json::to_compact(models::DesktopActionResponse{
                "App settings and tracked install history were reset. Existing OBS files were "
                "left untouched.",
                cache().string(), 0}));
}

// --- start-up and close -----------------------------------------------------------

TEST_F(SettingsTest, StartSyncSkipsSilentlyWhenTheStateCannotBeLoaded) {
  fs::create_directories(state_path());
  // Without a readable state there is no setting to follow, so the sync does nothing and reports
  // nothing. A failing switch, in the next test, is reported.
  EXPECT_EQ(captured_stderr([&] { sync_launch_at_login_on_start(t.app); }), "");
  EXPECT_TRUE(launch.calls.empty());
}

TEST_F(SettingsTest, StartSyncReportsAFailedSwitchOnStandardError) {
  launch.failure = "boom";
  // No state file was written, so the default settings apply and enabling is tried. The failure
  // goes to standard error and is not thrown, which lets the start go on.
  EXPECT_EQ(captured_stderr([&] { sync_launch_at_login_on_start(t.app); }),
            "Could not sync launch-on-startup state: Could not enable launch on startup: boom\n");
  EXPECT_EQ(launch.calls, std::vector<std::string>{"enable"});  // default launchOnStartup true
}

struct CloseCase {
  const char* name;
  std::optional<bool> minimize_to_tray;  // nothing: no state file
  bool unreadable;
  bool hides;
};

class CloseRequestTest : public SettingsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRequestTest, HidesOnlyWhenTheStateSaysSo) {
  const auto& c = GetParam();
  if (c.minimize_to_tray) {
    PersistedState s;
    s.settings.minimize_to_tray = *c.minimize_to_tray;
    commands::save_state(t.app, s);
  }
  if (c.unreadable) fs::create_directories(state_path());
  EXPECT_EQ(close_hides_window(t.app), c.hides);

  // Read afresh on every request.
  if (c.minimize_to_tray) {
    // Flips the stored value and asks again, so an answer remembered from the first request would
    // be wrong now.
    commands::update_state(t.app, [](PersistedState& s) {
      s.settings.minimize_to_tray = !s.settings.minimize_to_tray;
      return true;
    });
    // In both rows that store a state, hides equals the setting, so flipping the setting must flip
    // the answer.
    EXPECT_EQ(close_hides_window(t.app), !c.hides);
  }
}

// With no state file, or one that cannot be read, the answer is false and the window is not
// hidden. The failed read does not surface as an error.
INSTANTIATE_TEST_SUITE_P(
    States, CloseRequestTest,
    ::testing::Values(CloseCase{"NoStateFile", std::nullopt, false, false},
                      CloseCase{"MinimizeToTrayOn", true, false, true},
                      CloseCase{"MinimizeToTrayOff", false, false, false},
                      CloseCase{"Unreadable", std::nullopt, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrova
