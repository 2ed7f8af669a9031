// A run killed at a random moment (SIGKILL, a real child process) and the
// next start: an install, an uninstall and a reset each leave either the
// state before the run or the state after it, state.json agrees with the
// files, and no journal or backup is left that nothing refers to.
//
// The seed of the random moments is printed; KESTROVA_KILL_SEED replays one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/finalize.h"
#include "commands/settings/settings.h"
#include "commands/settings/uninstall.h"
#include "commands/store/store.h"
#include "lib/launch_agent.h"
#include "lib/setup.h"
#include "support/small_disk.h"
#include "support/test_support.h"
#include "unit/install_plugin/install_fixture.h"
#include "utils/run_journal.h"
#include "utils/storage_flush.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 60;
constexpr int kUsersFiles = 20;  // of each folder: already in the plugin folder before the install

// Everything below a folder, links not followed: path -> what it is.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "folder";
    } else {
      tree[rel] = "file " + testing::read_file(it->path());
    }
  }
  return tree;
}

bool no_journal_left(const AppHandle& app) {
  const fs::path folder = journal::journals_folder(app.folders.data);
  return !fs::exists(folder) || fs::is_empty(folder);
}

// One machine: a temporary HOME with the package unpacked in a workspace and
// the plugin folder holding files of the user's that the install replaces.
struct Machine {
  testing::TestApp t;
  fs::path plugins = t.home.path() / "obs" / "plugins";
  fs::path package = t.home.path() / "workspace" / "extracted" / "Sample.plugin";
  models::PluginCatalogEntry entry = install_test::base_entry("sample");
  LaunchAgentService launch_agent{t.app.folders.launch_agents, t.app.product_name, t.app.executable};

  Machine() {
    t.app.launch_at_login = &launch_agent;
    for (int d = 0; d < kFolders; ++d) {
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string rel = "Contents/Resources/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
        testing::write_file(package / rel, "new " + rel);
        if (f < kUsersFiles) testing::write_file(plugins / "Sample.plugin" / rel, "user's " + rel);
      }
    }
    testing::write_file(plugins / "other" / "keep.txt", "not the plugin's");
  }

  const AppHandle& app() const { return t.app; }

  void install() {
    std::atomic<bool> never{false};
    const auto reply = commands::finalize_obs_archive_install(
        t.app, entry, {{package, plugins / "Sample.plugin"}}, plugins, "the OBS plugin folder", true, std::nullopt,
        never);
    if (!reply.success) throw std::runtime_error("install failed: " + reply.message);
  }
  void uninstall() { commands::uninstall_plugin(t.app, "sample"); }
  void reset() { commands::reset_app_state(t.app); }

  std::optional<models::InstalledPluginRecord> record() const {
    auto state = commands::load_state(t.app);
    auto it = state.installed_plugins.find("sample");
    if (it == state.installed_plugins.end()) return std::nullopt;
    return it->second;
  }
  fs::path backups() const { return t.app.folders.data / "install-backups"; }
};

// Runs `work` in a child process and kills it `delay` after the child began
// it (or lets it end when the delay is longer); the time the child takes to
// come up is not counted. Returns how long the work ran when it ended.
std::chrono::microseconds run_child(const std::function<void()>& work, std::chrono::microseconds delay) {
  int began[2];
  if (::pipe(began) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(began[0]);
    // The uninstall's trace of every file would drown the test's output.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 2);
    (void)!::write(began[1], "b", 1);
    try {
      work();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(began[1]);
  if (child < 0) throw std::runtime_error("fork failed");
  char byte;
  (void)!::read(began[0], &byte, 1);
  ::close(began[0]);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  const auto deadline = start + delay;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) throw std::runtime_error("the child's run failed");
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

std::uint32_t seed_of_this_run() {
  if (const char* given = std::getenv("KESTROVA_KILL_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

// What a test of one kind of run says.
struct Kind {
  const char* name;
  std::function<void(Machine&)> before;  // brings a machine to the state before the run
  std::function<void(Machine&)> run;
  // The machine after the start-up holds the state before (false) or after
  // (true) the run; fails the test when it holds neither.
  std::function<void(Machine&, const Machine& before, const Machine& after, bool& ran)> check;
};

// A kill keeps what reached the file system's cache, so these rounds need
// no trip to the storage device (other tests show each flush comes before
// the changes it announces).
// The rounds run on a disk of their own where one can be mounted, so that
// other work on the machine's disk does not slow them down.
class CrashRecoveryTest : public ::testing::TestWithParam<Kind> {
 protected:
  CrashRecoveryTest() : saved_(storage::set_flush_calls({nullptr, [](int) { return 0; }})) {
    if (const char* tmp = std::getenv("TMPDIR")) old_tmpdir_ = tmp;
    if (disk_.mounted()) ::setenv("TMPDIR", disk_.path().c_str(), 1);
  }
  ~CrashRecoveryTest() override {
    storage::set_flush_calls(saved_);
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  storage::FlushCalls saved_;
  testing::TempDir mount_point_;
  testing::SmallDisk disk_{mount_point_.path() / "disk", "512m"};
  std::optional<std::string> old_tmpdir_;
};

TEST_P(CrashRecoveryTest, KilledAtRandomMomentsLeavesTheStateBeforeOrAfter) {
  const Kind& kind = GetParam();
  const std::uint32_t seed = seed_of_this_run();
  std::printf("[ seed     ] KESTROVA_KILL_SEED=%u (%s)\n", seed, kind.name);
  SCOPED_TRACE("KESTROVA_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  // The run once to its end, in a child as the killed ones: how long it
  // takes and the state after it.
  Machine before;
  kind.before(before);
  Machine after;
  kind.before(after);
  const auto full = run_child([&] { kind.run(after); }, std::chrono::seconds(60));

  int finished = 0;
  int undone = 0;
  int cut_short = 0;  // rounds killed while the run had its journal
  for (int round = 0; round < kRounds; ++round) {
    Machine m;
    kind.before(m);
    std::uniform_int_distribution<long> moment(0, full.count() * 11 / 10);
    const std::chrono::microseconds delay(moment(random));
    SCOPED_TRACE(std::string(kind.name) + " round " + std::to_string(round) + ", killed after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(full.count()));
    run_child([&] { kind.run(m); }, delay);

    // The next start.
    if (!recover_unfinished_runs(m.app()).empty()) ++cut_short;
    remove_leftovers_of_earlier_runs(m.app());

    EXPECT_TRUE(no_journal_left(m.app()));
    bool ran = false;
    kind.check(m, before, after, ran);
    ++(ran ? finished : undone);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("[ rounds   ] %s: %d ended in the state after the run, %d in the state before; %d cut short mid-run\n",
              kind.name, finished, undone, cut_short);
  // Otherwise the workload is too small for the kills to land in the middle.
  EXPECT_GT(cut_short, 0);
}

void expect_backup_holds_the_users_files(const Machine& m, const models::InstalledPluginRecord& record) {
  ASSERT_TRUE(record.backup);
  const fs::path root(record.backup->backup_root);
  // The only backup left is the one the record refers to, holding the
  // user's files as they were.
  EXPECT_EQ(tree_of(m.backups()).size(), tree_of(root).size() + 2) << "a backup that nothing refers to is left";
  const Tree saved = tree_of(root);
  int files = 0;
  for (const auto& [path, what] : saved) {
    if (what.rfind("file ", 0) != 0) continue;
    ++files;
    EXPECT_EQ(what, "file user's " + path.substr(std::string("Sample.plugin/").size())) << path;
  }
  EXPECT_EQ(files, kFolders * kUsersFiles);
}

const Kind kInstall{
    "install",
    [](Machine&) {},
    [](Machine& m) { m.install(); },
    [](Machine& m, const Machine& before, const Machine& after, bool& ran) {
      const Tree now = tree_of(m.plugins);
      const auto record = m.record();
      ran = record.has_value();
      if (!ran) {
        EXPECT_EQ(now, tree_of(before.plugins)) << "the plugin folder is neither as before nor as after";
        EXPECT_TRUE(tree_of(m.backups()).empty()) << "a backup that nothing refers to is left";
        return;
      }
      EXPECT_EQ(now, tree_of(after.plugins)) << "the install is recorded but its files are not all there";
      EXPECT_EQ(record->installed_files, after.record()->installed_files);
      expect_backup_holds_the_users_files(m, *record);
    }};

const Kind kUninstall{
    "uninstall",
    [](Machine& m) { m.install(); },
    [](Machine& m) { m.uninstall(); },
    [](Machine& m, const Machine& before, const Machine& after, bool& ran) {
      const Tree now = tree_of(m.plugins);
      const auto record = m.record();
      ran = !record.has_value();
      if (!ran) {
        EXPECT_EQ(now, tree_of(before.plugins)) << "the add-on is still recorded but its files are not all there";
        expect_backup_holds_the_users_files(m, *record);
        return;
      }
      EXPECT_EQ(now, tree_of(after.plugins)) << "the record is gone but files of the add-on are left";
      EXPECT_TRUE(tree_of(m.backups()).empty()) << "a backup that nothing refers to is left";
      const auto history = commands::load_state(m.app()).install_history;
      ASSERT_FALSE(history.empty());
      EXPECT_EQ(history.back().action, models::InstallHistoryAction::Uninstall);
    }};

const Kind kReset{
    "reset",
    [](Machine& m) {
      m.install();
      for (int i = 0; i < 200; ++i) testing::write_file(m.t.app.folders.cache / ("c" + std::to_string(i)), "cached");
    },
    [](Machine& m) { m.reset(); },
    [](Machine& m, const Machine& before, const Machine&, bool& ran) {
      // The reset never touches the plugin folder.
      EXPECT_EQ(tree_of(m.plugins), tree_of(before.plugins));
      const auto record = m.record();
      ran = !record.has_value();
      if (!ran) {
        expect_backup_holds_the_users_files(m, *record);
        EXPECT_EQ(tree_of(m.t.app.folders.cache).size(), 200u);
        return;
      }
      const auto state = commands::load_state(m.app());
      EXPECT_TRUE(state.install_history.empty());
      EXPECT_FALSE(fs::exists(m.backups())) << "backups are left after the reset";
      EXPECT_TRUE(tree_of(m.t.app.folders.cache).empty());
    }};

INSTANTIATE_TEST_SUITE_P(Runs, CrashRecoveryTest, ::testing::Values(kInstall, kUninstall, kReset),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrova
