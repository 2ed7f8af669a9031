/*
 * Exercises how an OBS installation on macOS is detected, validated, chosen and saved, with real
 * folders under a temporary home. The first tests hand settings directly to
 * detect_obs_installation and compare the state it returns. The later ones share a fixture and run
 * the commands that load and save a state file, comparing both the reply and what is left on disk.
 * Paths exist only once a temporary home does, so table rows hold functions of that home instead
 * of fixed strings. Disk content has to be arranged before the call under test.
 */
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/detect_obs/detect_obs.h"
#include "commands/store/store.h"
#include "commands/validate_obs/validate_obs.h"
#include "lib/all_commands.h"
#include "lib/dispatcher.h"
#include "obs_fixture.h"
#include "support/calls.h"
#include "utils/errors.h"
#include "utils/json_write.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = kestrova::commands;
namespace models = kestrova::models;
using kestrova::AppError;
using kestrova::testing::read_file;
using kestrova::testing::rejection_of;
using kestrova::testing::write_file;
using obs_fixture::ObsHome;

// Compared as a whole, and also spliced unescaped into an expected JSON record, so the text must
// not contain characters that JSON would escape.
constexpr const char* kNotFound =
    "OBS.app was not found in /Applications or ~/Applications. Choose OBS.app manually to "
    "continue.";

// --- detection order ------------------------------------------------------------

struct DetectionCase {
  // Also becomes the suffix of the generated test's name, so it must be unique and made of
  // letters, digits or underscores.
  std::string name;
  std::function<void(const ObsHome&)> arrange;
  // The saved setting handed to detection; nullopt stands for nothing saved. The expected
  // stored_path is separate because a saved path that fails validation comes back as nullopt.
  std::function<std::optional<std::string>(const ObsHome&)> stored;
  // Empties the home folder setting before the call. The row that sets it has a bundle at the
  // system place and still expects nothing detected.
  bool home_unknown;
  // expected
  std::function<std::optional<std::string>(const ObsHome&)> stored_path;
  // The location detection settles on, which can be a parent of the stored path. nullopt also
  // means the state must be invalid and ask for a manual choice.
  std::function<std::optional<fs::path>(const ObsHome&)> detected;
  // The exact paths tried, in order. Detection stops at the first valid one, so later candidates
  // must be absent from the list.
  std::function<std::vector<std::string>(const ObsHome&)> checked;
};

// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the struct. It
// has to stay in the namespace of DetectionCase to be found.
std::ostream& operator<<(std::ostream& os, const DetectionCase& c) { return os << c.name; }

// Two empty answers are needed because the columns differ in type: stored paths are text, detected
// locations are fs::path.
auto none = [](const ObsHome&) -> std::optional<std::string> { return std::nullopt; };
auto nowhere = [](const ObsHome&) -> std::optional<fs::path> { return std::nullopt; };
auto at_system = [](const ObsHome& h) -> std::optional<fs::path> { return h.system_bundle(); };
auto at_user = [](const ObsHome& h) -> std::optional<fs::path> { return h.user_bundle(); };
void no_obs(const ObsHome&) {}
// No Info.plist is written here or for the user bundle, so these rows also show that the
// executable alone is enough for detection.
void system_obs(const ObsHome& h) { obs_fixture::make_bundle(h.system_bundle()); }
void user_obs(const ObsHome& h) { obs_fixture::make_bundle(h.user_bundle()); }
std::string text(const fs::path& p) { return p.string(); }

// A stored path is tried first, then the system place, then the user place. With home/Movies
// stored and a system bundle present, the checked list is Movies, then the system bundle, and
// stored_path is empty. A stored path equal to a candidate is listed once, not twice. A stored
// OBS.app/Contents is detected as OBS.app, while stored_path keeps the longer text. An empty
// stored string still counts as a path that was checked.
const std::vector<DetectionCase> kDetectionCases = {
    {"NothingAnywhere", no_obs, none, false, none, nowhere,
     [](auto& h) { return std::vector{text(h.system_bundle()), text(h.user_bundle())}; }},
    {"SystemBundle", system_obs, none, false, none, at_system,
     [](auto& h) { return std::vector{text(h.system_bundle())}; }},
    {"UserBundleOnly", user_obs, none, false, none, at_user,
     [](auto& h) { return std::vector{text(h.system_bundle()), text(h.user_bundle())}; }},
    {"StoredSupportFolderWins", system_obs,
     [](auto& h) -> std::optional<std::string> { return text(h.support()); }, false,
     [](auto& h) -> std::optional<std::string> { return text(h.support()); },
     [](auto& h) -> std::optional<fs::path> { return h.support(); },
     [](auto& h) { return std::vector{text(h.support())}; }},
    {"StoredPathInsideBundleKeepsItsText", system_obs,
     [](auto& h) -> std::optional<std::string> { return text(h.system_bundle() / "Contents"); },
     false, [](auto& h) -> std::optional<std::string> { return text(h.system_bundle() / "Contents"); },
     at_system, [](auto& h) { return std::vector{text(h.system_bundle() / "Contents")}; }},
    {"StoredInvalidThenSystemBundle", system_obs,
     [](auto& h) -> std::optional<std::string> { return text(h.home() / "Movies"); }, false, none,
     at_system,
     [](auto& h) { return std::vector{text(h.home() / "Movies"), text(h.system_bundle())}; }},
    {"StoredEqualsFirstCandidateAndIsInvalid", user_obs,
     [](auto& h) -> std::optional<std::string> { return text(h.system_bundle()); }, false, none,
     at_user,
     [](auto& h) { return std::vector{text(h.system_bundle()), text(h.user_bundle())}; }},
    {"StoredEqualsFirstCandidateNothingValid", no_obs,
     [](auto& h) -> std::optional<std::string> { return text(h.system_bundle()); }, false, none,
     nowhere,
     [](auto& h) { return std::vector{text(h.system_bundle()), text(h.user_bundle())}; }},
    {"StoredEmptyText", no_obs, [](auto&) -> std::optional<std::string> { return ""; }, false, none,
     nowhere,
     [](auto& h) {
       // The element type is spelled out because it cannot be deduced from a string literal mixed
       // with std::string values.
       return std::vector<std::string>{"", text(h.system_bundle()), text(h.user_bundle())};
     }},
    {"HomeUnknownChecksOnlyTheSystemPlace", system_obs, none, true, none, nowhere,
     [](auto& h) { return std::vector{text(h.system_bundle())}; }},
};

class DetectObsInstallation : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(DetectObsInstallation, FollowsTheCheckingOrder) {
  const auto& c = GetParam();
  ObsHome h;
  c.arrange(h);
  models::AppSettings settings;
  settings.obs_path = c.stored(h);
  const auto expected_checked = c.checked(h);
  // The expected list is built before this line because user paths derive from the home folder.
  // stored_path and detected are evaluated after it, so a row with home_unknown must not use the
  // home in those two.
  if (c.home_unknown) h.app().folders.home.clear();

  const auto state = cmd::detect_obs_installation(h.app(), settings);

  EXPECT_EQ(state.platform, "macos");
  EXPECT_EQ(state.stored_path, c.stored_path(h));
  EXPECT_EQ(state.checked_paths, expected_checked);
  const auto detected = c.detected(h);
  EXPECT_EQ(state.is_valid, detected.has_value());
  if (detected) {
    EXPECT_EQ(state.detected_path, text(*detected));
    EXPECT_FALSE(state.requires_manual_selection);
  } else {
    EXPECT_EQ(state.detected_path, std::nullopt);
    EXPECT_TRUE(state.requires_manual_selection);
    EXPECT_EQ(state.message, kNotFound);
  }
  // Holds for every row, found or not: support describes the platform, not the presence of OBS.
  EXPECT_TRUE(state.is_supported);
}

INSTANTIATE_TEST_SUITE_P(Places, DetectObsInstallation, ::testing::ValuesIn(kDetectionCases),
                         [](const auto& p) { return p.param.name; });

// The page reads these records key for key.
TEST(DetectionRecords, FoundAndNotFoundInTheirWrittenForm) {
  // Whole strings are compared, so key order counts and an absent value must be written as null,
  // not left out. The version comes from the bundle's Info.plist, and the install target is the
  // plugins folder under the home even though the bundle was found elsewhere.
  ObsHome h;
  obs_fixture::make_bundle(h.user_bundle(), obs_fixture::xml_info_plist(
                                                obs_fixture::short_version_entry("30.2.3")));
  const auto found = cmd::detect_obs_installation(h.app(), {});
  const std::string s = text(h.system_bundle()), u = text(h.user_bundle());
  const std::string p = text(h.plugins());
  EXPECT_EQ(kestrova::json::to_compact(found),
            R"({"platform":"macos","storedPath":null,"detectedPath":")" + u +
                R"(","obsVersion":"30.2.3","installTargetPath":")" + p +
                R"(","installTargetLabel":"OBS user plugin folder","validationKind":"macos-app-bundle","isValid":true,"isSupported":true,"requiresManualSelection":false,"message":"OBS.app was found and macOS plugin installs can target your user plugin folder.","checkedPaths":[")" +
                s + R"(",")" + u + R"("]})");

  // Same home with the bundle gone: the checked paths stay the same while the detected values turn
  // to null.
  fs::remove_all(h.user_bundle());
  EXPECT_EQ(kestrova::json::to_compact(cmd::detect_obs_installation(h.app(), {})),
            R"({"platform":"macos","storedPath":null,"detectedPath":null,"obsVersion":null,"installTargetPath":null,"installTargetLabel":null,"validationKind":null,"isValid":false,"isSupported":true,"requiresManualSelection":true,"message":")" +
                std::string(kNotFound) + R"(","checkedPaths":[")" + s + R"(",")" + u + R"("]})");
}

// An OBS.app folder without the executable inside is named, with what it
// lacks; anything else that is not a bundle keeps the not-found text.
TEST(DetectionMessage, NamesAnOBSAppFolderWithoutItsExecutable) {
  auto missing_in = [](const fs::path& bundle) {
    return text(bundle) +
           " has no OBS executable inside it (Contents/MacOS/OBS is missing). Reinstall OBS Studio or "
           "choose OBS.app manually to continue.";
  };
  struct Case {
    std::string name;
    std::function<void(const ObsHome&)> arrange;
    std::function<std::optional<std::string>(const ObsHome&)> stored;
    std::function<std::string(const ObsHome&)> message;
  };
  // Only a folder gets the specific message; a plain file named OBS.app gets the general one. When
  // both places hold an incomplete folder, the system one is named because it is checked first. A
  // stored bundle such as OBS-30.app shows that the name need not be exactly OBS.app.
  const std::vector<Case> cases = {
      {"empty system bundle", [](auto& h) { fs::create_directories(h.system_bundle()); }, none,
       [&](auto& h) { return missing_in(h.system_bundle()); }},
      {"user bundle with an empty MacOS folder",
       [](auto& h) { fs::create_directories(h.user_bundle() / "Contents" / "MacOS"); }, none,
       [&](auto& h) { return missing_in(h.user_bundle()); }},
      {"the first such folder checked is named",
       [](auto& h) {
         fs::create_directories(h.system_bundle() / "Contents");
         fs::create_directories(h.user_bundle());
       },
       none, [&](auto& h) { return missing_in(h.system_bundle()); }},
      {"stored bundle elsewhere",
       [](auto& h) { fs::create_directories(h.home() / "Apps" / "OBS-30.app" / "Contents"); },
       [](auto& h) -> std::optional<std::string> { return text(h.home() / "Apps" / "OBS-30.app"); },
       [&](auto& h) { return missing_in(h.home() / "Apps" / "OBS-30.app"); }},
      {"a file named OBS.app", [](auto& h) { kestrova::testing::write_file(h.system_bundle(), "x"); }, none,
       [](auto&) { return std::string(kNotFound); }},
      {"no OBS.app at all", no_obs, none, [](auto&) { return std::string(kNotFound); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so folders made for one cannot change the message of the next.
    ObsHome h;
    c.arrange(h);
    models::AppSettings settings;
    settings.obs_path = c.stored(h);
    const auto state = cmd::detect_obs_installation(h.app(), settings);
    EXPECT_FALSE(state.is_valid);
    EXPECT_TRUE(state.requires_manual_selection);
    EXPECT_EQ(state.message, c.message(h));
  }
}

// --- commands -------------------------------------------------------------------

class ObsCommands : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with its own home and
  // state.
  ObsHome h;

  // Reads the handle through h.t.app because ObsHome::app() is not const and could not be called
  // from this const method.
  fs::path state_file() const { return cmd::state_file_path(h.t.app); }

  // A state with settings that saving an OBS path must leave alone.
  models::PersistedState seed() {
    // Returns what was saved so a test can compare against it or extend it. Calling it again
    // overwrites the file, which also drops an OBS path saved earlier.
    models::PersistedState state;
    state.settings.install_scope = "system";
    state.settings.launch_on_startup = false;
    state.settings.theme = "light";
    cmd::save_state(h.app(), state);
    return state;
  }

  // A folder where state.json should be: loading it fails.
  void make_state_unreadable() {
    // The file has to go first, since create_directories does not replace an existing file with a
    // folder.
    fs::remove(state_file());
    fs::create_directories(state_file());
  }
};

TEST_F(ObsCommands, SaveStoresTheResolvedLocation) {
  struct Case {
    std::string name;
    std::function<fs::path(const ObsHome&)> given;
    std::function<fs::path(const ObsHome&)> stored;
  };
  const std::vector<Case> cases = {
      {"path inside the bundle", [](auto& home) { return home.system_bundle() / "Contents" / "MacOS"; },
       [](auto& home) { return home.system_bundle(); }},
      {"plugins folder", [](auto& home) { return home.plugins(); },
       [](auto& home) { return home.support(); }},
  };
  obs_fixture::make_bundle(h.system_bundle());
  for (const auto& c : cases) {
    // Seeding inside the loop resets the path saved by the previous case, so each save starts from
    // the same settings.
    auto before = seed();
    const std::string stored = text(c.stored(h));

    const auto reply = cmd::persist_obs_path(h.app(), text(c.given(h)));

    EXPECT_EQ(reply.stored_path, stored) << c.name;
    EXPECT_EQ(reply.detected_path, stored) << c.name;
    // The resolved location is listed here, not the path that was given.
    EXPECT_EQ(reply.checked_paths, std::vector{stored}) << c.name;
    EXPECT_TRUE(reply.is_valid) << c.name;
    // Comparing the complete settings shows that only the path and the setup flag changed, and
    // that the seeded scope, startup and theme values survived.
    auto expected = before.settings;
    expected.obs_path = stored;
    expected.setup_completed = true;
    EXPECT_EQ(cmd::load_state(h.app()).settings, expected) << c.name;
  }
}

TEST_F(ObsCommands, SaveOfAnInvalidPathChangesNothing) {
  seed();
  const std::string before = read_file(state_file());
  // The trailing slash must reappear in the message, which shows that the path is quoted as given
  // and not in a tidied form.
  const std::string given = text(h.home() / "Movies") + "/";
  EXPECT_EQ(rejection_of([&] { cmd::persist_obs_path(h.app(), given); }),
            given +
                " is not a valid OBS location: expected OBS.app or the obs-studio support folder "
                "in Library/Application Support");
  EXPECT_EQ(read_file(state_file()), before);
}

// The support folder with a NUL and more after it: the path is refused, not
// cut short to the valid folder in front of the NUL.
TEST_F(ObsCommands, PathHoldingANulIsRefused) {
  seed();
  fs::create_directories(h.plugins());
  const std::string before = read_file(state_file());
  // The NUL is added through the count constructor, because a "\0" literal would be read as an
  // empty C string and add nothing.
  const std::string given = text(h.support()) + std::string(1, '\0') + "/elsewhere";
  EXPECT_EQ(rejection_of([&] { cmd::persist_obs_path(h.app(), given); }), "The path contains a NUL character.");
  EXPECT_EQ(rejection_of([&] { cmd::validate_obs_path_command(h.app(), given); }),
            "The path contains a NUL character.");
  EXPECT_EQ(read_file(state_file()), before);
}

TEST_F(ObsCommands, SaveReportsStateThatCannotBeLoadedOrSaved) {
  // The path itself is acceptable, so the rejection comes from the state. rfind with position 0
  // tests for a prefix, leaving the rest of the message free to vary.
  fs::create_directories(h.support());
  make_state_unreadable();
  EXPECT_EQ(rejection_of([&] { cmd::persist_obs_path(h.app(), text(h.support())); })
                .rfind("I/O error: ", 0),
            0u);

  // The configuration folder is a file: loading finds no state, saving fails.
  fs::remove_all(h.app().folders.config);
  write_file(h.app().folders.config, "in the way");
  EXPECT_EQ(rejection_of([&] { cmd::persist_obs_path(h.app(), text(h.support())); })
                .rfind("I/O error: ", 0),
            0u);
  // The failed save must not have replaced or altered the file that blocks it.
  EXPECT_EQ(read_file(h.app().folders.config), "in the way");
}

TEST_F(ObsCommands, DetectUsesTheStoredSettings) {
  auto state = seed();
  state.settings.obs_path = text(h.support());
  cmd::save_state(h.app(), state);
  const auto reply = cmd::detect_obs(h.app());
  EXPECT_EQ(reply.stored_path, text(h.support()));
  EXPECT_EQ(reply.validation_kind, "macos-support-root");

  // An unreadable state is reported as an error, not treated as if no path had been stored.
  make_state_unreadable();
  EXPECT_EQ(rejection_of([&] { cmd::detect_obs(h.app()); }).rfind("I/O error: ", 0), 0u);
}

TEST_F(ObsCommands, DismissedChooserAnswersAsDetect) {
  obs_fixture::make_bundle(h.user_bundle());
  seed();
  const std::string before = read_file(state_file());
  // An empty optional plays the part of a user who closes the chooser without picking a folder.
  h.t.desktop.next_chosen_folder.reset();

  const auto reply = cmd::choose_obs_directory(h.app());

  // Comparing the JSON text covers all the written fields at once.
  EXPECT_EQ(kestrova::json::to_compact(reply), kestrova::json::to_compact(cmd::detect_obs(h.app())));
  EXPECT_EQ(reply.detected_path, text(h.user_bundle()));
  EXPECT_EQ(read_file(state_file()), before);

  // Dismissing the chooser still loads the state, so a load failure surfaces here as well.
  make_state_unreadable();
  EXPECT_EQ(rejection_of([&] { cmd::choose_obs_directory(h.app()); }).rfind("I/O error: ", 0), 0u);
}

TEST_F(ObsCommands, ChosenFolderIsSaved) {
  obs_fixture::make_bundle(h.user_bundle());
  // A folder inside the bundle is chosen, yet the bundle itself must be stored, as when a path is
  // saved directly.
  h.t.desktop.next_chosen_folder = h.user_bundle() / "Contents";

  const auto reply = cmd::choose_obs_directory(h.app());

  EXPECT_EQ(reply.stored_path, text(h.user_bundle()));
  const auto settings = cmd::load_state(h.app()).settings;
  EXPECT_EQ(settings.obs_path, text(h.user_bundle()));
  EXPECT_TRUE(settings.setup_completed);

  // A choice outside any OBS location is rejected with the same text as a direct save.
  h.t.desktop.next_chosen_folder = h.home() / "Desktop";
  EXPECT_EQ(rejection_of([&] { cmd::choose_obs_directory(h.app()); }),
            text(h.home() / "Desktop") +
                " is not a valid OBS location: expected OBS.app or the obs-studio support folder "
                "in Library/Application Support");
}

// A folder whose name is not UTF-8 still gives a reply the page can read.
TEST_F(ObsCommands, NonUtf8FolderNamesAreShownWithReplacementCharacters) {
  // The byte E9 opens a multi-byte UTF-8 sequence, but a slash follows it, so the name is
  // malformed. The file system holding the temporary home has to accept such names.
  const fs::path parent = h.home() / std::string("caf\xE9");
  obs_fixture::make_bundle(parent / "OBS.app");
  h.t.desktop.next_chosen_folder = parent / "OBS.app";

  const auto reply = cmd::choose_obs_directory(h.app());

  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; it takes the place of the
  // single bad byte.
  const std::string shown = text(h.home()) + "/caf\xEF\xBF\xBD/OBS.app";
  EXPECT_EQ(reply.detected_path, shown);
  EXPECT_EQ(reply.stored_path, shown);
  EXPECT_NO_THROW(kestrova::json::to_compact(reply));
}

TEST_F(ObsCommands, ValidateCommandTouchesNoState) {
  obs_fixture::make_bundle(h.system_bundle());
  const std::string given = text(h.system_bundle() / "Contents") + "/";

  const auto reply = cmd::validate_obs_path_command(h.app(), given);

  EXPECT_EQ(reply.stored_path, text(h.system_bundle()));
  EXPECT_EQ(reply.detected_path, text(h.system_bundle()));
  // Unlike saving, validation lists the path exactly as given, trailing slash included, while the
  // stored and detected paths are resolved to the bundle.
  EXPECT_EQ(reply.checked_paths, std::vector{given});
  // No state was seeded, so a file here could only have come from the command.
  EXPECT_FALSE(fs::exists(state_file()));

  EXPECT_EQ(rejection_of([&] { cmd::validate_obs_path_command(h.app(), "relative/OBS.app"); }),
            "relative/OBS.app is not a valid OBS location: expected OBS.app or the obs-studio "
            "support folder in Library/Application Support");
}

TEST_F(ObsCommands, TableBindsTheFourCommands) {
  auto table = cmd::detect_obs_commands();
  // Looks a command up by name and runs its handler. ADD_FAILURE is used because GoogleTest's
  // fatal assertions need a function returning void; the empty string then makes the caller's
  // comparison fail too.
  auto call = [&](const std::string& name, std::vector<std::any> args) {
    for (auto& spec : table)
      if (spec.name == name) return spec.handler(h.app(), args);
    ADD_FAILURE() << name << " is not in the table";
    return std::string();
  };
  obs_fixture::make_bundle(h.system_bundle());
  const std::string bundle = text(h.system_bundle());

  // Detection and the chooser run before the save, since a stored path would change the reply they
  // are compared with.
  const std::string detected = call("detect_obs", {});
  EXPECT_EQ(detected, kestrova::json::to_compact(cmd::detect_obs(h.app())));
  // No folder was set for the chooser, so it answers as a dismissed one does.
  EXPECT_EQ(call("choose_obs_directory", {}), detected);
  EXPECT_EQ(call("validate_obs_path_command", {bundle}),
            kestrova::json::to_compact(cmd::validate_obs_path_command(h.app(), bundle)));
  EXPECT_EQ(call("save_obs_path", {bundle}),
            kestrova::json::to_compact(cmd::persist_obs_path(h.app(), bundle)));
  EXPECT_EQ(cmd::load_state(h.app()).settings.obs_path, bundle);
}

}  // namespace
