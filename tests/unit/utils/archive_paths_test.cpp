/*
 * Tests the rules that keep stored archive paths inside a destination, first on text alone and
 * then against real links on disk. One table feeds the same text to the entry-name rule and to the
 * link rule at two depths, which shows where they disagree. Smaller tests pin how text is split
 * and how prefixes match, and the last builds a folder tree to resolve paths through it.
 */
#include "utils/archive_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace archive_paths;

// One stored text, judged as an entry name and as the text of a link that
// stands at the destination's top level (depth 0) or one folder below it.
struct PathCase {
  std::string text;
  // True for a rooted path, a drive letter or a ".." part wherever it stands, so "a/../b" is
  // refused as a name although it ends up inside.
  bool escapes;
  bool link_inside_at_top;
  // Starting one folder down allows one more step up. For "a\..\..\b" the depth runs 1, 2, 1, 0, 1
  // and stays inside; from the top it runs 0, 1, 0, -1 and leaves.
  bool link_inside_one_down;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class StoredPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(StoredPathTest, NameAndLinkRules) {
  const PathCase& c = GetParam();
  EXPECT_EQ(escapes_by_name(c.text), c.escapes);
  EXPECT_EQ(link_target_stays_inside(c.text, 0), c.link_inside_at_top);
  EXPECT_EQ(link_target_stays_inside(c.text, 1), c.link_inside_one_down);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredPathTest,
    ::testing::Values(
        PathCase{"a/b.txt", false, true, true},
        PathCase{"a\\b.txt", false, true, true},
        PathCase{"./a/./b", false, true, true},
        PathCase{"a..b/...", false, true, true},
        PathCase{"", false, true, true},
        PathCase{"../x", true, false, true},
        PathCase{"..\\x", true, false, true},
        PathCase{"a/../b", true, true, true},
        PathCase{"a\\..\\..\\b", true, false, true},
        PathCase{"a/..\\../../b", true, false, false},
        PathCase{"/etc/passwd", true, false, false},
        PathCase{"\\evil.txt", true, false, false},
        PathCase{"C:\\evil.txt", true, false, false},
        PathCase{"c:evil.txt", true, false, false},
        PathCase{"Z:", true, false, false},
        PathCase{"1:x", false, true, true}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(StoredPathParts, BothSeparatorsSplitAndEmptyOrDotPartsDrop) {
  const StoredPath p = split_stored("dir\\sub//./f.txt");
  EXPECT_FALSE(p.rooted);
  EXPECT_FALSE(p.drive);
  EXPECT_EQ(p.parts, (std::vector<std::string_view>{"dir", "sub", "f.txt"}));
}

TEST(PathPrefix, ComponentByComponent) {
  EXPECT_TRUE(has_prefix("/a/b", "/a"));
  EXPECT_TRUE(has_prefix("/a", "/a"));
  EXPECT_TRUE(has_prefix("/a/b", "/a/"));
  // Comparing plain text would accept this one, as "/ab" begins with "/a".
  EXPECT_FALSE(has_prefix("/ab", "/a"));
  EXPECT_FALSE(has_prefix("/a", "/a/b"));
}

TEST(ResolvesInside, FollowsTheLinksThatExistNow) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root / "real");
  fs::create_directories(tmp.path() / "outside");
  // A relative link text is read from the link's own folder, root, so this leads to the outside
  // folder beside it.
  fs::create_directory_symlink("../outside", root / "out");
  fs::create_directory_symlink("real", root / "in");

  // The missing tail is no obstacle: what exists is resolved and the rest still lies below root.
  EXPECT_TRUE(resolves_inside(root / "real" / "missing" / "file", root));
  EXPECT_TRUE(resolves_inside(root / "in" / "x", root));
  EXPECT_FALSE(resolves_inside(root / "out" / "x", root));
  EXPECT_FALSE(resolves_inside(root / "real" / ".." / ".." / "x", root));
}

}  // namespace
}  // namespace kestrova
