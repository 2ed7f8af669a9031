// The journal of a run: its lines, its lock, the order of announcing and
// changing, and what a start-up does with an install's journal.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/finalize.h"
#include "commands/install_plugin/install_journal.h"
#include "commands/store/store.h"
#include "lib/launch_agent.h"
#include "lib/setup.h"
#include "support/test_support.h"
#include "unit/install_plugin/install_fixture.h"
#include "utils/json_write.h"
#include "utils/run_journal.h"
#include "utils/storage_flush.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Reads the folder through the error-code overloads, so a journals folder that does not exist
// gives an empty list instead of an exception. The order is whatever the file system returns, so
// callers use only the count or the sole entry.
std::vector<fs::path> journal_files(const AppHandle& app) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(journal::journals_folder(app.folders.data), ec), end; !ec && it != end;
       it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

// --- the file --------------------------------------------------------------------------------

TEST(RunJournalTest, FieldsComeBackAsWrittenAndATornLastLineIsNoRecord) {
  // The writer leaves its scope without finish(), which is how these tests stand in for a process
  // that ended mid-run: the file stays and is no longer held, so unfinished_journals can return
  // it.
  testing::TestApp t;
  std::string path;
  {
    auto writer = journal::Writer::begin(t.app.folders.data, "install", "odd id\tx");
    // The field holds characters that also shape the file: a tab between fields and a line feed
    // between records. The literal %25 must come back as those three characters, not decoded into
    // a percent sign.
    writer->add("create", {"/a/with\ttab\nand line%25feed\r"});
    writer->add("replace", {"/b", "/saved/b"});
    writer->flush();
    path = writer->path().string();
  }
  // A record cut short by the end of the process.
  {
    // Appended after the flushed records and without a line end. The parser must drop this piece,
    // so the count below is two records and not three.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs("create\t/half", f);
    std::fclose(f);
  }
  auto found = journal::unfinished_journals(t.app.folders.data);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind(), "install");
  EXPECT_EQ(found[0].subject(), "odd id\tx");
  ASSERT_EQ(found[0].records().size(), 2u);
  EXPECT_EQ(found[0].records()[0].tag, "create");
  EXPECT_EQ(found[0].records()[0].fields, std::vector<std::string>{"/a/with\ttab\nand line%25feed\r"});
  EXPECT_EQ(found[0].records()[1].fields, (std::vector<std::string>{"/b", "/saved/b"}));
  found[0].remove();
  EXPECT_TRUE(journal_files(t.app).empty());
}

// The first text stops inside the kind, before any line end, so kind keeps its old value. The
// second has a complete create record under a foreign first line; the record must not be returned,
// because nothing after an unknown head counts.
TEST(RunJournalTest, AHeadCutShortMeansNothingWasAnnounced) {
  std::string kind = "unset";
  EXPECT_TRUE(journal::parse_records("kestrova-journal\t1\tinst", &kind, nullptr).empty());
  EXPECT_EQ(kind, "unset");
  EXPECT_TRUE(journal::parse_records("something else\ncreate\t/x\n", &kind, nullptr).empty());
  EXPECT_EQ(kind, "unset");
}

// The writer stays alive through the first three expectations, so the journal is on disk but
// neither listed nor recovered. finish() then removes the file while the writer still exists,
// whereas mere destruction leaves it behind, as the test above relies on.
TEST(RunJournalTest, AJournalWhoseRunGoesOnIsLeftAloneAndFinishRemovesIt) {
  testing::TestApp t;
  auto writer = journal::Writer::begin(t.app.folders.data, "uninstall", "p");
  EXPECT_TRUE(journal::unfinished_journals(t.app.folders.data).empty());  // held by its run
  EXPECT_TRUE(recover_unfinished_runs(t.app).empty());
  EXPECT_EQ(journal_files(t.app).size(), 1u);
  writer->finish();
  EXPECT_TRUE(journal_files(t.app).empty());
}

// --- announcing before changing ---------------------------------------------------------------

// Every file that stands in the destination at a flush was announced in
// what an earlier flush of the journal put on the storage device: no file is
// made before its record is there.
TEST(InstallJournalTest, EachFileIsOnTheStorageDeviceInTheJournalBeforeItIsMade) {
  testing::TestApp t;
  const fs::path source = t.home.path() / "package";
  const fs::path root = t.home.path() / "plugins";
  // The files spread over seven folders by remainder, so number 9 lands in d2/9. The copy
  // therefore has both folder and create records to announce.
  for (int i = 0; i < 300; ++i) testing::write_file(source / ("d" + std::to_string(i % 7)) / std::to_string(i), "x");

  // Starts at zero, so until the journal has been flushed once, no path counts as announced and
  // anything already standing in the destination is reported.
  std::size_t durable = 0;  // bytes of the journal on the storage device
  int checks = 0;
  std::vector<std::string> early;
  // Runs inside each flush, before that flush counts as done. It parses only the first durable
  // bytes of the journal and puts every path under root that those bytes do not announce into
  // early. Records written but not yet flushed are deliberately left out.
  auto check = [&](int fd) {
    const auto files = journal_files(t.app);
    if (files.empty()) return;
    const std::string text = testing::read_file(files[0]);
    std::set<std::string> announced;
    // The cut uses the size seen at the last journal flush. With durable at 0 the text is empty
    // and announced stays empty.
    for (const auto& r : journal::parse_records(text.substr(0, durable), nullptr, nullptr)) {
      if (r.tag == "create" || r.tag == "folder") announced.insert(r.fields[0]);
    }
    std::error_code ec;
    // If root has not been made yet, the iterator reports it through ec and the loop does not run,
    // so an absent destination counts as having no early files.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!announced.count(it->path().string())) early.push_back(it->path().string());
    }
    ++checks;
    struct stat a {}, b {};
    // The same inode means the flush is of the journal itself, not of a copied file. Only then
    // does durable move forward, and only after the comparison above, since what this flush
    // carries was not on the device while those files were being made.
    if (::fstat(fd, &a) == 0 && ::stat(files[0].c_str(), &b) == 0 && a.st_ino == b.st_ino) durable = text.size();
  };
  // The replacement returns 0 so the copy goes on as if the flush had succeeded. The previous
  // calls are kept in saved and must be set again, or the other tests of this process would run
  // with a lambda whose captured locals are gone.
  const auto saved = storage::set_flush_calls({nullptr, [&](int fd) {
                                                 check(fd);
                                                 return 0;
                                               }});
  std::atomic<bool> never{false};
  auto result = commands::copy_entries(t.app, "sample", "Sample",
                                       commands::collect_copy_list({{source, root / "Sample"}}, root), false,
                                       "the OBS plugin folder", never);
  storage::set_flush_calls(saved);
  // One more comparison for files made after the last flush. The descriptor -1 makes fstat fail,
  // so durable keeps its value.
  check(-1);
  ASSERT_TRUE(std::holds_alternative<commands::CopySessionOutcome>(result));
  // Without this the test could pass with early empty merely because check never got past its
  // first return. More than two means at least two real flushes saw a journal, besides the closing
  // call.
  EXPECT_GT(checks, 2);
  // The message calls front() only when the expectation fails, which is exactly when early has an
  // element.
  EXPECT_TRUE(early.empty()) << early.front();
}

// --- the copy step's own end --------------------------------------------------------------------

TEST(InstallJournalTest, ARollbackThatPutsEverythingBackRemovesTheJournalOneThatCannotKeepsIt) {
  testing::TestApp t;
  const fs::path source = t.home.path() / "package";
  const fs::path root = t.home.path() / "plugins";
  testing::write_file(source / "a.txt", "new a");
  testing::write_file(source / "b.txt", "new b");
  testing::write_file(root / "b.txt", "user's b");
  std::atomic<bool> never{false};
  // Runs the same copy for both blocks. std::get throws if the copy gave anything but a session
  // outcome, which ends the test there instead of rolling back something that never happened.
  auto copy = [&] {
    auto result = commands::copy_entries(t.app, "sample", "Sample",
                                         commands::collect_copy_list({{source, root}}, root), true,
                                         "the OBS plugin folder", never);
    return std::get<commands::CopySessionOutcome>(std::move(result));
  };

  {
    auto outcome = copy();
    // A completed copy still has its journal, because it can be rolled back as long as the install
    // has not been finished.
    EXPECT_EQ(journal_files(t.app).size(), 1u);
    EXPECT_TRUE(commands::rollback_copy_session(outcome).empty());
    EXPECT_TRUE(journal_files(t.app).empty());
    EXPECT_EQ(testing::read_file(root / "b.txt"), "user's b");
  }
  {
    // The first rollback restored the starting state, so this copy again makes a.txt and replaces
    // the user's b.txt.
    auto outcome = copy();
    // The saved copy cannot go back: a folder stands where b.txt goes.
    fs::remove(root / "b.txt");
    fs::create_directory(root / "b.txt");
    // A non-empty result means that something could not be put back. The journal then has to stay,
    // since it is what tells a later start where the saved b.txt is.
    EXPECT_FALSE(commands::rollback_copy_session(outcome).empty());
    EXPECT_EQ(journal_files(t.app).size(), 1u);
  }
  // The next start tries again once the way is clear.
  fs::remove(root / "b.txt");
  // The outcome went out of scope above, so the journal is no longer held and the start-up can
  // take it. The one returned entry stands for that one journal.
  EXPECT_EQ(recover_unfinished_runs(t.app).size(), 1u);
  EXPECT_TRUE(journal_files(t.app).empty());
  EXPECT_EQ(testing::read_file(root / "b.txt"), "user's b");
  EXPECT_FALSE(fs::exists(root / "a.txt"));
}

// --- start-up -------------------------------------------------------------------------------------

TEST(InstallJournalTest, StartUpPutsBackWhatTheJournalReplacedAndNeverDeletesAFileInTheWay) {
  testing::TestApp t;
  const fs::path root = t.home.path() / "plugins";
  const fs::path backup = t.app.folders.data / "install-backups" / "sample" / "20260304-050607";
  testing::write_file(root / "made.txt", "half copied");
  testing::write_file(root / "replaced.txt", "new bytes");
  testing::write_file(backup / "replaced.txt", "user's bytes");
  // Announced as made, found standing, saved and announced as replaced.
  testing::write_file(root / "in-the-way.txt", "user's, not saved yet");
  // No record names this leftover, yet the start-up has to remove it from the destination.
  testing::write_file(root / ".kestrova-AbCd1234.part", "half of the new bytes");
  fs::create_directories(root / "made-folder");
  {
    auto writer = journal::Writer::begin(t.app.folders.data, "install", "sample");
    writer->add("root", {root.native()});
    writer->add("backup", {backup.native()});
    writer->add("folder", {(root / "made-folder").native()});
    writer->add("create", {(root / "made.txt").native()});
    writer->add("create", {(root / "in-the-way.txt").native()});
    // The fields of a replace record are the destination first, then the saved copy.
    writer->add("replace", {(root / "replaced.txt").native(), (backup / "replaced.txt").native()});
    // This path is announced both as made and as replaced, but nothing was written to the backup.
    // The missing saved copy shows that the standing file is still the user's, so it must be
    // neither deleted as made nor overwritten.
    writer->add("replace", {(root / "in-the-way.txt").native(), (backup / "in-the-way.txt").native()});
    writer->flush();
  }

  EXPECT_EQ(recover_unfinished_runs(t.app).size(), 1u);
  EXPECT_FALSE(fs::exists(root / "made.txt"));
  EXPECT_FALSE(fs::exists(root / "made-folder"));
  EXPECT_FALSE(fs::exists(root / ".kestrova-AbCd1234.part"));
  EXPECT_EQ(testing::read_file(root / "replaced.txt"), "user's bytes");
  EXPECT_EQ(testing::read_file(root / "in-the-way.txt"), "user's, not saved yet");
  // The backup held only replaced.txt. Once that is back in place, the emptied folder must go too.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(journal_files(t.app).empty());
}

TEST(InstallJournalTest, AnInstallThatStateJsonRecordsIsKeptAndOnlyThePreviousBackupGoes) {
  testing::TestApp t;
  const fs::path root = t.home.path() / "plugins";
  const fs::path backups = t.app.folders.data / "install-backups" / "sample";
  testing::write_file(root / "a.txt", "new a");
  testing::write_file(backups / "20260101-000000" / "a.txt", "the version before");
  testing::write_file(backups / "20260304-050607" / "a.txt", "user's a");

  models::InstalledPluginRecord record;
  record.plugin_id = "sample";
  record.install_location = root.string();
  record.installed_files = {"a.txt"};
  // Names the newer of the two backups, the one that holds the user's a.txt and must survive the
  // start-up.
  record.backup = models::InstallBackupRecord{(backups / "20260304-050607").string(), {"a.txt"}, {}};
  commands::update_state(t.app, [&](models::PersistedState& state) {
    state.installed_plugins["sample"] = record;
    return true;
  });
  {
    auto writer = journal::Writer::begin(t.app.folders.data, "install", "sample");
    writer->add("root", {root.native()});
    writer->add("backup", {(backups / "20260304-050607").native()});
    writer->add("create", {(root / "a.txt").native()});
    // Carries the same record object that was saved to the state, followed by the folder of the
    // previous backup. That second field tells the start-up which backup may go.
    writer->add("record", {json::to_compact(record), (backups / "20260101-000000").native()});
    writer->flush();
  }

  EXPECT_EQ(recover_unfinished_runs(t.app).size(), 1u);
  // The journal announces a.txt as made, so a rollback would have deleted it. Its presence shows
  // that the install was kept.
  EXPECT_EQ(testing::read_file(root / "a.txt"), "new a");
  EXPECT_TRUE(fs::exists(backups / "20260304-050607" / "a.txt"));
  EXPECT_FALSE(fs::exists(backups / "20260101-000000"));
  EXPECT_TRUE(journal_files(t.app).empty());
}

// The process ends right after state.json took the record, before the
// journal went: the journal as it stood then is put back, and the start-up
// must keep the install it describes.
TEST(InstallJournalTest, AStartUpAfterTheStateSaveKeepsTheWholeInstall) {
  testing::TestApp t;
  const fs::path source = t.home.path() / "package" / "Sample.plugin";
  const fs::path plugins = t.home.path() / "plugins";
  testing::write_file(source / "Contents" / "a.so", "new a");
  testing::write_file(source / "Contents" / "b.so", "new b");
  testing::write_file(plugins / "Sample.plugin" / "Contents" / "b.so", "user's b");

  std::string last_journal;
  // Copies the journal at every flush while it exists. Flushes after its removal leave
  // last_journal alone, so the text ends up as the journal stood at the last flush before it went.
  const auto saved = storage::set_flush_calls({nullptr, [&](int) {
                                                 const auto files = journal_files(t.app);
                                                 if (!files.empty()) last_journal = testing::read_file(files[0]);
                                                 return 0;
                                               }});
  std::atomic<bool> never{false};
  const auto reply = commands::finalize_obs_archive_install(
      t.app, install_test::base_entry("sample"), {{source, plugins / "Sample.plugin"}}, plugins,
      "the OBS plugin folder", true, std::nullopt, never);
  storage::set_flush_calls(saved);
  ASSERT_TRUE(reply.success) << reply.message;
  // Makes sure the captured text already has the record line; without it, the replay below would
  // be a rollback. The leading line feed ties the match to the start of a line.
  ASSERT_NE(last_journal.find("\nrecord\t"), std::string::npos);
  EXPECT_TRUE(journal_files(t.app).empty());

  testing::write_file(journal::journals_folder(t.app.folders.data) / "install-sample-AbC123.journal", last_journal);
  EXPECT_EQ(recover_unfinished_runs(t.app).size(), 1u);
  EXPECT_TRUE(journal_files(t.app).empty());
  EXPECT_EQ(testing::read_file(plugins / "Sample.plugin" / "Contents" / "a.so"), "new a");
  EXPECT_EQ(testing::read_file(plugins / "Sample.plugin" / "Contents" / "b.so"), "new b");
  const auto record = commands::load_state(t.app).installed_plugins.at("sample");
  ASSERT_TRUE(record.backup);
  // The backup keeps the path below the plugins folder, so the user's b.so is found under
  // Sample.plugin/Contents inside backup_root.
  EXPECT_EQ(testing::read_file(fs::path(record.backup->backup_root) / "Sample.plugin" / "Contents" / "b.so"),
            "user's b");
}

// A reset and an install, both cut short, the reset begun first: the
// install's saved copies are put back before the reset removes the backups.
TEST(InstallJournalTest, AnInstallIsRolledBackBeforeAResetRemovesTheBackups) {
  testing::TestApp t;
  LaunchAgentService agent(t.app.folders.launch_agents, t.app.product_name, t.app.executable);
  t.app.launch_at_login = &agent;
  const fs::path root = t.home.path() / "plugins";
  const fs::path backup = t.app.folders.data / "install-backups" / "sample" / "20260304-050607";
  testing::write_file(root / "a.txt", "new a");
  testing::write_file(backup / "a.txt", "user's a");
  {
    auto reset = journal::Writer::begin(t.app.folders.data, "reset", "state");
    // Puts a clear gap between the two starts, so the reset is plainly the older one and handling
    // the journals by age alone would take it first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto install = journal::Writer::begin(t.app.folders.data, "install", "sample");
    // Only the install gets records. The reset has just its head, which is enough for it to count
    // among the two recovered runs below.
    install->add("backup", {backup.native()});
    install->add("replace", {(root / "a.txt").native(), (backup / "a.txt").native()});
    install->flush();
  }

  EXPECT_EQ(recover_unfinished_runs(t.app).size(), 2u);
  // Had the reset gone first, the backups would have been removed with the saved copy in them, and
  // a.txt would still hold the new bytes.
  EXPECT_EQ(testing::read_file(root / "a.txt"), "user's a");
  EXPECT_FALSE(fs::exists(t.app.folders.data / "install-backups"));
  EXPECT_TRUE(journal_files(t.app).empty());
}

}  // namespace
}  // namespace kestrova
