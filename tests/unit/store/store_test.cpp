/*
 * Tests how the program's state is loaded from, saved to and changed in state.json. StoreTest
 * gives each test its own application folders, and the parameterised fixtures derived from it add
 * tables of cases for unparsable content, older file locations, blocked replacement and flushing.
 * The failure tests share one pattern: save a known state, provoke the failure, then check the
 * error text, the old bytes and the names left in the folder. The later tests run threads and
 * forked processes against one file to show that update_state loses no change. Several tests alter
 * process-wide settings such as APPDATA, the file size limit, the flush calls or the lock wait,
 * and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/store/store.h"
#include "support/calls.h"
#include "support/immutable.h"
#include "support/small_disk.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/json_write.h"
#include "utils/storage_flush.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using commands::load_state;
using commands::save_state;
using testing::captured_stderr;
using models::PersistedState;

// Apart from the id and the texts built from it, the rows are identical, so the tests can tell
// rows apart and check their order by plugin_id alone.
models::InstallHistoryEntry history_row(const std::string& id) {
  models::InstallHistoryEntry e;
  e.plugin_id = id;
  e.plugin_name = "Plugin " + id;
  e.action = models::InstallHistoryAction::Install;
  e.managed = true;
  e.message = "Installed " + id;
  e.timestamp = "2026-03-04T05:06:07+00:00";
  e.file_count = 3;
  return e;
}

// Fills settings, an installed plugin with a backup record and a history row, so that a round trip
// covers nested and optional parts as well as plain values.
PersistedState sample_state() {
  PersistedState s;
  s.settings.obs_path = "/Applications/OBS.app";
  s.settings.setup_completed = true;
  s.settings.minimize_to_tray = true;
  s.settings.theme = "light";
  models::InstalledPluginRecord r;
  r.plugin_id = "obs-shaderfilter";
  r.installed_version = "2.3.1";
  r.installed_at = "2026-03-04T05:06:07+00:00";
  r.install_location = "/Users/me/Library/Application Support/obs-studio/plugins";
  r.installed_files = {"obs-shaderfilter.plugin/Contents/Info.plist"};
  r.install_method = models::InstallMethod::Managed;
  r.backup = models::InstallBackupRecord{"/tmp/backup", {"a"}, {}};
  s.installed_plugins[r.plugin_id] = r;
  s.install_history.push_back(history_row("obs-shaderfilter"));
  return s;
}

// The language field serves as a label here: two states made with different names compare unequal,
// which shows which file a state was loaded from.
PersistedState state_named(const std::string& language) {
  PersistedState s;
  s.settings.language = language;
  return s;
}

// Lists one level, folders included. A set makes the comparison independent of directory order and
// shows leftover temporary files as extra names.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Takes APPDATA out of the environment for the length of each test, because a value from the
// machine running the tests could lead the search for older state files out of the test's folders.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once, since the pointer from getenv may no longer be valid after the
    // environment is changed.
    if (const char* v = std::getenv("APPDATA")) saved_appdata_ = v;
    ::unsetenv("APPDATA");
  }
  void TearDown() override {
    if (saved_appdata_) ::setenv("APPDATA", saved_appdata_->c_str(), 1);
    else ::unsetenv("APPDATA");
  }

  // Worked out on each call, so it follows a test that changes folders.config.
  fs::path state_path() const { return t.app.folders.config / "state.json"; }

  testing::TestApp t;
  std::optional<std::string> saved_appdata_;
};

TEST_F(StoreTest, StateFileLivesInTheConfigurationFolder) {
  EXPECT_EQ(commands::state_file_path(t.app), state_path());

  AppHandle nowhere = t.app;
  nowhere.folders.config.clear();
  // The plus sign turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list.
  for (auto op : {+[](const AppHandle& a) { (void)load_state(a); },
                  +[](const AppHandle& a) { save_state(a, PersistedState{}); }}) {
    try {
      op(nowhere);
      // ADD_FAILURE lets the loop go on to the second operation, where FAIL would leave the test.
      ADD_FAILURE() << "expected a path resolution failure";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::PathResolution);
      EXPECT_EQ(e.display(), "Path resolution failed");
    }
  }
}

TEST_F(StoreTest, SaveThenLoadRoundTripsInThePrettyFormWithoutTrailingLineFeed) {
  const PersistedState s = sample_state();
  save_state(t.app, s);

  const std::string text = testing::read_file(state_path());
  EXPECT_EQ(text, json::to_pretty(s));
  // The 18 characters are the opening brace, a line feed, the indented "settings" key and its
  // opening brace with a line feed. This pins the two-space indent independently of to_pretty,
  // which produced the expected text above.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"settings\": {\n");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_state(t.app), s);
  // The temporary file of the save is gone.
  EXPECT_EQ(names_in(t.app.folders.config), std::set<std::string>{"state.json"});

  // A second save replaces the file whole and keeps its permissions.
  const auto private_perms = fs::perms::owner_read | fs::perms::owner_write;
  // The mode is narrowed by hand first, so that a replacement file created with default
  // permissions would show up as a difference.
  fs::permissions(state_path(), private_perms);
  save_state(t.app, PersistedState{});
  EXPECT_EQ(fs::status(state_path()).permissions(), private_perms);
  EXPECT_EQ(testing::read_file(state_path()), json::to_pretty(PersistedState{}));
  EXPECT_EQ(names_in(t.app.folders.config), std::set<std::string>{"state.json"});
}

TEST_F(StoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
  std::string err;
  PersistedState s;
  err = captured_stderr([&] { s = load_state(t.app); });
  EXPECT_EQ(s, PersistedState{});
  EXPECT_TRUE(s.settings.launch_on_startup);
  EXPECT_FALSE(s.settings.minimize_to_tray);
  EXPECT_EQ(err, "");
  // Even the configuration folder stays absent: loading from a fresh profile has no side effect on
  // disk.
  EXPECT_FALSE(fs::exists(t.app.folders.config));
}

// One content that reads as a file but not as a state, with a fragment that the message on stderr
// must contain.
struct UnreadableCase {
  const char* name;
  std::string content;
  const char* reader_says;  // part of the reader's message
};

class UnparsableStateTest : public StoreTest,
                            public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnparsableStateTest, IsSetAsideWithAMessageAndLoadingGoesOnWithDefaults) {
  const auto& c = GetParam();
  // A set-aside file from an earlier failure is already there, so the test also shows that the
  // newer one takes its place.
  testing::write_file(t.app.folders.config / "state.invalid.json", "an older set-aside file");
  testing::write_file(state_path(), c.content);

  PersistedState s;
  const std::string err = captured_stderr([&] { s = load_state(t.app); });

  EXPECT_EQ(s, PersistedState{});
  const std::string prefix = "Ignoring unreadable desktop state at " + state_path().string() + ": ";
  // rfind with position 0 looks at the start of the text alone, so this is a "starts with" check.
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_NE(err.find(c.reader_says), std::string::npos) << err;
  EXPECT_NE(err.find(" at line "), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  // Together with the check above, this means that the whole report is a single line ending in a
  // line feed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  EXPECT_FALSE(fs::exists(state_path()));
  // The rename keeps the bytes as they were, so the user's unreadable state can still be recovered
  // by hand.
  EXPECT_EQ(testing::read_file(t.app.folders.config / "state.invalid.json"), c.content);

  // From now on it counts as absent: no message, defaults, nothing written.
  EXPECT_EQ(captured_stderr([&] { s = load_state(t.app); }), "");
  EXPECT_EQ(s, PersistedState{});
}

INSTANTIATE_TEST_SUITE_P(
    Contents, UnparsableStateTest,
    ::testing::Values(
        UnreadableCase{"OpenBraceOnly", "{", ""},
        UnreadableCase{"EmptyObject", "{}", "missing field `settings`"},
        UnreadableCase{"UnknownStatus",
                       R"({"settings":{},"installedPlugins":{"p":{"pluginId":"p",)"
                       R"("installedVersion":"1","installedAt":"t","installLocation":"/x",)"
                       R"("installedFiles":[],"status":"Installed","sourceType":"archive",)"
                       R"("installKind":"full"}}})",
                       "Installed"},
        UnreadableCase{"NotUtf8", std::string("{\"settings\":{\"language\":\"\xff\xfe\"}}"),
                       "not valid UTF-8"}),
    [](const auto& p) { return std::string(p.param.name); });

// Separates two kinds of failure: content that cannot be parsed is set aside and replaced by
// defaults, while a failed read throws. Falling back to defaults here would let the next save
// overwrite a state that may be intact.
TEST_F(StoreTest, FileThatCannotBeReadFailsTheLoadAndStaysInPlace) {
  // A folder where the file should be: it exists but cannot be read as a file.
  fs::create_directories(state_path());
  try {
    (void)load_state(t.app);
    FAIL() << "expected an I/O error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.display().rfind("I/O error: ", 0), 0u) << e.display();
  }
  EXPECT_TRUE(fs::is_directory(state_path()));
  EXPECT_FALSE(fs::exists(t.app.folders.config / "state.invalid.json"));
}

TEST_F(StoreTest, FileWithoutReadPermissionFailsTheLoad) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop reads for root";
  save_state(t.app, sample_state());
  fs::permissions(state_path(), fs::perms::none);
  try {
    (void)load_state(t.app);
    FAIL() << "expected an I/O error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display().rfind("I/O error: ", 0), 0u) << e.display();
  }
  // Giving the rights back and loading again proves that the refused load neither changed nor
  // moved the file.
  fs::permissions(state_path(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(load_state(t.app), sample_state());
}

// --- migration of the earlier layout ------------------------------------------

struct LegacyCase {
  // One arrangement of older state files and the outcome expected from it. Indexes count from 0
  // while the labels made by legacy() count from 1, so winner 0 means that "legacy-1" is loaded.
  const char* name;
  bool state_json_unparsable;
  // Content of candidates 1 to 4 (nothing = absent).
  std::vector<std::optional<std::string>> candidates;
  int winner;                     // index of the migrated candidate, -1 for none
  std::vector<int> set_aside;     // candidates that end up renamed
};

class LegacyMigrationTest : public StoreTest, public ::testing::WithParamInterface<LegacyCase> {
 protected:
  // The order matters: winner and set_aside are indexes into this list, and the cases expect the
  // first readable entry to be taken. The AppData folder must be the one that the test puts into
  // APPDATA.
  std::vector<fs::path> candidate_paths() const {
    const fs::path home = t.app.folders.home;
    const fs::path appdata = home / "AppData" / "Roaming";
    return {home / "Library" / "Application Support" / "velmora" / "kestrova.json",
            home / ".config" / "velmora" / "kestrova.json", appdata / "velmora" / "config.json",
            appdata / "velmora" / "kestrova.json"};
  }
};

// Gives the text of a valid state file whose language is "legacy-<n>", so the loaded state tells
// which candidate it came from.
std::string legacy(int n) { return json::to_pretty(state_named("legacy-" + std::to_string(n))); }

TEST_P(LegacyMigrationTest, FirstReadableCandidateIsCopiedIntoStateJson) {
  const auto& c = GetParam();
  ::setenv("APPDATA", (t.app.folders.home / "AppData" / "Roaming").c_str(), 1);
  const auto paths = candidate_paths();
  for (std::size_t i = 0; i < c.candidates.size(); ++i)
    if (c.candidates[i]) testing::write_file(paths[i], *c.candidates[i]);
  if (c.state_json_unparsable) testing::write_file(state_path(), "{");

  PersistedState s;
  const std::string err = captured_stderr([&] { s = load_state(t.app); });

  // Holds just the start of the expected message. When state.json is unparsable its report must
  // come first, ahead of those for the candidates.
  std::string expected_err;
  if (c.state_json_unparsable)
    expected_err += "Ignoring unreadable desktop state at " + state_path().string() + ": ";
  for (int i : c.set_aside) {
    // replace_extension swaps ".json" for ".invalid.json", so kestrova.json is expected to become
    // kestrova.invalid.json in the same folder.
    const fs::path aside = fs::path(paths[i]).replace_extension("invalid.json");
    EXPECT_TRUE(fs::exists(aside)) << aside;
    EXPECT_FALSE(fs::exists(paths[i]));
    EXPECT_NE(err.find("Ignoring unreadable desktop state at " + paths[i].string() + ": "),
              std::string::npos)
        << err;
  }
  if (c.state_json_unparsable) {
    EXPECT_EQ(err.rfind(expected_err, 0), 0u) << err;
  }

  // With no usable candidate the load ends in defaults, and it must not write them to state.json.
  if (c.winner < 0) {
    EXPECT_EQ(s, PersistedState{});
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_EQ(err.find("Migrated"), std::string::npos);
    return;
  }
  EXPECT_EQ(s, state_named("legacy-" + std::to_string(c.winner + 1)));
  const std::string migrated =
      "Migrated legacy desktop state from " + paths[c.winner].string() + ".\n";
  ASSERT_GE(err.size(), migrated.size());
  // Comparing the tail of the output shows that the migration is reported last, after any messages
  // about files set aside on the way. The size check before it keeps the subtraction from wrapping
  // around.
  EXPECT_EQ(err.substr(err.size() - migrated.size()), migrated) << err;
  EXPECT_EQ(testing::read_file(state_path()), json::to_pretty(s));
  // Every candidate that was there (and not set aside) is left as it was.
  for (std::size_t i = 0; i < c.candidates.size(); ++i) {
    bool aside = std::find(c.set_aside.begin(), c.set_aside.end(), int(i)) != c.set_aside.end();
    if (c.candidates[i] && !aside) {
      EXPECT_EQ(testing::read_file(paths[i]), *c.candidates[i]);
    }
  }

  // The next load reads state.json and says nothing.
  testing::write_file(paths[c.winner], legacy(99));
  // The winning candidate now holds "legacy-99". Loading the earlier label again proves that the
  // older file is no longer consulted once state.json exists.
  EXPECT_EQ(captured_stderr([&] { s = load_state(t.app); }), "");
  EXPECT_EQ(s, state_named("legacy-" + std::to_string(c.winner + 1)));
}

// Marks a candidate as absent in the table below; the test writes no file for it.
const std::optional<std::string> none;

// The pairs and the full row fix the order of preference between neighbours. The "[]" case is
// valid JSON but no object, so it takes the same path as a broken file: it is renamed and the
// search moves on. In the last case state.json and both candidates fail, which leaves the
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Candidates, LegacyMigrationTest,
    ::testing::Values(
        LegacyCase{"OnlyApplicationSupport", false, {legacy(1), none, none, none}, 0, {}},
        LegacyCase{"ApplicationSupportWinsOverDotConfig", false,
                   {legacy(1), legacy(2), legacy(3), legacy(4)}, 0, {}},
        LegacyCase{"DotConfig", false, {none, legacy(2), legacy(3), none}, 1, {}},
        LegacyCase{"AppDataConfigWinsOverAppDataKestrova", false,
                   {none, none, legacy(3), legacy(4)}, 2, {}},
        LegacyCase{"AppDataKestrova", false, {none, none, none, legacy(4)}, 3, {}},
        LegacyCase{"UnparsableCandidateIsSetAsideAndTheNextOneTried", false,
                   {std::string("{"), legacy(2), none, none}, 1, {0}},
        LegacyCase{"UnparsableAppDataConfig", false, {none, none, std::string("[]"), legacy(4)},
                   3, {2}},
        LegacyCase{"UnparsableStateJsonThenCandidate", true, {legacy(1), none, none, none}, 0,
                   {}},
        LegacyCase{"AllUnparsableGiveDefaults", true,
                   {std::string("{"), std::string("{"), none, none}, -1, {0, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StoreTest, LegacyCandidateThatCannotBeReadEndsTheLoad) {
  const fs::path first = t.app.folders.home / "Library" / "Application Support" / "velmora" /
                         "kestrova.json";
  fs::create_directories(first);  // a folder: exists, cannot be read
  // A perfectly good second candidate is present, and it must not be used: an I/O error on the
  // first one ends the search, unlike content that merely fails to parse.
  testing::write_file(t.app.folders.home / ".config" / "velmora" / "kestrova.json", legacy(2));
  try {
    (void)load_state(t.app);
    FAIL() << "expected an I/O error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(StoreTest, MigratedStateThatCannotBeSavedIsReturnedAllTheSame) {
  const fs::path first = t.app.folders.home / "Library" / "Application Support" / "velmora" /
                         "kestrova.json";
  testing::write_file(first, legacy(1));
  // A file where the configuration folder should be: it cannot be created.
  testing::write_file(t.app.folders.config, "not a folder");

  PersistedState s;
  const std::string err = captured_stderr([&] { s = load_state(t.app); });
  // The migrated state is still handed to the caller when the save fails, so the user keeps their
  // settings for this run and the failure is reported on stderr instead of thrown.
  EXPECT_EQ(s, state_named("legacy-1"));
  const std::string prefix = "Loaded legacy desktop state from " + first.string() +
                             " but could not persist it to the new location: I/O error: ";
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_EQ(testing::read_file(t.app.folders.config), "not a folder");
}

// --- saving safely ----------------------------------------------------------------

TEST_F(StoreTest, StaleTemporaryFileOfAnInterruptedSaveDoesNotDisturbTheState) {
  save_state(t.app, sample_state());
  // What a save that died between writing and renaming leaves behind.
  const fs::path stale = t.app.folders.config / ".state.json.4242-0.tmp";
  // The text stops in the middle of a value, so loading it by mistake would not give the expected
  // state.
  testing::write_file(stale, "{\n  \"settings\": {\n    \"obsPath\": ");

  EXPECT_EQ(load_state(t.app), sample_state());
  save_state(t.app, state_named("after"));
  EXPECT_EQ(load_state(t.app), state_named("after"));
}

// The id of a process that has ended (and been reaped).
pid_t ended_process_id() {
  // The child leaves with _exit so that it runs none of the test program's exit handlers. Waiting
  // for it matters too: until it is reaped, an ended child still occupies its process id and would
  // look alive.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(StoreTest, StaleTemporariesOfEndedWritersAreRemovedAndNothingElse) {
  save_state(t.app, sample_state());
  const std::string ended = std::to_string(ended_process_id());
  const std::string self = std::to_string(::getpid());
  const fs::path config = t.app.folders.config;
  // A temporary is removed when its name is ".state.json.<process id>-<number>.tmp", that process
  // has ended and the entry is a file. Each of the other rows breaks one of these conditions: a
  // living process, a counter that is no number or is left out, another prefix, or a folder.
  struct Case {
    std::string name;
    bool folder;
    bool removed;
  } cases[] = {
      {".state.json." + ended + "-0.tmp", false, true},
      {".state.json." + ended + "-17.tmp", false, true},
      {".state.json." + self + "-0.tmp", false, false},   // a save of this process
      {".state.json.1-0.tmp", false, false},              // a process that still runs
      {".state.json." + ended + "-x.tmp", false, false},
      {".state.json." + ended + ".tmp", false, false},
      {".other.json." + ended + "-0.tmp", false, false},
      {"state.json." + ended + "-0.tmp", false, false},
      {".state.json." + ended + "-1.tmp", true, false},   // not a file
  };
  for (const Case& c : cases) {
    if (c.folder) {
      // The inner folder makes the entry non-empty, so a check of what is left also covers a
      // recursive removal.
      fs::create_directories(config / c.name / "inside");
    } else {
      testing::write_file(config / c.name, "{");
    }
  }

  commands::remove_stale_state_temporaries(t.app);

  for (const Case& c : cases) EXPECT_EQ(fs::exists(config / c.name), !c.removed) << c.name;
  EXPECT_EQ(load_state(t.app), sample_state());
}

TEST_F(StoreTest, StaleTemporaryCleanUpBeforeTheFirstSaveCreatesNothing) {
  commands::remove_stale_state_temporaries(t.app);
  EXPECT_FALSE(fs::exists(t.app.folders.config));
  // An empty configuration path must pass quietly here, although load_state and save_state throw
  // for it. The test fails if the clean-up throws.
  t.app.folders.config.clear();
  commands::remove_stale_state_temporaries(t.app);
}

TEST_F(StoreTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  const PersistedState old_state = sample_state();
  save_state(t.app, old_state);
  const std::string before = testing::read_file(state_path());

  PersistedState big = old_state;
  for (int i = 0; i < 100; ++i) commands::push_install_history(big, history_row("p" + std::to_string(i)));
  // Guards the set-up: the new text must be far larger than the limit chosen below. With over 8
  // times the old size against a limit of 2 times, the write is bound to stop part way.
  ASSERT_GT(json::to_pretty(big).size(), 8 * before.size());

  // Make the write of the new content fail part way (the file size limit
  // stops it with EFBIG), as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the store
  // can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Lowers the soft limit and leaves the hard one alone, so an ordinary user can raise it again
  // afterwards.
  limited.rlim_cur = static_cast<rlim_t>(before.size() * 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The error is kept and judged later, because the limit and the signal handler have to be
  // restored before an assertion can leave the test or the test program writes files of its own.
  std::optional<AppError> failure;
  try {
    save_state(t.app, big);
  } catch (const AppError& e) {
    failure = e;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(failure.has_value()) << "the save should have failed";
  EXPECT_EQ(failure->kind(), AppError::Kind::Io);
  EXPECT_EQ(testing::read_file(state_path()), before);
  EXPECT_EQ(load_state(t.app), old_state);
  // The partly written temporary must have been deleted too, not just kept away from state.json.
  EXPECT_EQ(names_in(t.app.folders.config), std::set<std::string>{"state.json"});
}

// --- a state file that cannot be replaced -----------------------------------------

enum class Blocker { None, LockedFile, ReadOnlyFile, ReadOnlyDisk, FullDisk };

struct ReplaceCase {
  const char* label;
  Blocker blocker;
  // "" when the check passes; else the display text with {state} and
  // {folder} for the paths.
  std::string check_text;
  std::string save_text;
};

// Lets the test framework show a failing case by its label instead of by the raw bytes of the
// struct.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }

class ReplaceStateTest : public StoreTest, public ::testing::WithParamInterface<ReplaceCase> {};

// The check before an install and the save itself refuse a state file that
// may not be replaced, naming it (or its folder) with the reason, and leave
// it whole with no temporary file beside it. The configuration folder is a
// small tmpfs, so that it can be filled or made read-only also for root.
TEST_P(ReplaceStateTest, RefusesNamingTheFileAndLeavesItWhole) {
  const ReplaceCase& c = GetParam();
  testing::SmallDisk disk(t.app.folders.config, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // The state is saved while nothing blocks it yet, so each case starts from a complete file whose
  // bytes can be compared later.
  save_state(t.app, sample_state());
  const std::string before = testing::read_file(state_path());
  // Declared after the disk and therefore destroyed before it, while the folder that holds the
  // file is still there. Just the LockedFile case sets the attribute.
  testing::Immutable locked(state_path());
  switch (c.blocker) {
    case Blocker::None:
      break;
    case Blocker::LockedFile:
      if (!locked.set()) GTEST_SKIP() << "the immutable attribute cannot be set here";
      break;
    case Blocker::ReadOnlyFile:
      // Renaming over a file depends on the rights to its folder, not on the file's own mode. The
      // refusal expected here therefore cannot come from the rename and has to come from a check
      // of the file itself.
      fs::permissions(state_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case Blocker::ReadOnlyDisk:
      ASSERT_TRUE(disk.set_read_only(true));
      break;
    case Blocker::FullDisk:
      testing::SmallDisk::fill(t.app.folders.config / "filler");
      break;
  }
  // Puts the real paths of this run into an expected text, since the temporary folder is not known
  // when the table is written. The first occurrence of each placeholder is replaced, and a text
  // without one comes back unchanged.
  auto expand = [&](std::string text) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{state}", state_path().string()},
                                     {"{folder}", t.app.folders.config.string()}}) {
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
    }
    return text;
  };
  // Turns the outcome into a text that can be compared with the table: the error's display text,
  // or an empty string when nothing was thrown. Other exceptions pass through and fail the test.
  auto failure_of = [](const auto& run) {
    try {
      run();
    } catch (const AppError& e) {
      return e.display();
    }
    return std::string();
  };
  PersistedState next = sample_state();
  // The new state differs from the saved one, so a save that went through would be visible in the
  // file.
  next.settings.obs_path = "/elsewhere";
  EXPECT_EQ(failure_of([&] { commands::check_state_file_replaceable(t.app); }), expand(c.check_text));
  const std::string saved = failure_of([&] { save_state(t.app, next); });
  EXPECT_EQ(saved, expand(c.save_text));
  if (!saved.empty()) {
    EXPECT_EQ(testing::read_file(state_path()), before);
    std::set<std::string> names = names_in(t.app.folders.config);
    // The filler file was put there by the test, so it is taken out before looking for leftovers
    // of the save.
    names.erase("filler");
    EXPECT_EQ(names, std::set<std::string>{"state.json"});
  } else {
    EXPECT_EQ(load_state(t.app), next);
  }
  // Makes the disk writable again before locked and disk are destroyed and the folders are cleared
  // away. It does no harm in the cases that never made it read-only.
  disk.set_read_only(false);
}

// On a read-only disk the check names the folder while the save names the file, so the two
// expected texts differ. The other refusals read the same from both.
INSTANTIATE_TEST_SUITE_P(
    Blockers, ReplaceStateTest,
    ::testing::Values(
        ReplaceCase{"writable", Blocker::None, "", ""},
        ReplaceCase{"locked", Blocker::LockedFile, "I/O error: Could not write to {state}: Operation not permitted (os error 1)",
                    "I/O error: Could not write to {state}: Operation not permitted (os error 1)"},
        ReplaceCase{"read_only_file", Blocker::ReadOnlyFile,
                    "I/O error: Could not write to {state}: Permission denied (os error 13)",
                    "I/O error: Could not write to {state}: Permission denied (os error 13)"},
        ReplaceCase{"read_only_disk", Blocker::ReadOnlyDisk,
                    "I/O error: Could not write to {folder}: Read-only file system (os error 30)",
                    "I/O error: Could not write to {state}: Read-only file system (os error 30)"},
        // A full disk still has room for an empty file: only the save finds out.
        ReplaceCase{"full_disk", Blocker::FullDisk, "",
                    "I/O error: Could not write to {state}: No space left on device (os error 28)"}),
    [](const auto& p) { return std::string(p.param.label); });

// --- flushing to the storage device ---------------------------------------------

TEST(StorageFlush, MacAsksTheDriveToWriteItsCacheOtherPlatformsUseFsync) {
  // On macOS fsync hands the data to the drive, which may still hold it in its own cache;
  // F_FULLFSYNC asks for that cache to be written as well. Plain sync is expected everywhere, as
  // it is the fallback.
  const storage::FlushCalls calls = storage::platform_flush_calls();
#ifdef __APPLE__
  EXPECT_TRUE(calls.full_sync);
#else
  EXPECT_FALSE(calls.full_sync);
#endif
  EXPECT_TRUE(calls.sync);
}

// Which call a save makes, on which kind of descriptor ("full file",
// "sync folder", ...), with the platform's calls played by a recorder.
struct FlushCase {
  const char* name;
  bool has_full_sync;      // a platform with F_FULLFSYNC
  bool full_sync_fails;    // the file system refuses it
  bool file_sync_fails;    // fsync of the file fails (a failing disk)
  // The calls expected from one save, in order.
  std::vector<std::string> calls;
  bool saved;
};

std::ostream& operator<<(std::ostream& os, const FlushCase& c) { return os << c.name; }

// Swaps the process-wide flush calls for recorders that note each call and can be told to fail.
// TearDown must put the previous ones back, because the recorders hold a pointer to this fixture,
// which is destroyed after the test.
class StateFlushTest : public StoreTest, public ::testing::WithParamInterface<FlushCase> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Done before the recorders are installed, so this save does not appear in the list, and a
    // failing save later has an older file to leave intact.
    save_state(t.app, state_named("before"));  // with the platform's own calls
    const FlushCase& c = GetParam();
    auto record = [this](const char* call, int fd) {
      // Asking the descriptor itself tells a folder from a file without needing to know the name
      // of the temporary.
      struct stat st {};
      ::fstat(fd, &st);
      std::lock_guard lock(mu_);
      calls_.push_back(std::string(call) + (S_ISDIR(st.st_mode) ? " folder" : " file"));
    };
    // full_sync stays empty unless the case has it, which is how a platform without that call is
    // represented.
    storage::FlushCalls calls;
    if (c.has_full_sync) {
      calls.full_sync = [record, fails = c.full_sync_fails](int fd) {
        record("full", fd);
        if (!fails) return 0;
        // Answers as a file system that does not support the full flush, which the store should
        // treat as a reason to try the plain call and not as a failed save.
        errno = ENOTSUP;
        return -1;
      };
    }
    calls.sync = [record, fails = c.file_sync_fails](int fd) {
      record("sync", fd);
      struct stat st {};
      ::fstat(fd, &st);
      // Just the flush of a file fails; a folder still succeeds. The error in those cases
      // therefore comes from the data itself.
      if (!fails || S_ISDIR(st.st_mode)) return 0;
      errno = EIO;
      return -1;
    };
    saved_calls_ = storage::set_flush_calls(std::move(calls));
  }
  void TearDown() override {
    // The recorders are replaced first, so nothing that runs after this point can reach them.
    storage::set_flush_calls(std::move(saved_calls_));
    StoreTest::TearDown();
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  storage::FlushCalls saved_calls_;
};

TEST_P(StateFlushTest, FileAndFolderAreFlushedWithThePlatformsCall) {
  const FlushCase& c = GetParam();
  const std::string before = testing::read_file(state_path());

  std::optional<AppError> failure;
  try {
    save_state(t.app, sample_state());
  } catch (const AppError& e) {
    failure = e;
  }
  // The file must be flushed before the folder. The folder's flush makes the rename durable, and
  // that is of use only when the data under the new name has already reached the disk.
  EXPECT_EQ(calls(), c.calls);
  if (c.saved) {
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(load_state(t.app), sample_state());
  } else {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), AppError::Kind::Io);
    EXPECT_EQ(failure->inner_text(), "Could not write to " + state_path().string() + ": Input/output error (os error 5)");
    EXPECT_EQ(testing::read_file(state_path()), before);
    EXPECT_EQ(names_in(t.app.folders.config), std::set<std::string>{"state.json"});
  }
}

// A refused full flush is tried again for the folder, so that row holds four calls. In the failing
// rows the list ends with the file: the folder is not flushed and the old state stays in place.
INSTANTIATE_TEST_SUITE_P(
    Platforms, StateFlushTest,
    ::testing::Values(
        FlushCase{"FsyncOnly", false, false, false, {"sync file", "sync folder"}, true},
        FlushCase{"FullSync", true, false, false, {"full file", "full folder"}, true},
        FlushCase{"FullSyncRefusedFallsBackToFsync", true, true, false,
                  {"full file", "sync file", "full folder", "sync folder"}, true},
        FlushCase{"FailedFsyncFailsTheSave", false, false, true, {"sync file"}, false},
        FlushCase{"FailedFsyncAfterRefusedFullSyncFailsTheSave", true, true, true,
                  {"full file", "sync file"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The function passed to update_state returns whether to save. With false the caller still gets
// the changed state back, but no file is written.
TEST_F(StoreTest, UpdateStateSkipsTheSaveWhenTheChangeSaysSo) {
  PersistedState seen = commands::update_state(t.app, [](PersistedState& s) {
    s.settings.theme = "light";
    return false;
  });
  EXPECT_EQ(seen.settings.theme, "light");
  EXPECT_FALSE(fs::exists(state_path()));

  seen = commands::update_state(t.app, [](PersistedState& s) {
    s.settings.theme = "system";
    return true;
  });
  EXPECT_EQ(load_state(t.app), seen);
}

TEST_F(StoreTest, ConcurrentUpdatesLoseNoChange) {
  // Two threads with 50 updates each make 100 rows, which stays below the 200 that the history
  // keeps. A lower count can then mean nothing but a lost update.
  constexpr int kPerThread = 50;
  auto worker = [&](const std::string& prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      // Loading, changing and saving have to happen as one step. If two threads loaded the same
      // state, the later save would drop the other's row.
      commands::update_state(t.app, [&](PersistedState& s) {
        commands::push_install_history(s, history_row(prefix + std::to_string(i)));
        return true;
      });
    }
  };
  std::thread a(worker, "a-"), b(worker, "b-");
  a.join();
  b.join();

  const PersistedState s = load_state(t.app);
  ASSERT_EQ(s.install_history.size(), 2u * kPerThread);
  std::set<std::string> ids;
  for (const auto& row : s.install_history) ids.insert(row.plugin_id);
  // The count alone would miss one row stored twice in place of another, so the ids are checked to
  // be distinct as well.
  EXPECT_EQ(ids.size(), 2u * kPerThread);
  // Each thread's rows keep their own order.
  int next_a = 0, next_b = 0;
  for (const auto& row : s.install_history) {
    // The first letter picks the thread's counter, and substr(2) drops the "a-" or "b-" prefix, so
    // "a-7" must be the eighth row of thread a.
    int& next = row.plugin_id[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(row.plugin_id.substr(2), std::to_string(next++));
  }
}

// --- two copies of the program at once -------------------------------------------

// Runs `body` in a child process of its own (its own copy of the store's
// process lock, so only the lock file stands between it and the parent or
// another child). The child ends with 0, or 1 when `body` threw.
template <class F>
pid_t in_child_process(F body) {
  // The child has to leave through _exit: returning would run the rest of the test a second time,
  // with its clean-up of the shared temporary folder. A failed expectation inside the body is not
  // seen by the parent, which learns just the exit code.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (...) {
      // Caught here because an exception that left this function would carry the child on into the
      // test's own code.
      code = 1;
    }
    ::_exit(code);
  }
  return pid;
}

// Gives -1 when waiting fails, the exit code after a normal end, and 128 plus the signal number
// otherwise, as shells do. A child ended by SIGKILL (9) thus gives 137.
int exit_code_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Records differ in the id and the file name made from it, which is enough to follow single
// plugins through the concurrent test.
models::InstalledPluginRecord installed_record(const std::string& id) {
  models::InstalledPluginRecord r;
  r.plugin_id = id;
  r.installed_version = "1.0.0";
  r.installed_at = "2026-03-04T05:06:07+00:00";
  r.install_location = "/Users/me/Library/Application Support/obs-studio/plugins";
  r.installed_files = {id + ".plugin/Contents/Info.plist"};
  return r;
}

TEST_F(StoreTest, TwoProgramsChangingTheStateAtOnceLoseNothing) {
  // Each program installs its plugins one by one and removes every fourth
  // one again right after the next, as a user clicking through two windows
  // would; both start at the same moment.
  constexpr int kEach = 60;
  // The change with i = 3 installs plugin 3 and removes plugin 2, the one with i = 7 removes
  // plugin 6, and so on. Two programs of 60 steps write 120 history rows, again below the limit of
  // 200.
  auto run_program = [this](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      commands::update_state(t.app, [&](PersistedState& s) {
        const std::string id = prefix + std::to_string(i);
        s.installed_plugins[id] = installed_record(id);
        commands::push_install_history(s, history_row(id));
        if (i % 4 == 3) s.installed_plugins.erase(prefix + std::to_string(i - 1));
        return true;
      });
    }
  };
  save_state(t.app, PersistedState{});

  // The pipe is a starting gate. Nothing is written to it: a read returns once all copies of the
  // write end are closed, so each child must close the copy it inherited, or both would wait for
  // ever.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> programs;
  for (const std::string prefix : {"a-", "b-"}) {
    programs.push_back(in_child_process([&, prefix] {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // returns when the parent closes its end
      run_program(prefix);
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // Each child must end with 0, which means that none of its updates threw, for instance by
  // waiting too long for the lock.
  for (pid_t p : programs) EXPECT_EQ(exit_code_of(p), 0);

  const PersistedState s = load_state(t.app);
  // Plugins 2, 6, 10 and so on up to 58 are gone, which leaves 45 of 60 for each program. The
  // second condition covers a last plugin with no successor to remove it: with kEach at 63, plugin
  // 62 would stay.
  std::set<std::string> expected_installed;
  for (const std::string prefix : {"a-", "b-"})
    for (int i = 0; i < kEach; ++i)
      if (!(i % 4 == 2 && i + 1 < kEach)) expected_installed.insert(prefix + std::to_string(i));
  std::set<std::string> installed;
  for (const auto& [id, record] : s.installed_plugins) installed.insert(id);
  EXPECT_EQ(installed, expected_installed);

  // Removing a plugin leaves its history row alone, so all 120 rows are expected here although
  // just 90 plugins remain.
  ASSERT_EQ(s.install_history.size(), 2u * kEach);
  int next_a = 0, next_b = 0;
  for (const auto& row : s.install_history) {
    int& next = row.plugin_id[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(row.plugin_id.substr(2), std::to_string(next++));
  }
  EXPECT_EQ(next_a, kEach);
  EXPECT_EQ(next_b, kEach);
}

TEST_F(StoreTest, AChangeWaitsABoundedTimeForAnotherProgramHoldingTheLock) {
  save_state(t.app, sample_state());
  const fs::path lock_path = commands::state_lock_file_path(t.app);
  EXPECT_EQ(lock_path, t.app.folders.config / "state.json.lock");

  // Another program that takes the lock and then stops responding.
  int ready[2];
  // Tells the parent when the lock is really held. Without it the update below could run before
  // the child had taken the lock, and would succeed.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = in_child_process([&] {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // On failure the child ends without writing. Its end of the pipe closes with it, so the parent
    // reads 0 bytes and the test stops instead of hanging.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    (void)::write(ready[1], "x", 1);
    // Keeps the descriptor open, and with it the lock, until the signal below ends the process.
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // Shortens the wait so that the test runs quickly. The setting is process-wide, so the previous
  // value is kept and put back at the end.
  const auto saved_wait = commands::set_state_lock_wait(std::chrono::milliseconds(150));
  const std::string before = testing::read_file(state_path());
  // Shows that the change function is not even called when the lock cannot be had: the state is
  // loaded and altered under the lock, never before it.
  bool changed = false;
  const std::string rejection = testing::rejection_of([&] {
    commands::update_state(t.app, [&](PersistedState& s) {
      changed = true;
      s.settings.theme = "dark";
      return true;
    });
  });
  EXPECT_EQ(rejection, "I/O error: The state file is busy: " + lock_path.string() +
                           " stayed locked for more than 150 ms");
  EXPECT_FALSE(changed);
  EXPECT_EQ(testing::read_file(state_path()), before);
  // Reading does not wait for the lock.
  EXPECT_EQ(load_state(t.app), sample_state());

  // A program that ended, however it ended, holds nothing.
  ::kill(holder, SIGKILL);
  // Waiting here also makes sure that the holder is really gone, and its flock with it, before the
  // next update tries for the lock.
  EXPECT_EQ(exit_code_of(holder), 128 + SIGKILL);
  commands::update_state(t.app, [](PersistedState& s) {
    s.settings.theme = "dark";
    return true;
  });
  commands::set_state_lock_wait(saved_wait);
  EXPECT_EQ(load_state(t.app).settings.theme, "dark");
}

TEST_F(StoreTest, LockFileThatIsALinkIsNotFollowed) {
  save_state(t.app, sample_state());
  const fs::path elsewhere = t.app.folders.home / "elsewhere.lock";
  // The target does not exist, so opening the lock file through the link with permission to create
  // would make a new file elsewhere.
  fs::create_symlink(elsewhere, commands::state_lock_file_path(t.app));
  const std::string before = testing::read_file(state_path());

  const std::string rejection = testing::rejection_of([&] {
    commands::update_state(t.app, [](PersistedState& s) {
      s.settings.theme = "dark";
      return true;
    });
  });
  const std::string prefix =
      "I/O error: Could not open the state lock file " + commands::state_lock_file_path(t.app).string() + ": ";
  EXPECT_EQ(rejection.rfind(prefix, 0), 0u) << rejection;
  // symlink_status looks at the path itself without following links, so this finds anything at all
  // that was created at the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
  // Without the lock the change must be given up, so the state file keeps its bytes.
  EXPECT_EQ(testing::read_file(state_path()), before);
}

TEST_F(StoreTest, HistoryKeepsTheNewest200) {
  PersistedState s;
  // Exactly 200 rows still fit, so the first one is kept.
  for (int i = 1; i <= 200; ++i) commands::push_install_history(s, history_row(std::to_string(i)));
  ASSERT_EQ(s.install_history.size(), 200u);
  EXPECT_EQ(s.install_history.front().plugin_id, "1");

  // One row too many pushes out the oldest, at the front; new rows go to the back.
  commands::push_install_history(s, history_row("201"));
  ASSERT_EQ(s.install_history.size(), 200u);
  EXPECT_EQ(s.install_history.front().plugin_id, "2");
  EXPECT_EQ(s.install_history.back().plugin_id, "201");

  // A longer history in the file is loaded whole; the next append cuts it.
  PersistedState long_one;
  // Adds the rows directly, since push_install_history would cut the list at 200 before it could
  // be saved.
  for (int i = 1; i <= 250; ++i) long_one.install_history.push_back(history_row(std::to_string(i)));
  save_state(t.app, long_one);
  PersistedState loaded = load_state(t.app);
  ASSERT_EQ(loaded.install_history.size(), 250u);
  // Of the 251 rows the newest 200 stay, which are 52 to 251. The append must remove 51 rows here
  // and not just one, as it does when the list is exactly full.
  commands::push_install_history(loaded, history_row("251"));
  ASSERT_EQ(loaded.install_history.size(), 200u);
  EXPECT_EQ(loaded.install_history.front().plugin_id, "52");
  EXPECT_EQ(loaded.install_history.back().plugin_id, "251");
}

}  // namespace
}  // namespace kestrova
