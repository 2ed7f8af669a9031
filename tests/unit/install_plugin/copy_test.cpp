/*
 * Checks, on real files in a temporary home, the step that puts a package's files into the plugins
 * folder and the ways it is undone. Planned operations are flattened into copy entries;
 * copy_entries looks for conflicts, saves what it replaces, copies, and returns either a
 * CopySessionOutcome or an InstallResponse telling why it stopped. The outcome holds what
 * rollback_copy_session and cancel_after_copy need to take the run back. CopyTest supplies the
 * app, the folders and the cancel flag shared by the derived fixtures, and many tests compare a
 * snapshot of the tree before and after. The rest deals with backup folders, a full disk and
 * symbolic links.
 */
#include "commands/install_plugin/copy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/small_disk.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace commands;

constexpr const char* kPluginId = "obs-sample";
constexpr const char* kPluginName = "Sample Plugin";
constexpr const char* kLabel = "the OBS plugin folder";
// Backup folders are named after the time of the run. The expected paths below hold because
// TestApp's clock gives this same second throughout.
constexpr const char* kStamp = "20260304-050607";

// Every path below `root` with its content ("<dir>" for folders, "-> t" for links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A map sorts the paths, so two snapshots compare equal whatever order the file system lists
  // them in. A missing root sets ec and gives an empty map, which is why tests can use an empty
  // snapshot to say that nothing is left.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as "<dir>" and its target lost. The iterator does not descend into linked
    // folders by default, so nothing outside the root gets in.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = testing::read_file(it->path());
    }
  }
  return out;
}

nlohmann::json payload(const std::pair<std::string, std::string>& event) {
  // An event is a pair of its name and its JSON text; this parses the second part.
  return nlohmann::json::parse(event.second);
}

class CopyTest : public ::testing::Test {
 protected:
  fs::path home() const { return t.home.path(); }
  fs::path root() const { return home() / "obs" / "plugins"; }
  fs::path package() const { return home() / "package"; }
  // Lies in the app's data folder, apart from the plugins folder, so saved copies do not show up
  // in a snapshot of root().
  fs::path backups() const { return t.app.folders.data / "install-backups"; }

  // A package file and the entry that copies it to `relative` below the root.
  CopyEntry entry(const std::string& relative, const std::string& content) {
    // Only the source is written. A test that wants a conflict creates the destination itself.
    fs::path source = package() / relative;
    testing::write_file(source, content);
    return {source, root() / relative, relative};
  }

  CopyResult copy(const std::vector<CopyEntry>& entries, bool overwrite) {
    return copy_entries(t.app, kPluginId, kPluginName, entries, overwrite, kLabel, flag);
  }

  std::vector<std::pair<std::string, std::string>> events() const { return t.desktop.events(); }

  testing::TestApp t;
  // The cancel flag handed to each copy made through copy(). It stays false unless a test sets it,
  // directly or through CancelingDesktop.
  std::atomic<bool> flag{false};
};

// --- flattening ------------------------------------------------------------------------

TEST_F(CopyTest, CollectFlattensFoldersWithoutFollowingLinks) {
  testing::write_file(package() / "x.plugin/Contents/MacOS/x", "bin");
  testing::write_file(package() / "x.plugin/Contents/Info.plist", "plist");
  // Only files and links become entries, so this empty folder yields none.
  fs::create_directories(package() / "x.plugin/Contents/Empty");
  testing::write_file(home() / "secret/passwd", "secret");
  // Three links lead to the same folder outside the package: one to a file, one to a folder inside
  // the bundle, and one that is itself the source of an operation. Following any of them would
  // bring passwd into the list.
  fs::create_symlink(home() / "secret/passwd", package() / "x.plugin/Contents/link");
  fs::create_directory_symlink(home() / "secret", package() / "x.plugin/Contents/dirlink");
  fs::create_directory_symlink(home() / "secret", package() / "linked-folder");
  testing::write_file(package() / "readme.txt", "r");

  // The second operation lands outside the root, so its entry is named by its full destination
  // path. The last two, a linked folder and a missing source, add no entries and raise no error.
  std::vector<InstallCopyOperation> ops = {
      {package() / "x.plugin", root() / "x.plugin"},
      {package() / "readme.txt", home() / "elsewhere" / "readme.txt"},
      {package() / "linked-folder", root() / "linked"},
      {package() / "missing", root() / "missing"},
  };
  std::vector<CopyEntry> entries = collect_copy_entries(ops, root());
  std::map<std::string, std::string> got;  // relative -> source
  for (const CopyEntry& e : entries) {
    got[e.relative] = e.source.lexically_relative(package()).generic_string();
    EXPECT_TRUE(e.destination.lexically_relative(root()).generic_string() == e.relative ||
                e.destination.string() == e.relative);
  }
  std::map<std::string, std::string> expected = {
      {"x.plugin/Contents/MacOS/x", "x.plugin/Contents/MacOS/x"},
      {"x.plugin/Contents/Info.plist", "x.plugin/Contents/Info.plist"},
      {(home() / "elsewhere" / "readme.txt").string(), "readme.txt"},
  };
  EXPECT_EQ(got, expected);
  // The map would hide a file listed twice, so the number of entries is checked as well.
  EXPECT_EQ(entries.size(), 3u);
}

// Folders whose destinations overlap: a file planned twice is copied twice
// but created (and rolled back) once; a folder planned above the install
// root names each file by where it lands.
TEST_F(CopyTest, CollectFindsRepeatedDestinationsAcrossOperations) {
  testing::write_file(package() / "a/sub/f.txt", "from a");
  testing::write_file(package() / "a/g.txt", "g");
  testing::write_file(package() / "b/f.txt", "from b");
  testing::write_file(package() / "up/plugins/h.txt", "h");
  testing::write_file(package() / "up/i.txt", "i");
  // The root is <home>/obs/plugins. a/sub/f.txt and b/f.txt both land at x/sub/f.txt,
  // up/plugins/h.txt lands inside the root as h.txt, and up/i.txt lands at <home>/obs/i.txt, which
  // is outside and keeps its full path.
  std::vector<InstallCopyOperation> ops = {
      {package() / "a", root() / "x"},
      {package() / "b", root() / "x/sub"},
      {package() / "up", root().parent_path()},
  };
  auto list = collect_copy_list(ops, root());
  std::map<std::string, bool> repeats;  // relative -> repeats an earlier entry
  // Five entries fill four keys: the later entry for x/sub/f.txt overwrites the earlier one's
  // false with true.
  for (std::size_t i = 0; i < list->size(); ++i) repeats[list->relative(i)] = list->repeats_earlier(i);
  const std::string outside = (root().parent_path() / "i.txt").string();
  EXPECT_EQ(repeats, (std::map<std::string, bool>{
                         {"x/sub/f.txt", true}, {"x/g.txt", false}, {"h.txt", false}, {outside, false}}));
  EXPECT_EQ(collect_copy_entries(ops, root()).size(), 5u);

  auto result = copy_entries(t.app, kPluginId, kPluginName, list, false, kLabel, flag);
  auto& outcome = std::get<CopySessionOutcome>(result);
  // Five copies but four created files. Counting x/sub/f.txt as created twice would make the
  // rollback remove it twice, and counting its second copy as an overwrite would make the rollback
  // restore a file the user never had. The last operation wins, so the content is b's.
  EXPECT_EQ(outcome.copied.size(), 5u);
  EXPECT_EQ(outcome.created.size(), 4u);
  EXPECT_EQ(testing::read_file(root() / "x/sub/f.txt"), "from b");
  EXPECT_TRUE(rollback_copy_session(outcome).empty());
  EXPECT_FALSE(fs::exists(root() / "x"));
  EXPECT_FALSE(fs::exists(root() / "h.txt"));
  EXPECT_FALSE(fs::exists(outside));
}

// Both ways of copying bytes give the same file: content, length and
// permission bits (exactly the source's), over a longer file too.
TEST(FileCopyTest, EitherMethodCopiesBytesAndPermissions) {
  testing::TempDir dir;
  // 307,207 bytes, so the end does not fall on a block boundary. The pattern repeats every 251
  // bytes (0, 131, 11, ...), which no power-of-two block size divides, so a block that is
  // repeated, skipped or swapped shows up as different content.
  std::string large(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
  // The modes are 0600, 0750 and 0620. The group's write bit in the last would be dropped by the
  // usual umask of 022, so it arrives only if the copy sets the permissions explicitly.
  struct Case {
    const char* name;
    std::string content;
    fs::perms mode;
  } cases[] = {
      {"empty", "", fs::perms::owner_read | fs::perms::owner_write},
      {"small", "tiny\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {"large", large, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
  };
  // The chosen method outlives the test, so it is set back on the way out, also when an ASSERT
  // returns early.
  struct Restore {
    ~Restore() { set_file_copy_method(FileCopyMethod::System); }
  } restore;
  for (FileCopyMethod method : {FileCopyMethod::System, FileCopyMethod::ReadWrite}) {
    set_file_copy_method(method);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (method == FileCopyMethod::System ? " system" : " read-write"));
      const fs::path from = dir.path() / (std::string(c.name) + ".src");
      const fs::path fresh = dir.path() / (std::string(c.name) + ".new");
      const fs::path over = dir.path() / (std::string(c.name) + ".old");
      testing::write_file(from, c.content);
      fs::permissions(from, c.mode);
      // 400 KiB, longer than any of the sources, so a copy that wrote over the old bytes without
      // cutting the file would leave a tail.
      testing::write_file(over, std::string(400 * 1024, 'o'));
      // The second method's round finds the file left by the first; removing it keeps this the
      // case of a destination that does not exist yet.
      fs::remove(fresh);
      copy_file_replacing(from, fresh);
      copy_file_replacing(from, over);
      for (const fs::path& to : {fresh, over}) {
        EXPECT_EQ(testing::read_file(to), c.content) << to;
        EXPECT_EQ(fs::status(to).permissions(), c.mode) << to;
      }
    }
    // And a whole copy step.
    testing::TestApp app;
    std::atomic<bool> never{false};
    const fs::path src = app.home.path() / "pkg" / "big.bin";
    testing::write_file(src, large);
    auto result = copy_entries(app.app, kPluginId, kPluginName, {{src, app.home.path() / "out" / "big.bin", "big.bin"}},
                               false, kLabel, never);
    ASSERT_TRUE(std::holds_alternative<CopySessionOutcome>(result));
    EXPECT_EQ(testing::read_file(app.home.path() / "out" / "big.bin"), large);
  }
}

// Four refusals: a folder as source, a folder as destination, a file onto itself, and a missing
// source. Copying a file onto itself matters most, since opening it for writing could empty it
// before it was read; hence the check that "keep" is still there. Neither failed copy to "to" may
// leave a file behind.
TEST(FileCopyTest, RefusesWhatIsNotAFileAndTheSourceItself) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "f";
  testing::write_file(file, "keep");
  fs::create_directories(dir.path() / "folder");
  EXPECT_THROW(copy_file_replacing(dir.path() / "folder", dir.path() / "to"), AppError);
  EXPECT_THROW(copy_file_replacing(file, dir.path() / "folder"), AppError);
  EXPECT_THROW(copy_file_replacing(file, file), AppError);
  EXPECT_THROW(copy_file_replacing(dir.path() / "missing", dir.path() / "to"), AppError);
  EXPECT_EQ(testing::read_file(file), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "to"));
}

// --- refusals -----------------------------------------------------------------------------

TEST_F(CopyTest, NothingToCopyIsAnEmptyPackage) {
  // An empty list is an error, not a success with nothing done. It also sends a closing event with
  // progress 100, unlike the conflict in the next test, which sends none.
  CopyResult result = copy({}, false);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->code, "EMPTY_PACKAGE");
  EXPECT_EQ(reply->message, "Sample Plugin did not contain any installable files.");
  ASSERT_EQ(events().size(), 1u);
  auto e = payload(events()[0]);
  EXPECT_EQ(e["stage"], "error");
  EXPECT_EQ(e["message"], "Installation failed");
  EXPECT_EQ(e["detail"], reply->message);
  EXPECT_EQ(e["progress"], 100);
  EXPECT_EQ(e["terminal"], true);
}

TEST_F(CopyTest, ConflictIsRefusedThenOverwrittenWithBackup) {
  testing::write_file(root() / "bin/a.so", "old bytes\x01\x02");
  testing::write_file(root() / "keep.txt", "untouched");
  // The file in conflict comes second on purpose. That data/ does not exist after the refusal
  // shows that all destinations are checked before the first one is written.
  std::vector<CopyEntry> entries = {entry("data/new.txt", "new"), entry("bin/a.so", "new a")};

  CopyResult refused = copy(entries, false);
  auto* reply = std::get_if<models::InstallResponse>(&refused);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "FILE_CONFLICT");
  EXPECT_EQ(reply->message,
            "Installing Sample Plugin would overwrite files that already exist in the OBS plugin folder.");
  EXPECT_EQ(reply->conflicts, (std::vector<std::string>{"bin/a.so"}));
  // A conflict is a question to the user, who may try again with overwrite, so the run is not
  // reported as failed and no backup folder is made yet.
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_FALSE(fs::exists(root() / "data"));

  CopyResult done = copy(entries, true);
  auto* outcome = std::get_if<CopySessionOutcome>(&done);
  ASSERT_TRUE(outcome);
  const fs::path folder = backups() / kPluginId / kStamp;
  EXPECT_EQ(outcome->backup_folder, folder);
  // copied names both files in the order of the entries, while created and overwritten split them:
  // data/new.txt is to be deleted by a rollback, bin/a.so to be put back from its saved copy.
  EXPECT_EQ(outcome->copied, (std::vector<std::string>{"data/new.txt", "bin/a.so"}));
  EXPECT_EQ(outcome->created, (std::vector<std::string>{"data/new.txt"}));
  EXPECT_EQ(outcome->created_paths, (std::vector<fs::path>{root() / "data/new.txt"}));
  ASSERT_EQ(outcome->overwritten.size(), 1u);
  EXPECT_EQ(outcome->overwritten[0].relative, "bin/a.so");
  EXPECT_EQ(outcome->overwritten[0].destination, root() / "bin/a.so");
  EXPECT_EQ(outcome->overwritten[0].backup, folder / "bin/a.so");
  EXPECT_EQ(testing::read_file(folder / "bin/a.so"), "old bytes\x01\x02");
  EXPECT_EQ(testing::read_file(root() / "bin/a.so"), "new a");
  EXPECT_EQ(testing::read_file(root() / "data/new.txt"), "new");
}

// --- progress ----------------------------------------------------------------------------

TEST_F(CopyTest, ProgressRunsFrom72To98) {
  struct Case {
    int files;
    std::vector<int> progress;
  };
  // Progress after file i of n is 72 + 26 * i / n, rounded with halves going up. The first of four
  // gives 78.5, so 79; the third gives 91.5, so 92; the first of ten gives 74.6, so 75. The last
  // file ends at 98 whatever the number of files.
  for (const Case& c : {Case{1, {98}}, Case{10, {75, 77, 80, 82, 85, 88, 90, 93, 95, 98}}, Case{4, {79, 85, 92, 98}}}) {
    // A new app for each case, so the recorded events start from none and can be matched by index.
    testing::TestApp app;
    std::vector<CopyEntry> entries;
    for (int i = 0; i < c.files; ++i) {
      fs::path src = app.home.path() / "pkg" / ("f" + std::to_string(i));
      testing::write_file(src, "x");
      entries.push_back({src, app.home.path() / "out" / ("f" + std::to_string(i)), "f" + std::to_string(i)});
    }
    ASSERT_TRUE(std::holds_alternative<CopySessionOutcome>(
        copy_entries(app.app, kPluginId, kPluginName, entries, false, kLabel, flag)));
    auto evs = app.desktop.events();
    ASSERT_EQ(evs.size(), static_cast<std::size_t>(c.files));
    for (int i = 0; i < c.files; ++i) {
      auto e = payload(evs[i]);
      EXPECT_EQ(evs[i].first, "install-progress");
      EXPECT_EQ(e["pluginId"], kPluginId);
      EXPECT_EQ(e["stage"], "installing");
      EXPECT_EQ(e["progress"], c.progress[i]) << "file " << i + 1 << " of " << c.files;
      EXPECT_EQ(e["message"], "Installing Sample Plugin");
      EXPECT_EQ(e["detail"], "Copied " + std::to_string(i + 1) + " of " + std::to_string(c.files) +
                                 " files into the OBS plugin folder.");
      EXPECT_EQ(e["terminal"], false);
    }
  }
}

// --- failures in the middle roll back exactly ------------------------------------------------

struct Injection {
  // A way to break a copy in the middle, with the reply it must lead to. The label also serves as
  // the test's name, so it may hold only letters, digits and underscores.
  std::string label;
  // Breaks the third entry after the entries were collected.
  std::function<void(const fs::path& root, const CopyEntry& third)> inject;
  std::string code;
  // Only the start of the message is compared, because what follows it comes from the system or
  // holds paths.
  std::string message_start;
};

// Lets GoogleTest show the label when a case fails instead of the raw bytes of the struct. It is
// found by argument lookup, so it must stay in the namespace of Injection.
void PrintTo(const Injection& c, std::ostream* os) { *os << c.label; }

class CopyFailureTest : public CopyTest, public ::testing::WithParamInterface<Injection> {};

TEST_P(CopyFailureTest, RollsBackEveryChange) {
  const Injection& c = GetParam();
  // The explicit length of 16 keeps the null byte and what follows it; without it the string would
  // end at "original ". A backup that treated the content as text would be caught.
  testing::write_file(root() / "bin/a.so", std::string("original \0 bytes", 16));
  // An empty folder that was there before the run. The rollback removes folders the run made once
  // they are empty, and must not take this one with them.
  fs::create_directories(root() / "already-empty");
  testing::write_file(root() / "other-plugin/x", "x");
  // By the time the third entry breaks, the first has replaced a file and the second has created
  // one inside two new folders, so both kinds of change must be undone. The fourth is never
  // reached.
  std::vector<CopyEntry> entries = {entry("bin/a.so", "replacement"), entry("new/deep/b.txt", "b"),
                                    entry("third/c.txt", "c"), entry("d.txt", "d")};
  // The damage is done before the snapshot, so whatever was injected into the destination counts
  // as the user's own and must survive the rollback.
  c.inject(root(), entries[2]);
  const auto before = snapshot(root());

  CopyResult result = copy(entries, true);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, c.code);
  // rfind with position 0 tests whether the message starts with the given text.
  EXPECT_EQ(reply->message.rfind(c.message_start, 0), 0u) << reply->message;
  const std::string sentence = " Changes from this run were rolled back.";
  EXPECT_EQ(reply->message.substr(reply->message.size() - sentence.size()), sentence) << reply->message;

  EXPECT_EQ(snapshot(root()), before);
  EXPECT_FALSE(fs::exists(backups() / kPluginId / kStamp));
  auto evs = events();
  ASSERT_EQ(evs.size(), 3u);  // two "installing", then the terminal "error"
  auto last = payload(evs.back());
  EXPECT_EQ(last["stage"], "error");
  EXPECT_EQ(last["detail"], reply->message);
}

// Each case fails at a different step. A file named "third" prevents the folder from being made, a
// missing source fails the copy itself, and a folder at the destination counts as something to
// overwrite but cannot be saved like a file, so the backup fails first.
INSTANTIATE_TEST_SUITE_P(
    Injected, CopyFailureTest,
    ::testing::Values(
        Injection{"parent_folder_is_a_file",
                  [](const fs::path& root, const CopyEntry&) { testing::write_file(root / "third", "file"); },
                  "INSTALL_FAILED", "Could not create the install directory: I/O error: "},
        Injection{"source_vanished", [](const fs::path&, const CopyEntry& e) { fs::remove(e.source); },
                  "INSTALL_FAILED", "Could not copy the downloaded files into the OBS plugin folder: I/O error: "},
        Injection{"folder_where_the_file_goes",
                  [](const fs::path&, const CopyEntry& e) { fs::create_directories(e.destination / "inner"); },
                  "BACKUP_FAILED", "Could not back up third/c.txt before overwriting it: "}),
    [](const auto& p) { return p.param.label; });

TEST_F(CopyTest, UnnamedDataFolderFailsTheBackupAndRollsBack) {
  std::vector<CopyEntry> entries = {entry("a.txt", "a"), entry("b.txt", "b")};
  testing::write_file(root() / "b.txt", "old b");
  // With no data folder there is nowhere to save b.txt, and the run must stop rather than replace
  // it unsaved. a.txt, which was not there before, must not be left behind either.
  t.app.folders.data.clear();
  CopyResult result = copy(entries, true);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "BACKUP_FAILED");
  EXPECT_EQ(reply->message,
            "Could not create a safe backup workspace before overwriting files in the OBS plugin folder: Path "
            "resolution failed Changes from this run were rolled back.");
  EXPECT_FALSE(fs::exists(root() / "a.txt"));
  EXPECT_EQ(testing::read_file(root() / "b.txt"), "old b");
}

TEST_F(CopyTest, RepeatedDestinationRollsBackToNothing) {
  std::vector<CopyEntry> entries = {entry("x/one.txt", "1"), entry("x/two.txt", "2")};
  // The source of one.txt is copied to the destination of two.txt, so two.txt is written twice in
  // one run. The second write meets a file this run made itself: it is no conflict, although
  // overwrite is off, and needs no backup.
  entries.push_back({entries[0].source, entries[1].destination, entries[1].relative});
  auto result = copy(entries, false);
  auto* outcome = std::get_if<CopySessionOutcome>(&result);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->overwritten.empty());
  EXPECT_EQ(outcome->created, (std::vector<std::string>{"x/one.txt", "x/two.txt"}));
  EXPECT_TRUE(rollback_copy_session(*outcome).empty());
  EXPECT_TRUE(snapshot(root()).empty());
}

// --- rollback texts ---------------------------------------------------------------------------

TEST(RollbackMessage, Sentences) {
  // An empty list means that the rollback was complete. Otherwise the problems are joined with " |
  // " after a sentence asking for manual attention.
  EXPECT_EQ(build_rollback_message("Base.", {}), "Base. Changes from this run were rolled back.");
  EXPECT_EQ(build_rollback_message("Base.", {"one"}),
            "Base. Kestrova attempted to roll back the changes from this run, but some items still need manual "
            "attention: one");
  EXPECT_EQ(build_rollback_message("Base.", {"one", "two"}),
            "Base. Kestrova attempted to roll back the changes from this run, but some items still need manual "
            "attention: one | two");
}

TEST_F(CopyTest, RollbackNamesWhatItCannotRestore) {
  std::vector<CopyEntry> entries = {entry("a.txt", "new a"), entry("b.txt", "new b")};
  testing::write_file(root() / "a.txt", "old a");
  testing::write_file(root() / "b.txt", "old b");
  auto result = copy(entries, true);
  auto& outcome = std::get<CopySessionOutcome>(result);
  ASSERT_EQ(outcome.overwritten.size(), 2u);
  // Without its saved copy a.txt cannot be put back. The failure must not stop the rollback, so
  // b.txt is still restored.
  fs::remove(outcome.overwritten[0].backup);  // a's saved copy is lost

  std::vector<std::string> problems = rollback_copy_session(outcome);
  // One problem for the file and one naming the backup folder, which is kept whenever something
  // could not be restored.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind("Could not restore a.txt from backup: I/O error: ", 0), 0u) << problems[0];
  // What was not put back is not thrown away: the backup stays and is named.
  EXPECT_EQ(problems[1], "The saved copies are kept in " + outcome.backup_folder->string() + ".");
  EXPECT_EQ(testing::read_file(root() / "b.txt"), "old b");
  EXPECT_TRUE(fs::is_directory(*outcome.backup_folder));
}

// --- cancellation -----------------------------------------------------------------------------

// Sets the cancel flag when the n-th event goes out.
class CancelingDesktop final : public Desktop {
 public:
  CancelingDesktop(std::atomic<bool>& flag, int at) : flag_(flag), at_(at) {}
  // The flag is set while the event is being sent, so the copy finds it at its next check. The
  // comparison is for equality, so the closing event does not set it again.
  void emit_event(std::string_view, std::string payload) override {
    events.push_back(std::move(payload));
    if (static_cast<int>(events.size()) == at_) flag_.store(true);
  }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  void open_with_system(const std::string&) override {}
  void exit(int) override {}
  std::vector<std::string> events;

 private:
  // Refers to the fixture's flag, the same one that copy() hands to copy_entries; a copy of it
  // would cancel nothing.
  std::atomic<bool>& flag_;
  int at_;
};

TEST_F(CopyTest, CancelBetweenFilesRollsBack) {
  testing::write_file(root() / "b.txt", "old b");
  std::vector<CopyEntry> entries = {entry("a/a.txt", "a"), entry("b.txt", "b"), entry("c.txt", "c")};
  const auto before = snapshot(root());
  // Set to the second event, which follows the copy of b.txt. By then a/a.txt has been created and
  // b.txt replaced, and c.txt is not yet copied. The third event is the closing "canceled".
  CancelingDesktop desktop(flag, 2);
  // Takes the place of the app's own desktop, so the events have to be read from this object;
  // events() would not see them.
  t.app.desktop = &desktop;

  auto result = copy(entries, true);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "CANCELED");
  EXPECT_EQ(reply->message,
            "The install was canceled before all files were copied. Changes from this run were rolled back.");
  EXPECT_EQ(snapshot(root()), before);
  ASSERT_EQ(desktop.events.size(), 3u);
  auto last = nlohmann::json::parse(desktop.events.back());
  EXPECT_EQ(last["stage"], "canceled");
  EXPECT_EQ(last["message"], "Download canceled");
  EXPECT_EQ(last["detail"], reply->message);
  EXPECT_EQ(last["terminal"], true);
}

TEST_F(CopyTest, CancelAfterCopyRollsBackOnlyWhenSet) {
  std::vector<CopyEntry> entries = {entry("a.txt", "a")};
  auto result = copy(entries, false);
  auto& outcome = std::get<CopySessionOutcome>(result);
  const std::string message = "The install was canceled before verification completed.";

  // With the flag unset there is no reply and the files stay. The same outcome can then be used
  // for the call that does roll back.
  EXPECT_FALSE(cancel_after_copy(t.app, kPluginId, outcome, flag, message));
  EXPECT_TRUE(fs::exists(root() / "a.txt"));

  flag.store(true);
  auto reply = cancel_after_copy(t.app, kPluginId, outcome, flag, message);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "CANCELED");
  // The caller supplies the first sentence and the rollback adds its own, so the message must not
  // already speak of rolled back changes.
  EXPECT_EQ(reply->message, message + std::string(" Changes from this run were rolled back."));
  EXPECT_FALSE(fs::exists(root() / "a.txt"));
  EXPECT_FALSE(fs::exists(root()));  // created by this run, left empty
}

// --- backup folders -----------------------------------------------------------------------------

TEST_F(CopyTest, TwoCopiesInOneSecondGetTheirOwnBackupFolders) {
  testing::write_file(root() / "a.txt", "first");
  std::vector<CopyEntry> entries = {entry("a.txt", "second")};
  auto one = copy(entries, true);
  // Changing the source tells the two runs apart: the first saves "first" and installs "second",
  // the second saves "second" and installs "third".
  testing::write_file(entries[0].source, "third");
  auto two = copy(entries, true);
  const auto& first = std::get<CopySessionOutcome>(one);
  const auto& second = std::get<CopySessionOutcome>(two);
  EXPECT_EQ(first.backup_folder, backups() / kPluginId / kStamp);
  // The stamp counts whole seconds, so a second run within the same one gets "-2" instead of
  // writing into the first run's backup. The number is counted per plugin: "another" below gets
  // the plain stamp.
  EXPECT_EQ(second.backup_folder, backups() / kPluginId / (std::string(kStamp) + "-2"));
  EXPECT_EQ(testing::read_file(*first.backup_folder / "a.txt"), "first");
  EXPECT_EQ(testing::read_file(*second.backup_folder / "a.txt"), "second");
  EXPECT_EQ(create_backup_folder(t.app, "another"), backups() / "another" / kStamp);
}

// One recorded backup path and what the clean-up does with it. The path comes from stored state,
// so it may point anywhere; only something inside a plugin's folder in install-backups may be
// removed.
struct CleanupCase {
  std::string label;
  // The previous record's backupRoot, built from the install-backups folder and the home folder.
  std::function<std::string(const fs::path& backups, const fs::path& home)> previous_root;
  bool new_is_same;  // the new install recorded the same folder
  // Whether the recorded path itself is gone afterwards.
  bool removed;
};

void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.label; }

class CleanupTest : public CopyTest, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(CleanupTest, RemovesOnlyAnOldFolderInsideInstallBackups) {
  const CleanupCase& c = GetParam();
  testing::write_file(backups() / kPluginId / kStamp / "a.txt", "backup");
  testing::write_file(home() / "precious/file.txt", "keep");
  // A link inside the plugin's backup folder that leads to the user's own files. Removing the link
  // is allowed; going through it is not, and file.txt is checked in all cases.
  fs::create_directory_symlink(home() / "precious", backups() / kPluginId / "link");
  const std::string old_root = c.previous_root(backups(), home());

  models::InstalledPluginRecord previous;
  previous.plugin_id = kPluginId;
  previous.backup = models::InstallBackupRecord{old_root, {"a.txt"}, {}};
  std::optional<std::string> new_root;
  if (c.new_is_same) new_root = old_root;
  cleanup_previous_backup(t.app, previous, new_root);

  EXPECT_EQ(testing::read_file(home() / "precious/file.txt"), "keep");
  // The plugin's folder stays in all cases, since one of its two children is left: the link when
  // the stamped folder goes, the stamped folder when the link goes.
  EXPECT_TRUE(fs::is_directory(backups() / kPluginId));
  // symlink_status looks at the link itself. Plain exists would follow it and could not tell a
  // removed link from one whose target is gone.
  EXPECT_EQ(!fs::exists(fs::symlink_status(old_root)), c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CleanupTest,
    ::testing::Values(
        CleanupCase{"replaced_by_new_backup", [](auto& b, auto&) { return (b / kPluginId / kStamp).string(); }, false,
                    true},
        CleanupCase{"same_as_new_backup", [](auto& b, auto&) { return (b / kPluginId / kStamp).string(); }, true,
                    false},
        CleanupCase{"outside_install_backups", [](auto&, auto& h) { return (h / "precious").string(); }, false,
                    false},
        CleanupCase{"install_backups_itself", [](auto& b, auto&) { return b.string(); }, false, false},
        CleanupCase{"climbs_out", [](auto& b, auto& h) {
                      // The result begins with the install-backups path but ends outside it, so
                      // comparing the start of the text is not enough; the ".." parts have to be
                      // resolved first.
                      fs::path up = b / kPluginId / "..";
                      // Adds one ".." for each folder between the home and install-backups. If
                      // that were two folders, the path would be
                      // <backups>/obs-sample/../../../precious: the first step returns to
                      // install-backups, the next two reach the home.
                      for (const fs::path& part : b.lexically_relative(h)) up /= part.empty() ? "" : "..";
                      return (up / "precious").string();  // names <home>/precious
                    },
                    false, false},
        CleanupCase{"through_a_link", [](auto& b, auto&) { return (b / kPluginId / "link" / "file.txt").string(); },
                    false, false},
        CleanupCase{"a_link_itself", [](auto& b, auto&) { return (b / kPluginId / "link").string(); }, false, true}),
    [](const auto& p) { return p.param.label; });

// A plugin's folder in install-backups goes once its last backup is gone:
// after a rollback and after the clean-up of the previous backup.
TEST_F(CopyTest, EmptiedPluginBackupFolderIsPruned) {
  for (bool older_backup : {false, true}) {
    SCOPED_TRACE(older_backup ? "with an older backup" : "alone");
    // Each round starts without backups, so the older one exists only in the round that writes it.
    fs::remove_all(backups());
    const fs::path older = backups() / kPluginId / "20250101-000000";
    if (older_backup) testing::write_file(older / "a.txt", "older");
    testing::write_file(root() / "a.txt", "before");
    std::vector<CopyEntry> entries = {entry("a.txt", "after")};

    auto result = copy(entries, true);
    auto& outcome = std::get<CopySessionOutcome>(result);
    EXPECT_TRUE(rollback_copy_session(outcome).empty());
    // The plugin's folder goes together with its last backup but stays while an older one is in
    // it, so its presence must equal older_backup.
    EXPECT_EQ(fs::exists(backups() / kPluginId), older_backup);

    // The rollback put "before" back, so this copy overwrites again and makes a new backup.
    // outcome refers to the result replaced here and must not be used from this line on.
    result = copy(entries, true);
    models::InstalledPluginRecord previous;
    previous.backup = models::InstallBackupRecord{std::get<CopySessionOutcome>(result).backup_folder->string(), {}, {}};
    // Treats the backup just made as that of a previous install whose successor has none, which is
    // when it may be deleted.
    cleanup_previous_backup(t.app, previous, std::nullopt);
    EXPECT_EQ(fs::exists(backups() / kPluginId), older_backup);
    EXPECT_EQ(older_backup, fs::exists(older / "a.txt"));
    EXPECT_TRUE(fs::is_directory(backups()));
  }
}

TEST_F(CopyTest, PruningAtStartRemovesOnlyEmptyBackupFolders) {
  testing::write_file(home() / "outside" / ".keep", "");
  // Pruning looks for folders with nothing in them at the plugin and stamp levels. "crashed" loses
  // its empty stamped folder and then goes itself, while "nested" stays because its stamped folder
  // contains "bin", although that is empty. Links and stray files are not touched.
  struct Case {
    const char* path;  // below install-backups
    const char* kind;  // "folder", "file" or "link"
    bool stays;
  } cases[] = {
      {"empty-plugin", "folder", false},
      {"crashed/20260304-050607", "folder", false},
      {"kept/20260304-050607/a.txt", "file", true},
      {"nested/20260304-050607/bin", "folder", true},
      {"linked", "link", true},
      {"stray-file", "file", true},
  };
  for (const Case& c : cases) {
    const fs::path p = backups() / c.path;
    if (std::string(c.kind) == "file") testing::write_file(p, "saved");
    if (std::string(c.kind) == "folder") fs::create_directories(p);
    if (std::string(c.kind) == "link") fs::create_directory_symlink(home() / "outside", p);
  }

  prune_empty_backup_folders(t.app);

  // Uses symlink_status so that "linked" is judged as a link and not by the folder it leads to.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(backups() / c.path)), c.stays) << c.path;
  EXPECT_FALSE(fs::exists(backups() / "crashed"));
  EXPECT_TRUE(fs::exists(home() / "outside" / ".keep"));
  EXPECT_TRUE(fs::is_directory(backups()));
}

// Covers both ways of having nothing to clean: no previous record at all, and a record without a
// backup. A folder that merely lies in the usual place must not be taken for the previous backup.
TEST_F(CopyTest, CleanupWithoutPreviousBackupDoesNothing) {
  testing::write_file(backups() / kPluginId / kStamp / "a.txt", "backup");
  cleanup_previous_backup(t.app, std::nullopt, std::nullopt);
  models::InstalledPluginRecord previous;
  cleanup_previous_backup(t.app, previous, std::nullopt);
  EXPECT_TRUE(fs::exists(backups() / kPluginId / kStamp / "a.txt"));
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// --- replacing files on a full disk ------------------------------------------------------------

// The plugins folder on a 2 MiB disk that another writer keeps full: the old
// binary stays whole when the new one does not fit, and a restore that does
// not fit keeps the backup.
class FullDiskCopyTest : public CopyTest {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<testing::SmallDisk>(home() / "disk", "2m");
    // Mounting needs rights that many machines do not give. A skip in SetUp also skips the test
    // body, so the tests below can rely on a mounted disk.
    if (!disk_->mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  // Unmounts the disk before the temporary home around it is deleted.
  void TearDown() override { disk_.reset(); }
  fs::path disk_root() const { return disk_->path() / "plugins"; }
  // Like entry(), but the destination is on the small disk. Sources and backups stay on the normal
  // one, so only writing the destination can run out of space.
  CopyEntry entry_on_disk(const std::string& relative, const std::string& content) {
    fs::path source = package() / relative;
    testing::write_file(source, content);
    return {source, disk_root() / relative, relative};
  }
  std::unique_ptr<testing::SmallDisk> disk_;
};

TEST_F(FullDiskCopyTest, ReplacementThatDoesNotFitLeavesTheOldFileWhole) {
  const std::string old_binary(800000, 'o');
  // With Info.plist below this makes five paths in the tree: mt.plugin, Contents, MacOS, mt and
  // Info.plist. The count at the end relies on that to notice a leftover temporary file.
  testing::write_file(disk_root() / "mt.plugin/Contents/MacOS/mt", old_binary);
  testing::write_file(disk_root() / "mt.plugin/Contents/Info.plist", "old plist");
  // Of the disk's 2,097,152 bytes the old binary leaves at most 1,297,152. With the recording
  // there too, the new binary's 1,200,000 no longer fit beside the old one, as they must if the
  // old one is to stay whole until the new one is complete.
  testing::SmallDisk::fill(disk_->path() / "recording.mkv", 600000);
  // The small plist goes first and fits, so when the binary fails there is already a replaced file
  // to put back.
  std::vector<CopyEntry> entries = {entry_on_disk("mt.plugin/Contents/Info.plist", "new plist"),
                                    entry_on_disk("mt.plugin/Contents/MacOS/mt", std::string(1200000, 'n'))};

  CopyResult result = copy(entries, true);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "INSTALL_FAILED");
  EXPECT_NE(reply->message.find("No space left on device"), std::string::npos) << reply->message;
  EXPECT_NE(reply->message.find("Changes from this run were rolled back."), std::string::npos) << reply->message;
  EXPECT_EQ(testing::read_file(disk_root() / "mt.plugin/Contents/MacOS/mt"), old_binary);
  EXPECT_EQ(testing::read_file(disk_root() / "mt.plugin/Contents/Info.plist"), "old plist");
  // No temporary file is left beside them, and the backup went once all was back.
  EXPECT_EQ(snapshot(disk_root()).size(), 5u);
  EXPECT_FALSE(fs::exists(backups() / kPluginId / kStamp));
}

TEST_F(FullDiskCopyTest, RestoreThatDoesNotFitKeepsTheBackupAndNamesIt) {
  testing::write_file(disk_root() / "a.bin", std::string(300000, 'o'));
  std::vector<CopyEntry> entries = {entry_on_disk("a.bin", std::string(300000, 'n'))};
  auto result = copy(entries, true);
  auto& outcome = std::get<CopySessionOutcome>(result);
  // Filled after the copy has succeeded, so it is the restore that runs out of space.
  testing::SmallDisk::fill(disk_->path() / "recording.mkv");

  std::vector<std::string> problems = rollback_copy_session(outcome);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "Could not restore a.bin from backup: I/O error: Could not write to " +
                             (disk_root() / "a.bin").string() + ": No space left on device (os error 28)");
  EXPECT_EQ(problems[1], "The saved copies are kept in " + outcome.backup_folder->string() + ".");
  // Both versions must survive: the old one in the backup, the new one in place. Emptying a.bin
  // before writing the old bytes back would lose the installed file too.
  EXPECT_EQ(testing::read_file(*outcome.backup_folder / "a.bin"), std::string(300000, 'o'));
  EXPECT_EQ(testing::read_file(disk_root() / "a.bin"), std::string(300000, 'n'));  // whole, not cut short
}

// A file the user made read-only is named as such, and nothing claims it
// failed to be restored: it was never touched.
TEST_F(CopyTest, ReadOnlyFileInTheWayIsNamedAndLeftAlone) {
  testing::write_file(root() / "a.txt", "old a");
  testing::write_file(root() / "b.txt", "old b");
  // Made read-only after its content is written. The run must respect the permission instead of
  // replacing the file through its folder, which the system would allow.
  fs::permissions(root() / "b.txt", fs::perms::owner_read | fs::perms::group_read);
  // a.txt comes first, so it has been replaced when b.txt is refused. The reply must name b.txt
  // alone, and a.txt must be put back.
  std::vector<CopyEntry> entries = {entry("a.txt", "new a"), entry("b.txt", "new b")};
  CopyResult result = copy(entries, true);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "INSTALL_FAILED");
  EXPECT_EQ(reply->message,
            "Could not copy the downloaded files into the OBS plugin folder: b.txt is read-only. Changes from this "
            "run were rolled back.");
  EXPECT_EQ(testing::read_file(root() / "a.txt"), "old a");
  EXPECT_EQ(testing::read_file(root() / "b.txt"), "old b");
  EXPECT_FALSE(fs::exists(backups() / kPluginId / kStamp));
}

// --- links the user made in the destination ----------------------------------------------------

struct UserLink {
  std::string label;
  std::string link;    // below the root
  bool folder;         // the link stands where the plan puts a folder
};

void PrintTo(const UserLink& c, std::ostream* os) { *os << c.label; }

class UserLinkTest : public CopyTest, public ::testing::WithParamInterface<UserLink> {};

TEST_P(UserLinkTest, IsAConflictAndNeverWrittenThrough) {
  const UserLink& c = GetParam();
  const fs::path outside = home() / "dev" / "build";
  // Either a folder link with a real config.ini behind it, or a link straight to a file. In both
  // cases a copy that followed the link would change the developer's file, and the snapshot of
  // outside would show it.
  if (c.folder) {
    testing::write_file(outside / "Contents/config.ini", "the developer's own");
    fs::create_directories((root() / c.link).parent_path());
    fs::create_directory_symlink(outside, root() / c.link);
  } else {
    testing::write_file(outside / "secret.txt", "the developer's own");
    fs::create_directories((root() / c.link).parent_path());
    fs::create_symlink(outside / "secret.txt", root() / c.link);
  }
  // In the folder case the file is planned below the link, as y.plugin/Contents/config.ini; in the
  // other case the link stands exactly where the file goes.
  const std::string config = c.folder ? c.link + "/Contents/config.ini" : c.link;
  std::vector<CopyEntry> entries = {entry("x.plugin/Contents/bin", "bin"), entry(config, "release")};
  const auto outside_before = snapshot(outside);
  const auto before = snapshot(root());

  // Without overwrite: the link itself is the conflict, with where it points.
  CopyResult refused = copy(entries, false);
  auto* reply = std::get_if<models::InstallResponse>(&refused);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, "FILE_CONFLICT");
  const std::string target = c.folder ? outside.string() : (outside / "secret.txt").string();
  // The conflict names the link and not the file below it, as in "y.plugin -> <home>/dev/build",
  // so the user sees what would be replaced.
  EXPECT_EQ(reply->conflicts, (std::vector<std::string>{c.link + " -> " + target}));

  // With overwrite: the link is set aside as a link, never followed.
  CopyResult result = copy(entries, true);
  auto* outcome = std::get_if<CopySessionOutcome>(&result);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(snapshot(outside), outside_before);
  // A real folder or file now stands in the link's place, and the release's file was written
  // there.
  EXPECT_FALSE(fs::is_symlink(root() / c.link));
  EXPECT_EQ(testing::read_file(root() / config), "release");
  ASSERT_TRUE(outcome->backup_folder);
  // The backup holds the link itself at the same relative path with the same target, not a copy of
  // what it leads to.
  EXPECT_EQ(fs::read_symlink(*outcome->backup_folder / c.link), target);

  // A rollback puts the link back as it was.
  EXPECT_TRUE(rollback_copy_session(*outcome).empty());
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_EQ(snapshot(outside), outside_before);
}

// The link stands as a bundle folder of its own, as a folder inside a bundle that the run also
// writes to, and as a single file.
INSTANTIATE_TEST_SUITE_P(Links, UserLinkTest,
                         ::testing::Values(UserLink{"bundle_folder", "y.plugin", true},
                                           UserLink{"inner_folder", "x.plugin/presets", true},
                                           UserLink{"file", "x.plugin/Contents/Resources/config.ini", false}),
                         [](const auto& p) { return p.param.label; });

TEST_F(CopyTest, DanglingLinkWhereAFileGoesIsAConflict) {
  fs::create_directories(root());
  // A check that follows links would find nothing here and report no conflict, and writing a.txt
  // would then create "nowhere" outside the plugins folder.
  fs::create_symlink(home() / "nowhere", root() / "a.txt");
  CopyResult result = copy({entry("a.txt", "a")}, false);
  auto* reply = std::get_if<models::InstallResponse>(&result);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->conflicts, (std::vector<std::string>{"a.txt -> " + (home() / "nowhere").string()}));
  EXPECT_FALSE(fs::exists(home() / "nowhere"));
}

// --- links inside a bundle -----------------------------------------------------------------------

// A framework's relative links stay links through the copy, and links that
// leave the bundle, like the Finder's metadata files, are left out.
TEST_F(CopyTest, BundleLinksThatStayInsideAreCopiedAsLinks) {
  const fs::path fw = package() / "x.plugin/Contents/Frameworks/Bar.framework";
  testing::write_file(fw / "Versions/A/Bar", "bar code");
  testing::write_file(fw / "Versions/A/Headers/bar.h", "h");
  // The targets are relative to the folder holding the link. Bar leads through Versions/Current to
  // Versions/A/Bar, so a link may rest on another one and still stay inside the bundle.
  fs::create_symlink("A", fw / "Versions/Current");
  fs::create_symlink("Versions/Current/Bar", fw / "Bar");
  fs::create_symlink("Versions/Current/Headers", fw / "Headers");
  testing::write_file(package() / "x.plugin/Contents/MacOS/libfoo.4.10.0.dylib", "foo");
  fs::create_symlink("libfoo.4.10.0.dylib", package() / "x.plugin/Contents/MacOS/libfoo.4.dylib");
  // From MacOS, three steps up pass Contents and x.plugin and end in the package folder, so this
  // link leaves the bundle. The absolute one below leaves it whatever its target is.
  fs::create_symlink("../../../outside", package() / "x.plugin/Contents/MacOS/leaves");
  fs::create_symlink("/etc/passwd", package() / "x.plugin/Contents/MacOS/absolute");
  testing::write_file(package() / "x.plugin/Contents/._Info.plist", "apple double");
  testing::write_file(package() / "x.plugin/Contents/.DS_Store", "finder");
  testing::write_file(package() / "x.plugin/Contents/Info.plist", "plist");

  auto list = collect_copy_list({{package() / "x.plugin", root() / "x.plugin"}}, root());
  std::set<std::string> links;
  std::set<std::string> all;
  for (std::size_t i = 0; i < list->size(); ++i) {
    all.insert(list->relative(i));
    if (list->is_link(i)) links.insert(list->relative(i));
  }
  const std::set<std::string> expected_links = {"x.plugin/Contents/Frameworks/Bar.framework/Versions/Current",
                                                "x.plugin/Contents/Frameworks/Bar.framework/Bar",
                                                "x.plugin/Contents/Frameworks/Bar.framework/Headers",
                                                "x.plugin/Contents/MacOS/libfoo.4.dylib"};
  EXPECT_EQ(links, expected_links);
  EXPECT_EQ(all.size(), 8u);  // three files, four links, Info.plist
  EXPECT_EQ(all.count("x.plugin/Contents/._Info.plist") + all.count("x.plugin/Contents/.DS_Store"), 0u);

  auto result = copy_entries(t.app, kPluginId, kPluginName, list, false, kLabel, flag);
  auto* outcome = std::get_if<CopySessionOutcome>(&result);
  ASSERT_TRUE(outcome);
  const fs::path dest = root() / "x.plugin/Contents/Frameworks/Bar.framework";
  // The targets are compared as text: they must be copied as written, not resolved or turned into
  // absolute paths, or the installed bundle would point back into the package folder.
  EXPECT_EQ(fs::read_symlink(dest / "Versions/Current"), "A");
  EXPECT_EQ(fs::read_symlink(dest / "Bar"), "Versions/Current/Bar");
  // Reading through the installed links shows that they also resolve at the destination, where
  // Versions/A must have been copied too.
  EXPECT_EQ(testing::read_file(dest / "Bar"), "bar code");
  EXPECT_EQ(testing::read_file(dest / "Headers/bar.h"), "h");
  EXPECT_EQ(fs::read_symlink(root() / "x.plugin/Contents/MacOS/libfoo.4.dylib"), "libfoo.4.10.0.dylib");

  // Installed again over itself: the links are saved and put back as links.
  auto again = copy_entries(t.app, kPluginId, kPluginName, list, true, kLabel, flag);
  auto* second = std::get_if<CopySessionOutcome>(&again);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->backup_folder);
  EXPECT_EQ(fs::read_symlink(*second->backup_folder / "x.plugin/Contents/Frameworks/Bar.framework/Bar"),
            "Versions/Current/Bar");
  // Taken after the second install. It put the same content over itself, so rolling it back must
  // give this very tree again, links included.
  const auto installed = snapshot(root());
  EXPECT_TRUE(rollback_copy_session(*second).empty());
  EXPECT_EQ(snapshot(root()), installed);
  // The runs are undone newest first. The second rollback restores the first run's files, and only
  // then can the first one remove what it created and leave the root empty.
  EXPECT_TRUE(rollback_copy_session(*outcome).empty());
  EXPECT_TRUE(snapshot(root()).empty());
}

}  // namespace
}  // namespace kestrova
