/*
 * Checks what a folder scan returns from awkward trees: which files it lists, how deep it goes,
 * which links it refuses to follow and how it spells names. HostileTree builds one such tree per
 * test, and its two tests walk it from the folder itself and through a link. The plain Walk tests
 * each make a small tree of their own. Lists of several files are sorted before they are compared,
 * so no test depends on the order in which the walk returns entries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/state/external_scan.h"
#include "library_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = kestrova::commands;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using library_fixture::WithoutFilePrivileges;

std::vector<std::string> relative_paths(const std::vector<cmd::ScannedFileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.relative_path);
  std::sort(out.begin(), out.end());
  return out;
}

// Level names count from 1, so nested(base, 2) is base/d1/d2 and nested(base, 0) is base itself.
fs::path nested(const fs::path& base, int levels) {
  fs::path p = base;
  for (int i = 1; i <= levels; ++i) p /= "d" + std::to_string(i);
  return p;
}

// A plugin folder with everything a walk must survive: a folder it may not
// read, links that loop back, links out of the folder, a special file and a
// tree deeper than the walk goes.
class HostileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "plugins";
    outside = tmp.path() / "outside";
    write_file(root / "A.plugin" / "Contents" / "MacOS" / "A", "bin");
    write_file(root / "top.txt", "x");
    write_file(root / "locked" / "secret.txt", "x");
    // The rights go last, because secret.txt could not be written into a folder that is already
    // closed.
    fs::permissions(root / "locked", fs::perms::none);
    fs::create_directory_symlink(root, root / "loop");
    // A relative target is resolved from the folder that holds the link, so "up" leads from
    // A.plugin back to the root.
    fs::create_directory_symlink("..", root / "A.plugin" / "up");
    write_file(outside / "elsewhere.txt", "x");
    fs::create_directory_symlink(outside, root / "out");
    fs::create_symlink(outside / "elsewhere.txt", root / "out-file.txt");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    // A file 8 levels below the root (seen) and one 9 levels below (not).
    write_file(nested(root, 7) / "level8.txt", "x");
    write_file(nested(root, 8) / "level9.txt", "x");
  }
  // Runs before tmp is destroyed; without its rights the folder could not be emptied by an
  // ordinary user.
  void TearDown() override { fs::permissions(root / "locked", fs::perms::owner_all); }

  TempDir tmp;
  fs::path root;
  fs::path outside;
};

TEST_F(HostileTree, EndsSkipsWhatItCannotReadAndStaysInside) {
  std::vector<cmd::ScannedFileEntry> files;
  {
    // Permission bits do not stop root, so the walk runs under this guard, which ends with the
    // block, before the checks.
    WithoutFilePrivileges unprivileged;
    files = cmd::walk_scan_root(root, cmd::ScanRootKind::InstallTarget);
  }
  // The file in d7 has a path of eight parts and is the deepest one listed. Nothing from locked,
  // the links or the pipe appears.
  EXPECT_EQ(relative_paths(files),
            (std::vector<std::string>{"A.plugin/Contents/MacOS/A",
                                      "d1/d2/d3/d4/d5/d6/d7/level8.txt", "top.txt"}));
  for (const auto& f : files) {
    EXPECT_EQ(f.root, root);
    EXPECT_EQ(f.root_kind, cmd::ScanRootKind::InstallTarget);
  }
}

TEST_F(HostileTree, ARootThatIsALinkIsFollowed) {
  const fs::path link = tmp.path() / "plugins-link";
  fs::create_directory_symlink(root, link);
  // A depth of 1 leaves just the files directly in the root. The entries name the link as their
  // root, not the folder behind it.
  const auto files = cmd::walk_scan_root(link, cmd::ScanRootKind::ManagedScripts, 1);
  EXPECT_EQ(relative_paths(files), (std::vector<std::string>{"top.txt"}));
  EXPECT_EQ(files.at(0).root, link);
  EXPECT_EQ(files.at(0).root_kind, cmd::ScanRootKind::ManagedScripts);
}

TEST(Walk, AMissingRootOrAFileRootGivesNothing) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  EXPECT_TRUE(cmd::walk_scan_root(tmp.path() / "absent", cmd::ScanRootKind::InstallTarget).empty());
  EXPECT_TRUE(cmd::walk_scan_root(tmp.path() / "file", cmd::ScanRootKind::InstallTarget).empty());
}

TEST(Walk, EntriesCarryTheirNamePartsLowerCased) {
  TempDir tmp;
  write_file(tmp.path() / "Obs-Plugin" / "Mod.Tar.GZ", "x");
  write_file(tmp.path() / ".Hidden", "x");
  write_file(tmp.path() / "Plain", "x");
  auto files = cmd::walk_scan_root(tmp.path(), cmd::ScanRootKind::InstallTarget);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].relative_path, ".Hidden");
  // A leading dot starts the name and not an extension, so the whole name is the stem.
  EXPECT_EQ(files[0].file_stem, ".hidden");
  EXPECT_EQ(files[0].extension, std::nullopt);
  EXPECT_EQ(files[1].relative_path, "Obs-Plugin/Mod.Tar.GZ");
  EXPECT_EQ(files[1].relative_lower, "obs-plugin/mod.tar.gz");
  EXPECT_EQ(files[1].file_name, "mod.tar.gz");
  // The split is at the last dot: "mod.tar.gz" gives the stem "mod.tar" and the extension "gz".
  EXPECT_EQ(files[1].file_stem, "mod.tar");
  EXPECT_EQ(files[1].extension, "gz");
  EXPECT_EQ(files[2].file_stem, "plain");
  EXPECT_EQ(files[2].extension, std::nullopt);
}

TEST(Walk, NamesThatAreNotUtf8AreReplaced) {
  TempDir tmp;
  // A lone E9 byte is not valid UTF-8; it comes back as EF BF BD, the encoding of the replacement
  // character U+FFFD.
  write_file(tmp.path() / std::string("caf\xE9.lua"), "x");
  const auto files = cmd::walk_scan_root(tmp.path(), cmd::ScanRootKind::InstallTarget);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].relative_path, "caf\xEF\xBF\xBD.lua");
  EXPECT_EQ(files[0].extension, "lua");
}

}  // namespace
