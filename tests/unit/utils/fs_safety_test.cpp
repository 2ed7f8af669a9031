/*
 * Tests the file-system helpers that delete, replace and create things without following links out
 * of a given root. The path rules run as tables of plain text with no disk access, while the
 * removal, pruning and replacing tests build real trees in a temporary folder and then look at
 * what is left. Two fixtures, one with write-protected folders and one with links, each keep a
 * file outside the root whose survival shows that no link was followed.
 */
#include "utils/fs_safety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/small_disk.h"
#include "support/test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A tree as an unpacked archive may leave it: folders without write
// permission, and a link to a folder outside that must survive.
struct ReadOnlyTree {
  // Declared first because root and outside are built from it, and destroyed last for the same
  // reason.
  testing::TempDir tmp;
  fs::path root = tmp.path() / "tree";
  fs::path outside = tmp.path() / "outside";

  ReadOnlyTree() {
    fs::create_directories(root / "locked" / "inner");
    fs::create_directories(outside);
    testing::write_file(outside / "keep.txt", "kept");
    testing::write_file(root / "locked" / "inner" / "f.txt", "f");
    fs::create_directory_symlink(outside, root / "locked" / "link");
    // Permissions change only after the contents exist, since creating an entry needs write
    // permission on its folder. Read and execute without write lets an ordinary user list and
    // enter the folder but not delete from it.
    fs::permissions(root / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  }
};

TEST(RemoveTree, OpensUpReadOnlyFoldersAndNeverFollowsLinks) {
  ReadOnlyTree t;
  fs_safety::remove_tree(t.root);
  // symlink_status doesn't follow links, so even a leftover dangling link would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root)));
  EXPECT_EQ(testing::read_file(t.outside / "keep.txt"), "kept");
}

// The call without an error argument must simply return; an exception would fail the test.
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
    // Both guards end with this block: owned takes its tree with it, while keep() has released the
    // other folder.
    fs_safety::OwnedFolder owned(t.root);
    fs_safety::OwnedFolder keep(kept);
    keep.keep();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root)));
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(testing::read_file(t.outside / "keep.txt"), "kept");
}

// --- the rules, case by case -------------------------------------------------------------

struct InsideCase {
  std::string p;
  std::string root;
  bool strictly_inside;
};

// None of these paths needs to exist. Dots are worked out on the text: "/a/b/../c" becomes "/a/c"
// and is outside, and "/a/b/c/.." becomes the root itself, which isn't strictly inside.
TEST(Inside, ByComponentsAlone) {
  const std::vector<InsideCase> cases = {
      {"/a/b/c", "/a/b", true},     {"/a/b", "/a/b", false},        {"/a/b/", "/a/b", false},
      {"/a/bc", "/a/b", false},     {"/a/b/./c", "/a/b/", true},    {"/a/b/../c", "/a/b", false},
      {"/a/b/c/..", "/a/b", false}, {"a/b/c", "/a/b", false},       {"/x", "/a", false},
      {"/a//b/c", "/a/b", true},    {"/a/b/c/d", "/a/./b", true},   {"/", "/", false},
  };
  for (const InsideCase& c : cases) {
    EXPECT_EQ(fs_safety::strictly_inside(c.p, c.root), c.strictly_inside) << c.p << " in " << c.root;
  }
}

struct TextBelowCase {
  std::string path;
  std::string root;
  // Unset means the path isn't below the root by text; an empty string means only the separator
  // follows the root, as in "/a/b/".
  std::optional<std::string> rest;
};

// The quick text test agrees with below() for the paths joined onto a root,
// and says nothing for anything else.
TEST(TextBelow, JoinedOntoTheRoot) {
  const std::vector<TextBelowCase> cases = {
      {"/a/b/c", "/a/b", "c"},       {"/a/b/c/d", "/a/b", "c/d"}, {"/a/b", "/a/b", std::nullopt},
      {"/a/bc", "/a/b", std::nullopt}, {"/a/b/", "/a/b", ""},     {"/x/b/c", "/a/b", std::nullopt},
      {"/a/b/c", "", std::nullopt},  {"a/b", "a", "b"},          {"/a", "/a/b", std::nullopt},
  };
  for (const TextBelowCase& c : cases) {
    const auto rest = fs_safety::text_below(c.path, c.root);
    // The result is copied into an owning string so that both sides of the comparison have the
    // same type.
    EXPECT_EQ(rest ? std::optional<std::string>(std::string(*rest)) : std::nullopt, c.rest) << c.path << " in " << c.root;
    // An empty rest is left out because "/a/b/" names the root itself, which strictly_inside()
    // refuses.
    if (rest && !rest->empty()) {
      EXPECT_TRUE(fs_safety::strictly_inside(c.path, c.root)) << c.path;
    }
  }
}

struct NameCase {
  std::string name;
  bool plain;
};

// The name with a NUL is built with an explicit length of 3; from the bare literal it would end at
// the NUL and become the plain name "a".
TEST(PlainName, OneEntryOfAFolder) {
  const std::vector<NameCase> cases = {
      {"obs-shaderfilter", true}, {"my tool.lua", true}, {".hidden", true},   {"..x", true},
      {"", false},                {".", false},          {"..", false},       {"a/b", false},
      {"/abs", false},            {"a\\b", false},       {std::string("a\0b", 3), false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(fs_safety::is_plain_name(c.name), c.plain) << c.name;
}

struct LinkCase {
  std::string link;  // below the top folder
  std::string text;
  bool kept;
};

// Depth is counted from the folder holding the link, and must never drop below zero nor end at
// zero. For "a/link" with "./b/../../c" it runs 1, 2, 1, 0, 1 and is kept; with "b/../../../c" it
// runs 1, 2, 1, 0, -1 and is refused, although a later part goes down again.
TEST(LinkStaysInside, ReadFromTheLinksOwnFolder) {
  const std::vector<LinkCase> cases = {
      {"Bar.framework/Versions/Current", "A", true},
      {"Bar.framework/Bar", "Versions/Current/Bar", true},
      {"Contents/MacOS/libfoo.4.dylib", "libfoo.4.10.0.dylib", true},
      {"Contents/Frameworks/libz.dylib", "../MacOS/libz.1.dylib", true},
      {"a/b/link", "../../c", true},
      {"a/b/link", "../../..", false},       // climbs above the top folder
      {"a/link", "..", false},               // names the top folder itself
      {"a/link", "../../x/a/y", false},      // leaves and comes back
      {"link", "/etc/passwd", false},        // absolute
      {"link", "", false},
      {"a/link", "./b/../../c", true},
      {"a/link", "b/../../../c", false},
  };
  for (const LinkCase& c : cases) {
    EXPECT_EQ(fs_safety::link_stays_inside(c.link, c.text), c.kept) << c.link << " -> " << c.text;
  }
}

// A name matches by the prefix "._", even with nothing after it, or by being exactly ".DS_Store".
TEST(MacMetadata, OnlyTheFindersFiles) {
  for (const char* name : {"._Info.plist", ".DS_Store", "._"}) EXPECT_TRUE(fs_safety::is_mac_metadata(name)) << name;
  for (const char* name : {"Info.plist", ".hidden", "x._y", "DS_Store", "_.x"})
    EXPECT_FALSE(fs_safety::is_mac_metadata(name)) << name;
}

// A root with a real folder, a link to a folder outside and a dangling link.
struct LinkedRoot {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "root";
  fs::path outside = tmp.path() / "outside";
  LinkedRoot() {
    // Nothing has created root or outside yet; write_file makes the missing parent folders.
    testing::write_file(root / "real/f.txt", "f");
    testing::write_file(outside / "secret.txt", "secret");
    fs::create_directory_symlink(outside, root / "out");
    // Nothing ever creates "nowhere", so this link stays dangling.
    fs::create_symlink(tmp.path() / "nowhere", root / "dangling");
  }
};

// A link counts as passed only when something follows it: "out" is reached, "out/secret.txt" is
// not. Missing parts are no hindrance, but a regular file in the middle is, so "real/f.txt/x" is
// not reached even though no link is found.
TEST(Links, FoundWithoutFollowingThem) {
  LinkedRoot t;
  struct Case {
    std::string below;
    std::optional<std::string> first_link;
    bool reached;
  };
  const std::vector<Case> cases = {
      {"real/f.txt", std::nullopt, true},
      {"real/missing/x", std::nullopt, true},
      {"out/secret.txt", "out", false},
      {"out", "out", true},  // the link itself is reached, not passed
      {"dangling", "dangling", true},
      {"dangling/x", "dangling", false},
      {"real/f.txt/x", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto link = fs_safety::first_link_below(t.root / c.below, t.root);
    if (c.first_link) {
      ASSERT_TRUE(link) << c.below;
      EXPECT_EQ(*link, t.root / *c.first_link) << c.below;
    } else {
      EXPECT_FALSE(link) << c.below;
    }
    EXPECT_EQ(fs_safety::reached_without_links(t.root / c.below, t.root), c.reached) << c.below;
  }
  // The description shows the link's stored text, here the absolute path of the outside folder.
  EXPECT_EQ(fs_safety::describe_link(t.root / "out", "out"), "out -> " + t.outside.string());
}

// The cases run in order on one tree. The refused paths through "out" come first, while that link
// still exists, and the removals after them empty the root.
TEST(RemoveInside, OnlyInsideAndNeverThroughALink) {
  LinkedRoot t;
  struct Case {
    std::string target;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"out/secret.txt", false},  // through a link
      {"out/.", false},           // what the link leads to
      {"out/", false},
      {"../outside", false},      // not inside
      {"", false},                // the root itself
      {"out", true},              // the link, as a link
      {"dangling", true},
      {"real", true},
      {"missing", false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Joining an empty path would add a trailing separator, so the root is passed as it is.
    const fs::path target = c.target.empty() ? t.root : t.root / c.target;
    EXPECT_EQ(fs_safety::remove_inside(target, t.root, ec), c.removed) << c.target;
    // A refusal and a missing target are both reported by the false result alone, without an
    // error.
    EXPECT_FALSE(ec) << c.target;
  }
  // The file behind the link is untouched although the link itself was removed.
  EXPECT_EQ(testing::read_file(t.outside / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_directory(t.root));
  EXPECT_TRUE(fs::is_empty(t.root));
}

TEST(PruneEmptyFolders, UpToTheRootAndNotPastWhatIsKept) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root / "keep/a/b/c");
  fs::create_directories(root / "full/a/b");
  testing::write_file(root / "full/x", "x");
  std::error_code ec;
  // Removes c, b and a, then stops at "keep" although it is empty by now, because it is in the
  // list of folders to keep.
  EXPECT_EQ(fs_safety::prune_empty_folders(root / "keep/a/b/c", root, ec, {root / "keep"}), 3u);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::is_directory(root / "keep"));
  // The start doesn't exist and isn't counted. b and a are removed, and "full" stops the climb
  // because it holds x.
  EXPECT_EQ(fs_safety::prune_empty_folders(root / "full/a/b/missing", root, ec), 2u);
  EXPECT_TRUE(fs::exists(root / "full/x"));
  fs::create_directories(root / "only/empty");
  fs::remove(root / "full/x");
  // Counts "empty" and then "only", which became empty once its one child was gone.
  EXPECT_EQ(fs_safety::prune_empty_folders(root / "only/empty", root, ec), 2u);
  EXPECT_TRUE(fs::is_directory(root));  // the root stays
}

// A folder that cannot be removed for another reason than holding something
// is told, and named: here one below a read-only disk (a small tmpfs mounted
// read-only refuses also the superuser).
TEST(PruneEmptyFolders, NamesTheFolderThatCouldNotBeRemoved) {
  testing::TempDir tmp;
  testing::SmallDisk disk(tmp.path() / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // The folders have to be made before the disk turns read-only.
  fs::create_directories(disk.path() / "a/b");
  ASSERT_TRUE(disk.set_read_only(true));
  std::error_code ec;
  fs::path failed_at;
  // The root given here lies above the mount, so the climb would go on if the first removal didn't
  // fail. Nothing was removed, hence 0, and failed_at names the deepest folder.
  EXPECT_EQ(fs_safety::prune_empty_folders(disk.path() / "a/b", tmp.path(), ec, {}, &failed_at), 0u);
  EXPECT_EQ(ec, std::errc::read_only_file_system);
  EXPECT_EQ(failed_at, disk.path() / "a/b");
  // Writable again before disk, and then tmp, are destroyed.
  disk.set_read_only(false);
}

TEST(ReplacingFile, TheOldFileStaysWholeUntilTheNewOneIsRenamedOver) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "a.bin";
  testing::write_file(file, "old");
  {
    fs_safety::ReplacingFile out;
    // False from open() and commit() means success.
    ASSERT_FALSE(out.open(file));
    ASSERT_EQ(::write(out.fd(), "new", 3), 3);
    // The bytes went to a separate file, so a reader of the old name sees nothing of the
    // unfinished write.
    EXPECT_EQ(testing::read_file(file), "old");
    // Dropped without commit: nothing changes, nothing is left beside it.
  }
  EXPECT_EQ(testing::read_file(file), "old");
  // One entry, a.bin itself, so the temporary file is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  fs_safety::ReplacingFile out;
  ASSERT_FALSE(out.open(file));
  ASSERT_EQ(::write(out.fd(), "new", 3), 3);
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(testing::read_file(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // A name as long as the system allows can still be replaced.
  const fs::path longest = tmp.path() / std::string(255, 'n');
  // 255 bytes is the usual limit for one name, so a temporary name made by adding to this one
  // would be too long to create.
  testing::write_file(longest, "old");
  fs_safety::ReplacingFile beside_longest;
  ASSERT_FALSE(beside_longest.open(longest));
  EXPECT_FALSE(beside_longest.commit());
  // Nothing was written before the commit, so the old text gives way to an empty file.
  EXPECT_EQ(testing::read_file(longest), "");
  fs::remove(longest);

  // A link standing there is replaced, never written through.
  testing::write_file(tmp.path() / "target", "kept");
  fs::create_symlink(tmp.path() / "target", tmp.path() / "link");
  // The second argument is stored as the link's text, unresolved, as read_symlink shows below.
  EXPECT_FALSE(fs_safety::replace_with_link(tmp.path() / "link", "a.bin"));
  EXPECT_EQ(fs::read_symlink(tmp.path() / "link"), "a.bin");
  EXPECT_EQ(testing::read_file(tmp.path() / "target"), "kept");
}

// "ro" keeps only its owner's read bit, so it counts as read-only whoever runs the test. A missing
// file does not count as read-only.
TEST(ReadOnly, NoWriteBitOrRefusedBySystem) {
  testing::TempDir tmp;
  testing::write_file(tmp.path() / "rw", "x");
  testing::write_file(tmp.path() / "ro", "x");
  fs::permissions(tmp.path() / "ro", fs::perms::owner_read);
  EXPECT_FALSE(fs_safety::is_read_only(tmp.path() / "rw"));
  EXPECT_TRUE(fs_safety::is_read_only(tmp.path() / "ro"));
  EXPECT_FALSE(fs_safety::is_read_only(tmp.path() / "missing"));
}

TEST(PrivateFolder, OnlyTheUserMayEnter) {
  testing::TempDir tmp;
  const fs::path a = fs_safety::make_private_folder(tmp.path(), "work-");
  const fs::path b = fs_safety::make_private_folder(tmp.path(), "work-");
  // The same prefix twice must give two folders, so the rest of the name is made unique for each
  // call.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename().string().rfind("work-", 0), 0u);
  // The word struct is needed because a function is named stat as well.
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions, which must be exactly read,
  // write and enter for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::error_code ec;
  // With an error argument a failure returns an empty path and sets the error; the parent folder
  // isn't created on the way.
  EXPECT_TRUE(fs_safety::make_private_folder(tmp.path() / "missing", "x-", ec).empty());
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace kestrova
