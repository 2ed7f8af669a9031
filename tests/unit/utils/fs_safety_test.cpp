#include "utils/fs_safety.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A tree as an unpacked archive may leave it: folders without write
// permission, and a link to a folder outside that must survive.
struct ReadOnlyTree {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "tree";
  fs::path outside = tmp.path() / "outside";

  ReadOnlyTree() {
    fs::create_directories(root / "locked" / "inner");
    fs::create_directories(outside);
    testing::write_file(outside / "keep.txt", "kept");
    testing::write_file(root / "locked" / "inner" / "f.txt", "f");
    fs::create_directory_symlink(outside, root / "locked" / "link");
    fs::permissions(root / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  }
};

TEST(RemoveTree, OpensUpReadOnlyFoldersAndNeverFollowsLinks) {
  ReadOnlyTree t;
  fs_safety::remove_tree(t.root);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root)));
  EXPECT_EQ(testing::read_file(t.outside / "keep.txt"), "kept");
}

TEST(RemoveTree, MissingFolderIsNothingToDo) {
  testing::TempDir tmp;
  fs_safety::remove_tree(tmp.path() / "missing");
  EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST(OwnedFolder, RemovesItsTreeUnlessKept) {
  ReadOnlyTree t;
  const fs::path kept = t.tmp.path() / "kept";
  fs::create_directory(kept);
  {
    fs_safety::OwnedFolder owned(t.root);
    fs_safety::OwnedFolder keep(kept);
    keep.keep();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root)));
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(testing::read_file(t.outside / "keep.txt"), "kept");
}

}  // namespace
}  // namespace kestrova
