/*
 * Runs the uninstall command on real files under a temporary HOME and checks what it deletes, what
 * it refuses and what it leaves in the saved state. A test lays out files, saves an install record
 * that lists them, runs the command with standard error captured, then looks at the reply, the
 * disk and the state loaded afresh. The record has to be saved before the command runs, because
 * the state file is the link between the two. Tables of cases drive the checks on path resolution,
 * refusals and backup folders. The failure tests lock a real folder, so that the system itself
 * turns the removal down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/settings/settings.h"
#include "commands/settings/uninstall.h"
#include "commands/store/store.h"
#include "lib/all_commands.h"
#include "lib/commands_table.h"
#include "support/calls.h"
#include "support/immutable.h"
#include "support/test_support.h"
#include "utils/errors.h"
#include "utils/time.h"

namespace kestrova::commands {
namespace {

namespace fs = std::filesystem;
using models::InstalledPluginRecord;
using models::InstalledPluginSourceType;
using ::testing::HasSubstr;
using ::testing::Not;

// Expected whenever no entry led to a deletion. Refused entries give the same text as missing
// ones, so the cases below tell them apart by what survives on disk.
constexpr const char* kAlreadyMissing =
    "The tracked install record was removed. No files were deleted because they were already "
    "missing.";
// Expected only as a rejection, for an installer or manual record whose file list is empty.
constexpr const char* kGuidedFlow =
    "This plugin could not be removed automatically. It was installed through a guided or manual "
    "flow, so you need to use the vendor uninstaller or remove it from OBS manually.";

// A temporary HOME with an OBS plugins folder; the plugin "x" lives in
// plugins/x, and "outside" is a folder no record owns.
class UninstallTest : public ::testing::Test {
 public:
  // The paths below are built from this member, and `location` from `plugins`, so the order of
  // declaration is also the order they need for initialisation.
  testing::TestApp t;
  fs::path plugins = t.app.folders.application_support / "obs-studio" / "plugins";
  fs::path location = plugins / "x";
  fs::path outside = t.home.path() / "outside";

  // Both folders exist before a case builds its files, so a case may put a link straight into
  // `location` without making the folder first.
  void SetUp() override {
    fs::create_directories(location);
    fs::create_directories(outside);
  }

  // Creates missing parent folders too, so a case can name a deep path such as data/sub/c.txt in a
  // single call.
  void file(const fs::path& p, std::string_view content = "data") {
    fs::create_directories(p.parent_path());
    testing::write_file(p, content);
  }

  // Builds a record in memory only; the command does not see it until track() has saved it. Tests
  // change further fields in between, such as the location or the backup.
  InstalledPluginRecord record(
      std::vector<std::string> files,
      InstalledPluginSourceType source = InstalledPluginSourceType::Archive) {
    InstalledPluginRecord r;
    r.plugin_id = "x";
    r.installed_version = "1.2.3";
    r.installed_at = "2026-01-01T00:00:00+00:00";
    r.install_location = location.string();
    r.installed_files = std::move(files);
    r.source_type = source;
    return r;
  }

  // Loads, changes and saves the whole state, so records with other ids stay and a record with the
  // same id is replaced. The install history is left as it was, which lets a test count the rows
  // that the command adds.
  void track(const InstalledPluginRecord& r) {
    models::PersistedState state = load_state(t.app);
    state.installed_plugins[r.plugin_id] = r;
    save_state(t.app, state);
  }

  // Runs the command and keeps what it printed to standard error.
  models::UninstallPluginResponse run(const std::string& id, std::string* trace = nullptr) {
    ::testing::internal::CaptureStderr();
    // The capture has to end on both ways out: GoogleTest allows one capture of standard error at
    // a time, so one left open by a rejection would break the next run. The trace is handed over
    // before the rethrow, so a refused command can be checked for what it printed.
    try {
      auto reply = uninstall_plugin(t.app, id);
      std::string err = ::testing::internal::GetCapturedStderr();
      if (trace) *trace = err;
      return reply;
    } catch (...) {
      std::string err = ::testing::internal::GetCapturedStderr();
      if (trace) *trace = err;
      throw;
    }
  }

  // For commands expected to fail: gives the text of the rejection to compare, while `trace` is
  // still filled by run() on the way out.
  std::string rejection(const std::string& id, std::string* trace = nullptr) {
    return testing::rejection_of([&] { run(id, trace); });
  }
};

// Looks at the entry itself and does not follow a link, so a dangling link counts as present. With
// fs::exists it would look deleted while still on disk. A path that cannot be examined for another
// reason also counts as present, because only not_found gives false.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// --- what a file list deletes ------------------------------------------------------

struct DeletionCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  InstalledPluginSourceType source = InstalledPluginSourceType::Archive;
  // Builds the files on disk (fixture, location, outside) and returns the list.
  std::function<std::vector<std::string>(UninstallTest&)> setup;
  // Counts list entries deleted, not files on disk: a link counts as one, and so does a listed
  // folder with everything in it.
  std::uint64_t files = 0;
  // Counts only folders removed because a deletion left them empty. A folder that is itself an
  // entry of the list is counted under `files`.
  std::uint64_t folders = 0;
  std::string message;
  // Checked without following links, so a path here means that the link itself is gone, whatever
  // became of its target.
  std::vector<std::string> gone;       // relative to HOME
  // Holds what must still be there afterwards, including link targets outside the location and the
  // location folder itself.
  std::vector<std::string> survivors;  // relative to HOME
};

// GoogleTest finds this by argument lookup and prints the name on a failure; the struct has no
// other readable form for it to use.
void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

// The same folder as the fixture's `location`, written relative to HOME, since the case table is
// built without a fixture at hand. The two must change together.
const std::string kLoc = "Library/Application Support/obs-studio/plugins/x";
const std::string kScripts = "Library/Application Support/obs-studio/scripts";

class Deletion : public UninstallTest, public ::testing::WithParamInterface<DeletionCase> {};

// One body for all rows of the table: build the files, save the record, run the command, then
// compare the counts, the message, the disk and the state. In each row the record is dropped, even
// when every entry was refused.
TEST_P(Deletion, DeletesOnlyWhatIsSafelyInsideTheLocation) {
  const auto& c = GetParam();
  auto r = record(c.setup(*this), c.source);
  // A script record points at scripts/tool, and its entries are expected to resolve against the
  // parent folder: "tool.lua" means scripts/tool.lua. The other source types keep plugins/x from
  // record().
  if (c.source == InstalledPluginSourceType::Script)
    r.install_location = (t.app.folders.application_support / "obs-studio/scripts/tool").string();
  track(r);

  auto reply = run("x");
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(reply.removed_files, c.files);
  EXPECT_EQ(reply.removed_directories, c.folders);
  EXPECT_EQ(reply.message, c.message);
  for (const auto& p : c.gone) EXPECT_FALSE(present(t.home.path() / p)) << p;
  for (const auto& p : c.survivors) EXPECT_TRUE(present(t.home.path() / p)) << p;
  EXPECT_TRUE(fs::is_directory(plugins)) << "the plugins folder must survive";
  // Loads the state again from disk, so this proves that the removal was saved and not merely made
  // in memory.
  EXPECT_FALSE(load_state(t.app).installed_plugins.contains("x"));
}

// Each row gives a name, a source type, a setup function, the counts of files and folders, the
// message, and then the paths gone and the paths kept.
INSTANTIATE_TEST_SUITE_P(
    Entries, Deletion,
    ::testing::Values(
        DeletionCase{"EmptyAndDotEntriesNeverNameTheLocation",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.location / "a.so");
                       // Each of these comes down to the location itself. Were one accepted, the
                       // whole plugin folder would go, including a.so, which no entry names.
                       return std::vector<std::string>{"", ".", "./", "./."};
                     },
                     0,
                     0,
                     kAlreadyMissing,
                     {},
                     {kLoc, kLoc + "/a.so"}},
        DeletionCase{
            "ParentComponentsAreRefused",
            InstalledPluginSourceType::Archive,
            [](UninstallTest& f) {
              f.file(f.plugins / "y" / "b.so");
              f.file(f.location / "a" / "keep.so");
              // Each entry would reach something real if parent steps were followed: "../x" is the
              // location again, the next two lead to the neighbour's y/b.so, and "a/.." is the
              // location once more. The last shows that an entry is refused even when its steps
              // never leave the location.
              return std::vector<std::string>{"../x", "../y/b.so", "a/../../y/b.so", "a/.."};
            },
            0,
            0,
            kAlreadyMissing,
            {},
            {kLoc + "/a/keep.so", "Library/Application Support/obs-studio/plugins/y/b.so"}},
        DeletionCase{"AbsolutePathOutsideIsRefused",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       // The file exists, so its survival shows a refusal and not merely a path
                       // that was not found.
                       f.file(f.outside / "abs.txt");
                       return std::vector<std::string>{(f.outside / "abs.txt").string()};
                     },
                     0,
                     0,
                     kAlreadyMissing,
                     {},
                     {"outside/abs.txt"}},
        DeletionCase{"OneFileAndTheFolderItEmptied",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.location / "bin" / "a.so");
                       // Deleting a.so empties bin, which is then removed: one file, one folder.
                       // The location is now empty as well but stays, because pruning stops there.
                       return std::vector<std::string>{"bin/a.so"};
                     },
                     1,
                     1,
                     "Removed 1 tracked file and cleaned up 1 folder.",
                     {kLoc + "/bin"},
                     {kLoc}},
        DeletionCase{
            "PluralFormsAndNestedPruning",
            InstalledPluginSourceType::Archive,
            [](UninstallTest& f) {
              f.file(f.location / "a.so");
              f.file(f.location / "b.so");
              f.file(f.location / "data" / "sub" / "c.txt");
              // Three entries are deleted and "gone.so" is passed over without failing the
              // command. Pruning climbs from data/sub to data, which makes two folders, and stops
              // at the location.
              return std::vector<std::string>{"a.so", "./b.so", "data/sub/c.txt", "gone.so"};
            },
            3,
            2,
            "Removed 3 tracked files and cleaned up 2 folders.",
            {kLoc + "/a.so", kLoc + "/b.so", kLoc + "/data"},
            {kLoc}},
        DeletionCase{"FolderStillHoldingOtherFilesIsKept",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.location / "bin" / "a.so");
                       // This file is not in the list, so bin is not empty after a.so has gone and
                       // must stay with the user's file in it.
                       f.file(f.location / "bin" / "user.cfg");
                       return std::vector<std::string>{"bin/a.so"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kLoc + "/bin/a.so"},
                     {kLoc + "/bin/user.cfg"}},
        DeletionCase{"ListedFolderGoesWithEverythingBelow",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.location / "data" / "locale" / "en-US.ini");
                       f.file(f.outside / "dir" / "keep.txt");
                       // A link inside a folder that is deleted whole: the link has to go with the
                       // folder, while the folder it points to keeps its content.
                       fs::create_directory_symlink(f.outside / "dir",
                                                    f.location / "data" / "link");
                       // The entry is a folder, so all of it counts as one removed file. No folder
                       // is counted as cleaned up, since the only one left empty is the location,
                       // which is kept.
                       return std::vector<std::string>{"data"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kLoc + "/data"},
                     {kLoc, "outside/dir/keep.txt"}},
        DeletionCase{"LinkToOutsideFileIsRemovedAsALink",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.outside / "target.so");
                       // The path of the link lies inside the location though its target does not.
                       // The entry is judged by where the link stands, and only the link is
                       // deleted.
                       fs::create_symlink(f.outside / "target.so", f.location / "link.so");
                       return std::vector<std::string>{"link.so"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kLoc + "/link.so"},
                     {"outside/target.so"}},
        DeletionCase{"LinkToOutsideFolderIsRemovedAsALink",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.outside / "dir" / "keep.txt");
                       // Here a recursive removal that followed the link would empty the outside
                       // folder; keep.txt is there to show it.
                       fs::create_directory_symlink(f.outside / "dir", f.location / "linkdir");
                       return std::vector<std::string>{"linkdir"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kLoc + "/linkdir"},
                     {"outside/dir/keep.txt"}},
        DeletionCase{"DanglingLinkIsRemovedAsALink",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       // The target was never created. A check that followed the link would report
                       // the entry as missing and leave the link behind, so this expects one
                       // removed file.
                       fs::create_symlink(f.outside / "nothing", f.location / "dangling.so");
                       return std::vector<std::string>{"dangling.so"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kLoc + "/dangling.so"},
                     {}},
        DeletionCase{"PathThroughLinkLeavingTheLocationIsRefused",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.outside / "dir" / "sub" / "keep.txt");
                       fs::create_directory_symlink(f.outside / "dir", f.location / "linkdir");
                       // Both entries are inside the location as text but pass through linkdir to
                       // get to their target, so both are refused. The link stays too, as no entry
                       // names it directly.
                       return std::vector<std::string>{"linkdir/sub/keep.txt", "linkdir/sub"};
                     },
                     0,
                     0,
                     kAlreadyMissing,
                     {},
                     {"outside/dir/sub/keep.txt", kLoc + "/linkdir"}},
        // A link on the way is never followed, even one that leads back
        // inside the location: the file is only reached through it.
        DeletionCase{"PathThroughLinkInsideTheLocationIsNotFollowed",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.location / "real" / "a.so");
                       // Compare this with the row after it: there the link is the last part of
                       // the entry and is deleted, here it is a step on the way and the entry is
                       // refused.
                       fs::create_directory_symlink(f.location / "real", f.location / "alias");
                       return std::vector<std::string>{"alias/a.so"};
                     },
                     0,
                     0,
                     kAlreadyMissing,
                     {},
                     {kLoc + "/real/a.so", kLoc + "/alias"}},
        DeletionCase{"LinkToTheLocationItselfIsRemovedAsALink",
                     InstalledPluginSourceType::Archive,
                     [](UninstallTest& f) {
                       f.file(f.location / "a.so");
                       // Resolving this link gives the location itself, so the entry must be
                       // handled as the link it is. a.so shows that the folder behind it was not
                       // touched.
                       fs::create_directory_symlink(f.location, f.location / "self");
                       return std::vector<std::string>{"self"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kLoc + "/self"},
                     {kLoc + "/a.so"}},
        DeletionCase{"ScriptBesideItsLocationPrunesUpToTheParent",
                     InstalledPluginSourceType::Script,
                     [](UninstallTest& f) {
                       // The location scripts/tool is never created in this row; the entries are
                       // found in its parent. Deleting tool-data/a.txt empties tool-data, hence
                       // one folder, and the scripts folder stays although nothing is left in it.
                       auto scripts = f.t.app.folders.application_support / "obs-studio/scripts";
                       f.file(scripts / "tool.lua");
                       f.file(scripts / "tool-data" / "a.txt");
                       return std::vector<std::string>{"tool.lua", "tool-data/a.txt"};
                     },
                     2,
                     1,
                     "Removed 2 tracked files and cleaned up 1 folder.",
                     {kScripts + "/tool.lua", kScripts + "/tool-data"},
                     {kScripts}},
        DeletionCase{"ScriptEntryNamingItsOwnLocationIsRefused",
                     InstalledPluginSourceType::Script,
                     [](UninstallTest& f) {
                       auto scripts = f.t.app.folders.application_support / "obs-studio/scripts";
                       f.file(scripts / "tool" / "main.lua");
                       // Resolved beside the location, both spellings name the location itself.
                       // They are refused just as "." is for an archive, with or without the
                       // trailing slash.
                       return std::vector<std::string>{"tool", "tool/"};
                     },
                     0,
                     0,
                     kAlreadyMissing,
                     {},
                     {kScripts + "/tool/main.lua"}},
        DeletionCase{"ScriptPruningNeverRemovesItsLocation",
                     InstalledPluginSourceType::Script,
                     [](UninstallTest& f) {
                       auto scripts = f.t.app.folders.application_support / "obs-studio/scripts";
                       // Deleting main.lua leaves scripts/tool empty. That folder is below the
                       // parent where pruning would otherwise stop, but it is the record's own
                       // location, so it stays and the folder count is zero.
                       f.file(scripts / "tool" / "main.lua");
                       // Not inside the location, so resolved beside it.
                       return std::vector<std::string>{"tool/main.lua"};
                     },
                     1,
                     0,
                     "Removed 1 tracked file and cleaned up 0 folders.",
                     {kScripts + "/tool/main.lua"},
                     {kScripts + "/tool"}}),
    [](const ::testing::TestParamInfo<DeletionCase>& p) {
      return std::string(p.param.name);
    });

// --- resolution on its own -------------------------------------------------------------

TEST_F(UninstallTest, ResolvesTheSameTargetWithOrWithoutLeadingDot) {
  file(location / "a.plugin" / "Contents" / "x");
  // The record is not saved, because the resolver takes the record as an argument and needs no
  // stored state.
  auto r = record({});
  auto plain = resolve_tracked_path(r, "a.plugin");
  auto dotted = resolve_tracked_path(r, "./a.plugin");
  // Stops the test here if either result is empty, since the lines below dereference both.
  ASSERT_TRUE(plain && dotted);
  EXPECT_EQ(plain->target, location / "a.plugin");
  EXPECT_EQ(dotted->target, plain->target);
  // The boundary is the folder at which pruning stops; for an archive record that is the location.
  EXPECT_EQ(dotted->boundary, location);
}

TEST_F(UninstallTest, RelativeOrEmptyLocationResolvesNothing) {
  file(location / "a.so");
  auto r = record({});
  // Neither value gives an absolute folder to start from, and a relative one would depend on the
  // working folder of the process. The existing a.so makes no difference, because the record no
  // longer points to it.
  for (std::string loc : {"", "relative/x"}) {
    r.install_location = loc;
    EXPECT_FALSE(resolve_tracked_path(r, "a.so")) << loc;
  }
}

// --- trace ---------------------------------------------------------------------------------

TEST_F(UninstallTest, PrintsItsTraceToStandardError) {
  file(location / "bin" / "a.so");
  // One entry that is deleted and one that is refused, to show that the trace reports a refused
  // path as missing, in the order of the list.
  track(record({"bin/a.so", "../etc"}));
  std::string trace;
  run("x", &trace);
  const std::string loc = location.string();
  // Compares the whole text, so the order of the lines, the spacing and the last newline all
  // count. The totals are one file, a.so, and one folder, bin, which it left empty; nothing
  // remains tracked although one entry was skipped.
  EXPECT_EQ(
      trace,
      "[uninstall] requested plugin=x install_location=" + loc +
          " managed=true source_type=Archive tracked_files=2\n"
          "[uninstall] plugin=x deleting target_path=" +
          loc +
          "/bin/a.so\n"
          "[uninstall] plugin=x tracked_path_missing relative_path=../etc\n"
          "[uninstall] plugin=x removed_files=1 removed_directories=1 remaining_tracked_files=0\n");
}

// --- refusals --------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  InstalledPluginSourceType source;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GuidedFlowRefusal : public UninstallTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

// With no list there is nothing to say which files belong to the plugin, so the command must
// refuse and keep the record. The same empty list on an archive record is accepted further down.
TEST_P(GuidedFlowRefusal, EmptyListOfAnInstallerOrManualFlowIsRefused) {
  track(record({}, GetParam().source));
  // Kept as raw text and compared after the refusal, so a change anywhere in the saved state would
  // show, not only one in this record.
  const std::string before = testing::read_file(state_file_path(t.app));
  std::string trace;
  EXPECT_EQ(rejection("x", &trace), kGuidedFlow);
  EXPECT_THAT(trace, HasSubstr("[uninstall] blocked plugin=x "
                               "reason=manual-or-external-flow-without-safe-file-list\n"));
  EXPECT_EQ(testing::read_file(state_file_path(t.app)), before);
  EXPECT_TRUE(fs::is_directory(location));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, GuidedFlowRefusal,
    ::testing::Values(RefusalCase{"ExternalInstaller",
                                  InstalledPluginSourceType::ExternalInstaller},
                      RefusalCase{"Manual", InstalledPluginSourceType::Manual}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST_F(UninstallTest, EmptyListOfAnArchiveIsDroppedWithoutDeleting) {
  file(location / "a.so");
  // An empty list deletes nothing: a.so stays, since files are removed only when an entry names
  // them. Unlike an installer or manual record, this one is dropped and the command succeeds.
  track(record({}, InstalledPluginSourceType::Archive));
  auto reply = run("x");
  EXPECT_EQ(reply.message, kAlreadyMissing);
  EXPECT_EQ(reply.removed_files, 0u);
  EXPECT_TRUE(present(location / "a.so"));
  EXPECT_TRUE(load_state(t.app).installed_plugins.empty());
}

TEST_F(UninstallTest, GuidedOrManualRecordWithAFileListIsUninstalled) {
  file(location / "a.so");
  // The refusal above hangs on the empty list, not on the source alone: a manual record of the
  // guided kind that lists a.so is uninstalled like any other.
  auto r = record({"a.so"}, InstalledPluginSourceType::Manual);
  r.install_kind = models::InstallKind::Guided;
  track(r);
  EXPECT_EQ(run("x").removed_files, 1u);
  EXPECT_FALSE(present(location / "a.so"));
}

TEST_F(UninstallTest, UntrackedIdIsRefusedAndNothingChanges) {
  file(location / "a.so");
  track(record({"a.so"}));
  const std::string before = testing::read_file(state_file_path(t.app));
  // Ids must match exactly. "X" differs from the tracked "x" in case, " x" has a leading blank,
  // and the empty id matches nothing.
  for (std::string id : {"y", "X", " x", ""}) {
    std::string trace;
    EXPECT_EQ(rejection(id, &trace), "That plugin is not currently tracked as installed.") << id;
    // The refusal comes before the first trace line, so an unknown id prints nothing at all.
    EXPECT_EQ(trace, "") << id;
  }
  EXPECT_EQ(testing::read_file(state_file_path(t.app)), before);
  EXPECT_TRUE(present(location / "a.so"));
}

// --- history row and backup --------------------------------------------------------------------

TEST_F(UninstallTest, RecordsAnUninstallRowAndDropsOnlyThatRecord) {
  file(location / "a.so");
  file(location / "b.so");
  auto r = record({"a.so", "b.so"});
  // The history row must take these values from the record. False is used here because a record
  // from record() is reported as managed=true in the trace test.
  r.managed = false;
  r.verification_status = models::InstallVerificationStatus::Verified;
  // This folder does not exist, yet the uninstall succeeds and the row still names it as the
  // backup root.
  r.backup = models::InstallBackupRecord{(outside / "nowhere").string(), {}, {}};
  track(r);
  // A second record with the same location but another id. It must outlive the uninstall of "x",
  // as the records are told apart by id.
  auto other = record({});
  other.plugin_id = "other";
  track(other);
  // The odd milliseconds show that the timestamp comes from the application's clock and keeps its
  // fraction: 517 appears as .517 in the row.
  t.clock->set(testing::sample_time() + std::chrono::milliseconds(517));

  run("x");

  auto state = load_state(t.app);
  EXPECT_EQ(state.installed_plugins.size(), 1u);
  EXPECT_TRUE(state.installed_plugins.contains("other"));
  // track() adds no history, so this single row comes from the uninstall.
  ASSERT_EQ(state.install_history.size(), 1u);
  const auto& row = state.install_history.back();
  EXPECT_EQ(row.plugin_id, "x");
  EXPECT_EQ(row.plugin_name, "x");
  EXPECT_EQ(row.version, "1.2.3");
  EXPECT_EQ(row.action, models::InstallHistoryAction::Uninstall);
  EXPECT_FALSE(row.managed);
  EXPECT_EQ(row.install_location, location.string());
  EXPECT_EQ(row.message, "Removed 2 tracked file(s) from the OBS install.");
  EXPECT_EQ(row.timestamp, "2026-03-04T05:06:07.517+00:00");
  EXPECT_EQ(row.file_count, 2u);
  EXPECT_EQ(row.backup_root, (outside / "nowhere").string());
  EXPECT_EQ(row.verification_status, models::InstallVerificationStatus::Verified);
}

// A start-up completing an uninstall that was cut short after deleting
// bin/a.so: the folders that deletion emptied go too, as after a whole
// uninstall; a command of the user's leaves folders it did not empty alone.
TEST_F(UninstallTest, CompletingAnUninstallCutShortPrunesWhatItsDeletionsEmptied) {
  struct Case {
    const char* name;
    // True runs the completion used at start-up, false the user's command; both begin with the
    // same files and the same record.
    bool completing;
    bool bin_stays;
  };
  for (const Case c : {Case{"the command", false, true}, Case{"start-up completing it", true, false}}) {
    SCOPED_TRACE(c.name);
    // Set up again in each turn, because the turn before has removed the data folder and the
    // record.
    fs::create_directories(location / "bin");  // bin/a.so is already gone
    file(location / "data" / "b.txt");
    track(record({"bin/a.so", "data/b.txt"}));
    ::testing::internal::CaptureStderr();
    if (c.completing) {
      // No value is expected in return, both here and in the last call, when the record no longer
      // exists.
      EXPECT_EQ(complete_unfinished_uninstall(t.app, "x"), std::nullopt);
    } else {
      uninstall_plugin(t.app, "x");
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(present(location / "bin"), c.bin_stays);
    // Unlike bin, this folder is emptied by the present run, so it is pruned in both turns.
    EXPECT_FALSE(present(location / "data"));
    EXPECT_TRUE(present(location));
    EXPECT_FALSE(load_state(t.app).installed_plugins.contains("x"));
    // The journals folder may be absent or empty, but must hold no entry once the uninstall is
    // done. Presence is tested first because fs::is_empty throws on a missing path.
    EXPECT_FALSE(present(t.app.folders.data / "journals") && !fs::is_empty(t.app.folders.data / "journals"));
    // Clears the bin folder that the command's turn leaves behind; after the other turn there is
    // nothing to remove.
    fs::remove_all(location / "bin");
  }
  // Nothing left to complete once the record is gone.
  EXPECT_EQ(complete_unfinished_uninstall(t.app, "x"), std::nullopt);
}

TEST_F(UninstallTest, RowOfARecordWhoseFilesWereMissing) {
  track(record({"gone.so"}));
  run("x");
  // Copies the row, because the state it belongs to is a temporary that ends with this line.
  const auto row = load_state(t.app).install_history.back();
  EXPECT_EQ(row.message,
            "Tracked install record removed after uninstall; files were already missing.");
  EXPECT_EQ(row.file_count, 0u);
  // The record had no backup and no verification status, so the row leaves both unset instead of
  // storing empty values.
  EXPECT_EQ(row.backup_root, std::nullopt);
  EXPECT_EQ(row.verification_status, std::nullopt);
}

struct BackupCase {
  const char* name;
  // The backup root to record, made on disk by the case.
  std::function<fs::path(UninstallTest&)> make;
  // Whether the recorded root must be gone after the uninstall. The uninstall itself succeeds
  // either way; a refused root is simply left alone.
  bool removed;
};

void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class BackupRemoval : public UninstallTest, public ::testing::WithParamInterface<BackupCase> {};

// Every case has to create outside/precious.txt, since the body checks for it whatever the root
// is.
TEST_P(BackupRemoval, RemovesOnlyAFolderInsideInstallBackups) {
  // Runs first, because the record needs a root that is already on disk; otherwise an absent
  // folder could pass for a removed one.
  fs::path root = GetParam().make(*this);
  file(location / "a.so");
  auto r = record({"a.so"});
  r.backup = models::InstallBackupRecord{root.string(), {"a.so"}, {}};
  track(r);
  run("x");
  EXPECT_EQ(!present(root), GetParam().removed) << root;
  EXPECT_TRUE(present(outside / "precious.txt"));
}

// A free function, so that the case functions, which get the fixture as an argument, can share the
// path.
fs::path backups_of(UninstallTest& f) { return f.t.app.folders.data / "install-backups"; }

INSTANTIATE_TEST_SUITE_P(
    Roots, BackupRemoval,
    ::testing::Values(BackupCase{"InsideInstallBackups",
                                 [](UninstallTest& f) {
                                   auto root = backups_of(f) / "x" / "20260304-050607";
                                   f.file(root / "a.so");
                                   f.file(f.outside / "precious.txt");
                                   return root;
                                 },
                                 true},
                      BackupCase{"OutsideInstallBackups",
                                 [](UninstallTest& f) {
                                   f.file(f.outside / "precious.txt");
                                   fs::create_directories(backups_of(f));
                                   // The root is the outside folder itself, an existing folder
                                   // that merely appears in the record. Being named there is not
                                   // enough for it to be deleted.
                                   return f.outside;
                                 },
                                 false},
                      BackupCase{"InstallBackupsItself",
                                 [](UninstallTest& f) {
                                   // A backup of something else. Removing the common folder would
                                   // take it along, so the root must lie below install-backups and
                                   // not be equal to it.
                                   f.file(backups_of(f) / "other" / "keep.so");
                                   f.file(f.outside / "precious.txt");
                                   return backups_of(f);
                                 },
                                 false},
                      BackupCase{"EscapingWithParentComponents",
                                 [](UninstallTest& f) {
                                   f.file(f.outside / "precious.txt");
                                   // The folder x must exist, or the system could not walk through
                                   // it to the parent steps that follow.
                                   fs::create_directories(backups_of(f) / "x");
                                   // Begins with the install-backups path as text and then climbs
                                   // out of it, so comparing the beginnings of the two paths would
                                   // take it for a folder inside.
                                   return fs::path(backups_of(f).string() +
                                                   "/x/../../../../../outside");
                                 },
                                 false},
                      BackupCase{"LinkedFolderInsideLeadingOut",
                                 [](UninstallTest& f) {
                                   f.file(f.outside / "precious.txt");
                                   fs::create_directories(backups_of(f));
                                   fs::create_directory_symlink(f.outside, backups_of(f) / "x");
                                   // The closing "." makes the path go through the link into the
                                   // outside folder instead of naming the link. By its text alone
                                   // it lies inside install-backups.
                                   return backups_of(f) / "x" / ".";
                                 },
                                 false}),
    [](const ::testing::TestParamInfo<BackupCase>& p) { return std::string(p.param.name); });

TEST_F(UninstallTest, PluginBackupFolderGoesWithItsLastBackup) {
  for (bool other_backup : {false, true}) {
    SCOPED_TRACE(other_backup ? "another backup stays" : "the only backup");
    const fs::path plugin_folder = t.app.folders.data / "install-backups" / "x";
    // Clears the other backup or leftovers of an earlier turn, so each turn starts with just the
    // backups it creates.
    fs::remove_all(plugin_folder);
    const fs::path root = plugin_folder / "20260304-050607";
    file(root / "a.so");
    // A second backup that the record does not name. It keeps the plugin's folder from becoming
    // empty, so that folder has to stay.
    if (other_backup) file(plugin_folder / "20250101-000000" / "a.so");
    file(location / "a.so");
    auto r = record({"a.so"});
    r.backup = models::InstallBackupRecord{root.string(), {"a.so"}, {}};
    track(r);
    run("x");
    EXPECT_FALSE(present(root));
    // With only one backup, the folder x is empty once the root has gone and is removed too. The
    // common install-backups folder stays in either case.
    EXPECT_EQ(present(plugin_folder), other_backup);
    EXPECT_TRUE(present(t.app.folders.data / "install-backups"));
  }
}

// --- failures ----------------------------------------------------------------------------------

// A folder whose entries may not be removed: without write permission for a
// user, or with the immutable attribute for the superuser (whom permissions
// do not stop). `text` is what the system answers a removal inside it.
class LockedFolder {
 public:
  // The `folder` argument has been moved from by the time `immutable_` is built, so that member
  // reads `folder_`. This relies on `folder_` being declared first.
  explicit LockedFolder(fs::path folder) : folder_(std::move(folder)), immutable_(folder_) {
    if (::geteuid() == 0) {
      // Setting the attribute may fail, and then the folder does not count as locked. Tests ask
      // locked() and skip themselves in that case.
      locked_ = immutable_.set();
      text_ = "Operation not permitted (os error 1)";
    } else {
      // Removing an entry needs write permission on the folder that holds it, not on the entry, so
      // taking it away here is enough. Reading and entering the folder still work.
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::remove);
      locked_ = true;
      text_ = "Permission denied (os error 13)";
    }
  }
  // Unlocks even when a failed assertion or a skip leaves the test early; otherwise the temporary
  // HOME could not be cleared away.
  ~LockedFolder() { unlock(); }
  void unlock() {
    // Makes a second call do nothing, so a test may unlock by hand and the destructor can still
    // run afterwards.
    if (!locked_) return;
    locked_ = false;
    if (::geteuid() == 0) {
      immutable_.clear();
    } else {
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  bool locked() const { return locked_; }
  const std::string& text() const { return text_; }

 private:
  fs::path folder_;
  testing::Immutable immutable_;
  bool locked_ = false;
  std::string text_;
};

TEST_F(UninstallTest, FailedDeletionRejectsAndKeepsTheRecord) {
  file(location / "locked" / "a.so");
  file(location / "b.so");
  // b.so comes first on purpose: it is deleted before the locked entry fails, so the test can tell
  // what happens to work already done.
  track(record({"b.so", "locked/a.so"}));
  const std::string before = testing::read_file(state_file_path(t.app));
  // Locked only after its file has been written, since nothing could be added to the folder
  // afterwards.
  LockedFolder locked(location / "locked");
  if (!locked.locked()) GTEST_SKIP() << "the folder cannot be locked here";

  std::string trace;
  const std::string target = (location / "locked" / "a.so").string();
  EXPECT_EQ(rejection("x", &trace),
            "This plugin could not be removed automatically. Could not remove " + target + ": " + locked.text());
  EXPECT_THAT(trace, HasSubstr("[uninstall] plugin=x delete_failed target_path=" + target + " error=" +
                               locked.text() + "\n"));
  // The line with the totals belongs to a finished uninstall, so it must be missing after a
  // failure.
  EXPECT_THAT(trace, Not(HasSubstr("removed_files=")));
  locked.unlock();
  EXPECT_FALSE(present(location / "b.so")) << "earlier deletions stay made";
  // The record stays whole and still lists b.so, which is already gone. A later attempt can start
  // from it, as missing files are passed over.
  EXPECT_EQ(testing::read_file(state_file_path(t.app)), before);
}

TEST_F(UninstallTest, FailedPruningRejectsNamingTheFolder) {
  file(location / "bin" / "a.so");
  track(record({"bin/a.so"}));
  const std::string before = testing::read_file(state_file_path(t.app));
  // Locks the parent of bin, not bin itself: a.so can still be deleted, but removing the emptied
  // bin means changing the location, which fails.
  LockedFolder locked(location);
  if (!locked.locked()) GTEST_SKIP() << "the folder cannot be locked here";
  // A pruning failure has its own wording, with an I/O prefix and the folder's path, unlike the
  // failed deletion of a listed file above.
  EXPECT_EQ(rejection("x"),
            "I/O error: Could not remove the emptied folder " + (location / "bin").string() + ": " + locked.text());
  locked.unlock();
  EXPECT_FALSE(present(location / "bin" / "a.so"));
  // The deletion of a.so stands, but the state is saved only after pruning has worked, so the
  // record is unchanged.
  EXPECT_EQ(testing::read_file(state_file_path(t.app)), before);
}

// --- command binding
// ------------------------------------------------------------------------------

TEST_F(UninstallTest, BoundCommandRepliesWithCompactJson) {
  file(location / "a.so");
  track(record({"a.so"}));
  auto table = settings_commands();
  auto spec = std::find_if(table.begin(), table.end(),
                           [](const CommandSpec& s) { return s.name == "uninstall_plugin"; });
  // The iterator is dereferenced below, so the test must stop here if the command is not in the
  // table.
  ASSERT_NE(spec, table.end());
  // std::any keeps the exact type it is given. A bare literal would be held as a const char*, so
  // the std::string is spelled out.
  std::vector<std::any> args{std::string("x")};
  ::testing::internal::CaptureStderr();
  std::string reply = spec->handler(t.app, args);
  ::testing::internal::GetCapturedStderr();
  // Compared as text, which fixes the order of the fields, their camel-case names and the absence
  // of blanks. The folder count is zero because a.so lay directly in the location.
  EXPECT_EQ(reply,
            R"({"success":true,"message":"Removed 1 tracked file and cleaned up 0 folders.",)"
            R"("removedFiles":1,"removedDirectories":0})");
}

}  // namespace
}  // namespace kestrova::commands
