/*
 * Checks where an install puts its files and how it recognises a theme: the managed script and
 * theme folders, the two theme tests, and the lookup of the OBS location from the saved settings.
 * Each test that touches folders builds its own TestApp and compares against paths under that
 * app's home. The parameterised suites first let a case adjust an entry or arrange the app, then
 * make one call and compare the outcome. A failed location lookup is checked twice, in the
 * returned reply and in the event sent to the desktop.
 */
#include "commands/install_plugin/obs_location.h"
#include "commands/plugin_paths/plugin_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "commands/store/store.h"
#include "models/plugin.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = kestrova::commands;
namespace models = kestrova::models;
using kestrova::AppError;
using kestrova::testing::TestApp;
using kestrova::testing::write_file;

// Built from the home folder and not from folders.application_support, so the expected path does
// not depend on the setting the code under test reads.
fs::path obs_folder(const TestApp& t) {
  return t.app.folders.home / "Library" / "Application Support" / "obs-studio";
}

// --- managed folders -------------------------------------------------------------------

TEST(ManagedFolders, ScriptsFolderIsNamedForEitherKindAndNothingIsCreated) {
  TestApp t;
  // The given OBS path has no influence here: for either kind the scripts folder lies in the
  // user's support folder, not inside the app bundle.
  for (const char* kind : {"macos-app-bundle", "macos-support-root"}) {
    EXPECT_EQ(cmd::managed_script_root(t.app, "/Applications/OBS.app", kind),
              obs_folder(t) / "scripts");
  }
  // Asking for the scripts folder must leave the disk untouched, unlike the themes folder in the
  // next test.
  EXPECT_FALSE(fs::exists(obs_folder(t)));
}

TEST(ManagedFolders, ThemesFolderIsCreated) {
  TestApp t;
  // The support folder does not exist yet in a new TestApp, so its missing parents have to be
  // created along with the themes folder.
  const auto themes = cmd::managed_theme_root(t.app, obs_folder(t), "macos-support-root");
  EXPECT_EQ(themes, obs_folder(t) / "themes");
  EXPECT_TRUE(fs::is_directory(themes));
}

TEST(ManagedFolders, AThemesFolderThatCannotBeCreatedIsAnIoError) {
  TestApp t;
  // A plain file in place of the parent folder makes creating "themes" below it fail.
  write_file(obs_folder(t), "a file where the folder belongs");
  try {
    cmd::managed_theme_root(t.app, obs_folder(t), "macos-support-root");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    // rfind() with position 0 matches only at the start. The rest of the message comes from the
    // system and is not compared.
    EXPECT_EQ(e.display().rfind("I/O error: ", 0), 0u) << e.display();
  }
}

TEST(ManagedFolders, WithoutAnApplicationSupportFolderNeitherIsNamed) {
  TestApp t;
  // The home folder stays set, so the error shows that neither function falls back to deriving the
  // path from it.
  t.app.folders.application_support.clear();
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { cmd::managed_script_root(t.app, "/x", "macos-support-root"); },
           [&] { cmd::managed_theme_root(t.app, "/x", "macos-support-root"); }}) {
    try {
      call();
      FAIL() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Message);
      EXPECT_EQ(e.display(), "Could not resolve the system config directory.");
    }
  }
}

// --- theme tests ---------------------------------------------------------------------------

struct ThemeEntryCase {
  std::string name;
  // Applied to an entry whose category is "Plugins", so the one field a case changes decides the
  // result.
  std::function<void(models::PluginCatalogEntry&)> adjust;
  bool theme;
};

// Lets GoogleTest print the case by name; without it a failure would show the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const ThemeEntryCase& c) { return os << c.name; }

class IsThemeResource : public ::testing::TestWithParam<ThemeEntryCase> {};

TEST_P(IsThemeResource, Decides) {
  models::PluginCatalogEntry e;
  e.category = "Plugins";
  GetParam().adjust(e);
  EXPECT_EQ(cmd::is_theme_resource(e), GetParam().theme);
}

// Any one of the three fields is enough. The category must match as a whole, so "Themes & Skins"
// does not count, and the resource type must be exactly "theme". The names double as test names
// and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PluginPaths, IsThemeResource,
    ::testing::Values(
        ThemeEntryCase{"NothingSaysTheme", [](auto&) {}, false},
        ThemeEntryCase{"CategoryInAnyCase", [](auto& e) { e.category = "Themes"; }, true},
        ThemeEntryCase{"ResourceTypeExactly", [](auto& e) { e.resource_type = "theme"; }, true},
        ThemeEntryCase{"ResourceTypeCapitalised", [](auto& e) { e.resource_type = "Theme"; },
                       false},
        ThemeEntryCase{
            "ThemeBundle",
            [](auto& e) { e.resource_install_type = models::ResourceInstallType::ThemeBundle; },
            true},
        ThemeEntryCase{"CategoryWithMore", [](auto& e) { e.category = "Themes & Skins"; }, false}),
    [](const auto& p) { return p.param.name; });

struct DescriptorCase {
  std::string name;
  std::vector<std::string> paths;
  std::vector<std::string> extensions;
  // When set, a path with any folder part is passed over, even "./dark.qss".
  bool top_level_only;
  bool found;
};

std::ostream& operator<<(std::ostream& os, const DescriptorCase& c) { return os << c.name; }

class ThemeHasDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ThemeHasDescriptor, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(cmd::theme_has_descriptor(c.paths, c.extensions, c.top_level_only), c.found);
}

// Extensions are given without the dot and match in any letter case, so "Dark.QSS" satisfies
// "qss". Only the last one counts: "dark.qss.bak" has "bak", and ".qss" is a name without
// extension. An extension that is not UTF-8 never matches, not even the same bytes in the wanted
// list.
INSTANTIATE_TEST_SUITE_P(
    PluginPaths, ThemeHasDescriptor,
    ::testing::Values(
        DescriptorCase{"QssAtTheRoot", {"README.md", "dark.qss"}, {"qss"}, true, true},
        DescriptorCase{"QssInAFolderIsNotTopLevel", {"themes/dark.qss"}, {"qss"}, true, false},
        DescriptorCase{"QssInAFolderAnywhere", {"themes/dark.qss"}, {"qss"}, false, true},
        DescriptorCase{"DotPrefixIsNotTopLevel", {"./dark.qss"}, {"qss"}, true, false},
        DescriptorCase{"UpperCaseExtension", {"Dark.QSS"}, {"qss"}, true, true},
        DescriptorCase{"HiddenFileHasNoExtension", {".qss"}, {"qss"}, false, false},
        DescriptorCase{"EitherOfTwo", {"a/b/Dark.ovt"}, {"obt", "ovt"}, false, true},
        DescriptorCase{"OtherExtension", {"dark.qss.bak"}, {"qss"}, false, false},
        DescriptorCase{"NotUtf8Extension", {"dark.q\xFFss"}, {"q\xFFss"}, false, false},
        DescriptorCase{"Nothing", {}, {"qss"}, false, false}),
    [](const auto& p) { return p.param.name; });

// --- the install location -----------------------------------------------------------------

struct LocationCase {
  std::string name;
  std::function<void(TestApp&)> arrange;
  std::string code;  // empty: a location is expected
  // Takes the app because some messages contain paths in its home folder. It may be null when a
  // location is expected, as the test returns before calling it.
  std::function<std::string(const TestApp&)> message;
};

std::ostream& operator<<(std::ostream& os, const LocationCase& c) { return os << c.name; }

// Saves an otherwise default state, so the OBS path is the only setting a case brings in.
void store_obs_path(TestApp& t, const std::string& path) {
  models::PersistedState state;
  state.settings.obs_path = path;
  cmd::save_state(t.app, state);
}

class InstallLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(InstallLocation, ResolvesOrFails) {
  const auto& c = GetParam();
  TestApp t;
  // Has to come before the lookup, which reads what the case saved or blocked on disk.
  c.arrange(t);
  const auto result = cmd::resolved_obs_location(t.app, "some-plugin");
  const auto events = t.desktop.events();
  if (c.code.empty()) {
    // Ends the test on the wrong alternative, since std::get would throw on it.
    ASSERT_TRUE(std::holds_alternative<cmd::ResolvedObsLocation>(result));
    const auto& location = std::get<cmd::ResolvedObsLocation>(result);
    EXPECT_EQ(location.install_target_path, obs_folder(t) / "plugins");
    EXPECT_EQ(location.install_target_label, "OBS user plugin folder");
    // A successful lookup reports nothing; only a failure sends an event.
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_TRUE(std::holds_alternative<models::InstallResponse>(result));
  const auto& reply = std::get<models::InstallResponse>(result);
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, c.code);
  EXPECT_EQ(reply.message, c.message(t));
  // Exactly one event, marked as terminal, tells the listener that no further progress will
  // follow.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "install-progress");
  EXPECT_NE(events[0].second.find(R"("stage":"error")"), std::string::npos) << events[0].second;
  EXPECT_NE(events[0].second.find(R"("terminal":true)"), std::string::npos) << events[0].second;
}

INSTANTIATE_TEST_SUITE_P(
    PluginPaths, InstallLocation,
    ::testing::Values(
        LocationCase{"NotConfigured", [](TestApp&) {}, "OBS_PATH_INVALID",
                     [](const TestApp&) {
                       return std::string(
                           "OBS Studio is not configured yet. Finish setup before installing "
                           "plugins.");
                     }},
        LocationCase{"NoLongerValid",
                     [](TestApp& test) {
                       // The folder is never created, so the saved path points nowhere.
                       store_obs_path(test, (test.app.folders.home / "Gone").string());
                     },
                     "OBS_PATH_INVALID",
                     [](const TestApp& test) {
                       return (test.app.folders.home / "Gone").string() +
                              " is not a valid OBS location: expected OBS.app or the obs-studio "
                              "support folder in Library/Application Support";
                     }},
        LocationCase{
            "StateUnreadable",
            [](TestApp& test) {
              // Puts a folder where the state file belongs, so reading the state fails.
              fs::create_directories(cmd::state_file_path(test.app) / "in-the-way");
            },
            "OBS_PATH_INVALID",
            [](const TestApp& test) {
              // Takes the expected text from the same failing load, which shows that the reply
              // passes the error on unchanged. Should the load succeed, the text below matches no
              // reply and the case fails.
              try {
                cmd::load_state(test.app);
              } catch (const AppError& e) {
                return e.display();
              }
              return std::string("the state loaded");
            }},
        LocationCase{"SupportFolder",
                     [](TestApp& test) { store_obs_path(test, obs_folder(test).string()); }, "",
                     nullptr}),
    [](const auto& p) { return p.param.name; });

}  // namespace
