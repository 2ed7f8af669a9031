// Install workspaces in the temporary folder: the ones a process left behind
// when it ended in the middle of an install are removed at the next start,
// those of a running process never.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "commands/install_plugin/install_plugin.h"
#include "support/local_server.h"
#include "support/test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() { env.set("TMPDIR", tmp.path().string()); }

  // A folder as a killed install leaves it: unpacked files (a read-only
  // folder among them) and an owner file that nobody holds any more.
  fs::path left_behind(const std::string& name, bool owner_file = true) {
    const fs::path folder = tmp.path() / name;
    testing::write_file(folder / "package.zip", "zip");
    testing::write_file(folder / "extracted" / "locked" / "file", "x");
    fs::permissions(folder / "extracted" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (owner_file) testing::write_file(folder / commands::kWorkspaceOwnerFile, "");
    return folder;
  }

  testing::TempDir tmp;
  testing::ScopedEnv env;
};

TEST_F(WorkspaceTest, LeftoversOfEndedProcessesGoAndEverythingElseStays) {
  commands::InstallWorkspace live("obs-live");
  EXPECT_TRUE(fs::exists(live.path() / commands::kWorkspaceOwnerFile));
  testing::write_file(live.path() / "package.zip", "downloading");

  struct Case {
    std::string name;
    bool owner_file;
    bool removed;
  } cases[] = {
      {"kestrova-obs-killed-AbC123", true, true},
      {"kestrova-a-b-c-000000", true, true},          // plugin ids may hold hyphens
      {"kestrova-obs-old-XyZ789", false, false},      // no owner file: not known to be ours
      {"kestrova-bench-archive-4242", true, false},   // not six letters or digits at the end
      {"kestrova--AbC123", true, false},              // no plugin id
      {"kestrova-obs-x-AbC-12", true, false},
      {"other-obs-x-AbC123", true, false},
  };
  for (const Case& c : cases) left_behind(c.name, c.owner_file);
  // A link named like a workspace is never followed.
  const fs::path target = left_behind("target");
  fs::create_directory_symlink(target, tmp.path() / "kestrova-obs-link-AbC123");
  testing::write_file(tmp.path() / "kestrova-obs-file-AbC123", "a file");

  commands::remove_stale_install_workspaces();

  for (const Case& c : cases) EXPECT_EQ(fs::exists(tmp.path() / c.name), !c.removed) << c.name;
  EXPECT_EQ(testing::read_file(live.path() / "package.zip"), "downloading");
  EXPECT_TRUE(fs::exists(target / "extracted" / "locked" / "file"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "kestrova-obs-link-AbC123"));
  EXPECT_EQ(testing::read_file(tmp.path() / "kestrova-obs-file-AbC123"), "a file");

  // Make the kept read-only folders removable again for the clean-up.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

TEST_F(WorkspaceTest, WorkspaceOfAKilledProcessStaysWhileItRunsAndGoesAfter) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    commands::InstallWorkspace workspace("obs-child");
    const std::string path = workspace.path().string();
    (void)!::write(ready[1], path.data(), path.size());
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char buffer[4096];
  const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
  ::close(ready[0]);
  ASSERT_GT(n, 0);
  const fs::path path(std::string(buffer, static_cast<std::size_t>(n)));

  commands::remove_stale_install_workspaces();
  EXPECT_TRUE(fs::exists(path));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(path));  // nothing of it was cleaned up
  commands::remove_stale_install_workspaces();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(WorkspaceTest, GoesAwayWithItsOwnerFile) {
  fs::path path;
  {
    commands::InstallWorkspace workspace("obs-done");
    path = workspace.path();
    EXPECT_EQ(path.filename().string().rfind("kestrova-obs-done-", 0), 0u);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace kestrova
