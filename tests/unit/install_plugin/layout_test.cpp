/*
 * Checks how an unpacked archive becomes a list of copy operations. The first two tests build
 * small folder trees on disk and ask which plugin bundles or apps are recognized in them. The last
 * two take a layout as given and check the source and destination pairs made from it, or the error
 * when there is nothing usable. The layout is the link between both halves: it holds either a list
 * of bundles or the payload root of a standalone app. Each test walks a table of cases, and the
 * label or message tells which one failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/install_plugin/plan.h"
#include "plan_tree.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova::plan_testing {
namespace {

// Sorting both sides makes the comparison independent of the order in which folders are visited,
// which is why the expected lists in the table are written sorted.
std::vector<std::string> relative_all(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(relative_text(p, base));
  return sorted(out);
}

TEST(FindPluginBundles, FindsBundlesToFourLevelsSkippingShadowsAndBundleContents) {
  struct Case {
    std::string label;
    std::vector<std::string> tree;
    std::vector<std::string> bundles;  // sorted
  };
  // The bundle folder itself counts as a level: a/b/c/X.plugin is at the fourth and is found,
  // a/b/c/d/X.plugin is at the fifth and is not. The search does not go into a bundle it has
  // found, so Inner.plugin is never listed by itself.
  const std::vector<Case> cases = {
      {"depth 1", {"X.plugin/Contents/MacOS/x"}, {"X.plugin"}},
      {"depth 3", {"a/b/X.plugin/Contents/MacOS/x", "a/readme.txt"}, {"a/b/X.plugin"}},
      {"depth 4", {"a/b/c/X.plugin/Contents/x"}, {"a/b/c/X.plugin"}},
      {"depth 5 is too deep", {"a/b/c/d/X.plugin/Contents/x"}, {}},
      {"two bundles", {"A.plugin/x", "sub/B.plugin/x"}, {"A.plugin", "sub/B.plugin"}},
      {"__MACOSX shadow beside the bundle", {"__MACOSX/X.plugin/._x", "X.plugin/Contents/x"},
       {"X.plugin"}},
      {"__MACOSX shadow alone", {"__MACOSX/X.plugin/._x", "__macosx/Y.plugin/._y"}, {}},
      {"dot folders", {".hidden/X.plugin/x", ".X.plugin/x"}, {}},
      {"a bundle inside a bundle is part of it", {"Outer.plugin/Contents/PlugIns/Inner.plugin/x"},
       {"Outer.plugin"}},
      {"extension case counts", {"X.PLUGIN/x", "Y.Plugin/y"}, {}},
      {"a file is no bundle", {"x.plugin"}, {}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no bundle from an earlier tree can be found again.
    TempDir tmp;
    const fs::path ex = tmp.path() / "extracted";
    make_tree(ex, c.tree);
    EXPECT_EQ(relative_all(cmd::find_plugin_bundles(ex), ex), c.bundles) << c.label;
  }
}

TEST(RecognizedArchiveLayout, PrefersBundlesThenAnAppBelowThePayloadRoot) {
  struct Case {
    std::string label;
    std::vector<std::string> tree;
    std::optional<cmd::ArchiveLayout> layout;  // paths relative to the extraction folder
  };
  // A single top-level folder becomes the payload root, so Wrap/Tool.app gives Wrap, and Tool.app
  // alone gives the app itself. With a README.md beside it there are two entries, and the root is
  // the extraction folder, written here as an empty path.
  const std::vector<Case> cases = {
      {"plugin bundle", {"Foo/Foo.plugin/Contents/x"}, cmd::MacPluginBundles{{"Foo/Foo.plugin"}}},
      {"bundle and app: the bundle wins", {"Foo.plugin/x", "Tool.app/Contents/MacOS/tool"},
       cmd::MacPluginBundles{{"Foo.plugin"}}},
      {"the payload root is the app itself", {"Tool.app/Contents/MacOS/tool"},
       cmd::StandaloneApp{"Tool.app"}},
      {"a folder holding the app", {"Wrap/Tool.app/Contents/MacOS/tool"}, cmd::StandaloneApp{"Wrap"}},
      {"an app beside a readme", {"Tool.app/Contents/MacOS/tool", "README.md"},
       cmd::StandaloneApp{""}},
      {"app extension case counts", {"Tool.APP/Contents/MacOS/tool"}, std::nullopt},
      {"app too deep", {"a/b/c/d/Tool.app/x", "README.md"}, std::nullopt},
      {"app in a __MACOSX shadow", {"__MACOSX/Tool.app/._x", "README.md", "bin/x.so"}, std::nullopt},
      {"app in a dot folder", {"Wrap/.cache/Tool.app/x", "Wrap/bin/x.so"}, std::nullopt},
      {"neither", {"MyPlugin/bin/x.so"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path ex = tmp.path() / "extracted";
    make_tree(ex, c.tree);
    auto layout = cmd::recognized_archive_layout(ex);
    // Must end the test on a mismatch, since the lines below read both optionals once the actual
    // one is known to be set.
    ASSERT_EQ(layout.has_value(), c.layout.has_value()) << c.label;
    if (!layout) continue;
    if (auto* bundles = std::get_if<cmd::MacPluginBundles>(&*layout)) {
      // Throws if the case expects an app, so a wrong kind of layout fails the test and cannot
      // pass unnoticed.
      const auto& expected = std::get<cmd::MacPluginBundles>(*c.layout).bundles;
      ASSERT_EQ(bundles->bundles.size(), expected.size()) << c.label;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bundles->bundles[i], ex / expected[i]) << c.label;
      }
    } else {
      const auto& root = std::get<cmd::StandaloneApp>(*c.layout).payload_root;
      // Joining an empty path would add a trailing separator, and that path does not compare equal
      // to ex. The empty case is therefore compared with ex directly.
      EXPECT_EQ(std::get<cmd::StandaloneApp>(*layout).payload_root, root.empty() ? ex : ex / root)
          << c.label;
    }
  }
}

TEST(BuildInstallOperations, CopiesBundlesAndAppsWhole) {
  const fs::path target = "/target";
  struct Case {
    std::string label;
    cmd::ArchiveLayout layout;
    std::vector<cmd::InstallCopyOperation> operations;
  };
  // None of these paths is created, so the result depends on the names alone. A payload root
  // ending in .app keeps its name below the target; for any other, including Foo.APP, the target
  // itself is the destination. Bundles keep their order and lose their parent folders:
  // /ex/b/Y.plugin goes to /target/Y.plugin.
  const std::vector<Case> cases = {
      {"app bundle as payload root", cmd::StandaloneApp{"/ex/Foo.app"},
       {{"/ex/Foo.app", "/target/Foo.app"}}},
      {"folder holding an app lands in the target itself", cmd::StandaloneApp{"/ex"},
       {{"/ex", "/target"}}},
      {"extension case counts", cmd::StandaloneApp{"/ex/Foo.APP"}, {{"/ex/Foo.APP", "/target"}}},
      {"bundles in order", cmd::MacPluginBundles{{"/ex/b/Y.plugin", "/ex/X.plugin"}},
       {{"/ex/b/Y.plugin", "/target/Y.plugin"}, {"/ex/X.plugin", "/target/X.plugin"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::build_install_operations(c.layout, plugin_entry(), target), c.operations)
        << c.label;
  }
}

TEST(BuildInstallOperations, RefusesNamelessBundlesAndEmptyLayouts) {
  struct Case {
    cmd::ArchiveLayout layout;
    std::string message;
  };
  // The first case has no bundle at all. The other two have one whose path has no last component,
  // so there is no name to give it in the target.
  const std::vector<Case> cases = {
      {cmd::MacPluginBundles{}, "My Plugin did not contain any installable files after inspection."},
      {cmd::MacPluginBundles{{""}}, "A macOS plugin bundle was missing a file name."},
      {cmd::MacPluginBundles{{"/"}}, "A macOS plugin bundle was missing a file name."},
  };
  for (const auto& c : cases) {
    try {
      cmd::build_install_operations(c.layout, plugin_entry(), "/target");
      // Reached only if nothing was thrown. It records the failure without leaving the test, so
      // the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Message);
      EXPECT_EQ(e.display(), c.message);
    }
  }
}

}  // namespace
}  // namespace kestrova::plan_testing
