/*
 * Checks how an unpacked plugin archive is classified and turned into copy operations. Each test
 * builds a small file tree or a hand-made plan, passes it to the planning functions, and compares
 * the detected kind, the summary, the review list and the destinations. A table drives one
 * parameterized test over many folder layouts, from inspection through to the operations. Separate
 * tests cover colliding names, list limits, plans without items, and the mapping from an item's
 * target to a folder. The last group places symbolic links in the tree and expects them to add
 * nothing to a plan.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/install_plugin/plan.h"
#include "plan_tree.h"
#include "support/test_support.h"
#include "utils/errors.h"

namespace kestrova::plan_testing {
namespace {

using Kind = cmd::PlannedArchiveKind;
using Detected = models::InstallReviewDetectedKind;

// These strings are copied into kMyPluginBinary and kPlanCases during static initialization, which
// runs top to bottom within one file. They must therefore stay above both.
const std::string kBinary(cmd::kReasonPluginBinary);
const std::string kResource(cmd::kReasonPluginResource);
const std::string kTool(cmd::kReasonStandaloneExecutable);
const std::string kToolPayload(cmd::kReasonToolPayload);

// Summaries that several layouts share.
const std::string kOneBinaryOneResource = "Detected 1 likely OBS plugin binaries and 1 resource files for My Plugin.";
// Expected when binaries were found but no resources. The resource count is then left out of the
// sentence instead of being given as 0.
const std::string kOneBinaryOnly =
    "Detected 1 likely OBS plugin binaries for My Plugin and built an install plan from the archive contents.";
// Also expected for a tree that does hold a binary when the entry's strategy is Hybrid, so this
// text does not prove that no binary was found.
const std::string kSupportFilesOnly =
    "My Plugin includes support files but not enough unambiguous plugin binaries to install safely.";
const std::string kToolMapped =
    "Detected a standalone companion app/tool for My Plugin and mapped its payload into the managed tools area.";

// The plugin binary of the trees below MyPlugin/.
const Review kMyPluginBinary = {"MyPlugin/bin/myplugin.so", "OBS plugin bin/myplugin.so", kBinary};

// Replaces the whole strategy, so everything except the kind, such as the directory hints, returns
// to its default. The kind is captured by value because the callback runs long after this call has
// returned.
std::function<void(models::PluginCatalogEntry&)> with_strategy(models::PluginInstallStrategyKind kind) {
  return [kind](models::PluginCatalogEntry& e) {
    models::PluginInstallStrategy s;
    s.kind = kind;
    e.install_strategy = s;
  };
}

// Holds one binary, one resource and one executable under MacOS. Without a strategy the mix ends
// in review; with the ObsPlugin strategy the helper is dropped and the other two files are
// installed.
const std::vector<std::string> kMixedTree = {
    "MyPlugin/bin/myplugin.so", "MyPlugin/data/effects/x.effect", "MyPlugin/Helper/MacOS/helper"};

// One row of the layout table. The test reads the fields by position from brace lists, so a new
// field belongs at the end or every row has to change.
struct PlanCase {
  std::string label;
  std::vector<std::string> tree;
  // May be null, which leaves the entry exactly as plugin_entry() built it.
  std::function<void(models::PluginCatalogEntry&)> adjust;
  Kind kind;
  Detected detected;
  std::string summary;
  std::vector<Review> review;              // sources relative to the extraction folder
  // Left empty for ReviewOnly rows, because the test returns before comparing it.
  std::vector<std::string> destinations;   // of the operations, relative to the target folder
};

class InspectArchive : public ::testing::TestWithParam<PlanCase> {};

// Runs one row through both stages: inspection first, then the conversion of the resulting plan
// into operations. The same entry goes to both calls, so a row's strategy is present throughout.
TEST_P(InspectArchive, PlansTheLayout) {
  const auto& c = GetParam();
  TempDir tmp;
  const fs::path ex = tmp.path() / "extracted";
  make_tree(ex, c.tree);
  auto entry = plugin_entry();
  if (c.adjust) c.adjust(entry);

  const auto plan = cmd::inspect_archive_install(ex, entry);
  EXPECT_EQ(plan.kind, c.kind);
  EXPECT_EQ(plan.review_plan.detected_kind, c.detected);
  EXPECT_EQ(plan.review_plan.summary, c.summary);
  // Both sides are sorted, so rows may list their files in any order. The order of the review list
  // is checked by ReviewListsBinariesResourcesThenToolsAtMostEightEach.
  EXPECT_EQ(sorted(reviews_of(plan.review_plan, ex)), sorted(c.review));

  switch (plan.kind) {
    case Kind::ObsPlugin:
      EXPECT_EQ(plan.review_plan.next_action, cmd::kObsPluginNextAction);
      break;
    case Kind::StandaloneTool:
      EXPECT_EQ(plan.review_plan.next_action, cmd::kStandaloneNextAction);
      break;
    // A plan that needs review has no installable items, although its review list may still name
    // the candidates that were found. AmbiguousMixGoesToReview, for example, lists three files and
    // plans none.
    default:
      EXPECT_EQ(plan.review_plan.next_action, cmd::kReviewNextAction);
      EXPECT_TRUE(plan.items.empty());
  }

  const fs::path target = tmp.path() / "target";
  // Converting a review-only plan has to throw. ADD_FAILURE records the missing exception without
  // leaving the test, and the return below skips the destination checks, which have no meaning for
  // such a plan.
  if (plan.kind == Kind::ReviewOnly) {
    try {
      cmd::build_planned_install_operations(plan, entry, target);
      ADD_FAILURE() << "a review-only plan gave operations";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "A review-only archive plan cannot be converted into install operations.");
    }
    return;
  }
  std::vector<std::string> destinations;
  for (const auto& op : cmd::build_planned_install_operations(plan, entry, target)) {
    // This compares path text and resolves nothing, so a source must be spelled with the same
    // leading folder that was passed to the inspection.
    EXPECT_TRUE(op.source.native().starts_with(ex.native())) << op.source;
    destinations.push_back(relative_text(op.destination, target));
  }
  EXPECT_EQ(sorted(destinations), sorted(c.destinations));
}

const PlanCase kPlanCases[] = {
    {"BinAndDataTree",
     {"MyPlugin/bin/64bit/myplugin.so", "MyPlugin/data/locale/en-US.ini", "MyPlugin/README.md"},
     nullptr,
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOneResource,
     {{"MyPlugin/bin/64bit/myplugin.so", "OBS plugin bin/64bit/myplugin.so", kBinary},
      {"MyPlugin/data/locale/en-US.ini", "OBS plugin data/locale/en-US.ini", kResource}},
     {"myplugin/bin/64bit/myplugin.so", "myplugin/data/locale/en-US.ini"}},
    {"BinaryFoundByNameHint",
     {"obs-plugins/myplugin.so"},
     nullptr,
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOnly,
     {{"obs-plugins/myplugin.so", "OBS plugin bin/myplugin.so", kBinary}},
     {"myplugin/bin/myplugin.so"}},
    {"UnknownDylibIsNoCandidate",
     {"Vendor/libfoo.dylib", "Vendor/notes.md"},
     nullptr,
     Kind::ReviewOnly,
     Detected::Ambiguous,
     "My Plugin did not expose a clearly safe install layout, so the app stopped before copying "
     "anything.",
     {},
     {}},
    {"AmbiguousMixGoesToReview",
     kMixedTree,
     nullptr,
     Kind::ReviewOnly,
     Detected::Ambiguous,
     "My Plugin includes both plugin-like files and standalone executables, so the package still "
     "needs review before the app can place files automatically.",
     {kMyPluginBinary,
      {"MyPlugin/data/effects/x.effect", "OBS plugin data/effects/x.effect", kResource},
      {"MyPlugin/Helper/MacOS/helper", "Managed tool/Helper/MacOS/helper", kTool}},
     {}},
    {"MixWithObsPluginStrategy",
     kMixedTree,
     with_strategy(models::PluginInstallStrategyKind::ObsPlugin),
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOneResource,
     {kMyPluginBinary,
      {"MyPlugin/data/effects/x.effect", "OBS plugin data/effects/x.effect", kResource}},
     {"myplugin/bin/myplugin.so", "myplugin/data/effects/x.effect"}},
    {"HybridStrategyAlwaysReviews",
     {"MyPlugin/bin/myplugin.so", "MyPlugin/data/locale/en.ini"},
     with_strategy(models::PluginInstallStrategyKind::Hybrid),
     Kind::ReviewOnly,
     Detected::Ambiguous,
     kSupportFilesOnly,
     {kMyPluginBinary,
      {"MyPlugin/data/locale/en.ini", "OBS plugin data/locale/en.ini", kResource}},
     {}},
    {"UninstallersAreNeverTools",
     {"Tool/MacOS/Uninstall Foo", "Tool/data/uninstall.txt", "Tool/bin/uninstall.so"},
     nullptr,
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOneResource,
     {{"Tool/bin/uninstall.so", "OBS plugin bin/uninstall.so", kBinary},
      {"Tool/data/uninstall.txt", "OBS plugin data/uninstall.txt", kResource}},
     {"myplugin/bin/uninstall.so", "myplugin/data/uninstall.txt"}},
    {"ResourcesAloneWithObsPluginStrategy",
     {"MyPlugin/data/locale/en.ini", "MyPlugin/other.bin"},
     with_strategy(models::PluginInstallStrategyKind::ObsPlugin),
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     "Detected 0 likely OBS plugin binaries and 1 resource files for My Plugin.",
     {{"MyPlugin/data/locale/en.ini", "OBS plugin data/locale/en.ini", kResource}},
     {"myplugin/data/locale/en.ini"}},
    {"ResourcesAloneWithoutStrategy",
     {"MyPlugin/data/locale/en.ini", "MyPlugin/other.bin"},
     nullptr,
     Kind::ReviewOnly,
     Detected::Ambiguous,
     kSupportFilesOnly,
     {{"MyPlugin/data/locale/en.ini", "OBS plugin data/locale/en.ini", kResource}},
     {}},
    {"ResourceFoundByStrategyDirHint",
     {"Pack/bin/myplugin.so", "Pack/shaderkit/glow.json", "Pack/unrelated/glow.json"},
     [](models::PluginCatalogEntry& e) {
       models::PluginInstallStrategy s;
       // The hint is spelled differently from the folder "shaderkit" on purpose: the match has to
       // ignore case and the hyphen. Both folders hold a glow.json, so only the folder name can
       // decide, and the matched folder is kept in the destination as data/shaderkit/glow.json.
       s.resource_dir_hints = {"Shader-Kit"};
       e.install_strategy = s;
     },
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOneResource,
     {{"Pack/bin/myplugin.so", "OBS plugin bin/myplugin.so", kBinary},
      {"Pack/shaderkit/glow.json", "OBS plugin data/shaderkit/glow.json", kResource}},
     {"myplugin/bin/myplugin.so", "myplugin/data/shaderkit/glow.json"}},
    {"MacosToolFolder",
     {"Tool/MacOS/tool", "Tool/MacOS/Uninstall Tool", "Tool/MacOS/README", "Tool/Resources/x.icns"},
     nullptr,
     Kind::StandaloneTool,
     Detected::StandaloneTool,
     kToolMapped,
     {{"Tool/MacOS/tool", "Managed tool/tool", kToolPayload},
      {"Tool/MacOS/Uninstall Tool", "Managed tool/Uninstall Tool", kToolPayload}},
     {"tool", "Uninstall Tool"}},
    {"ToolRootHoldsToolsAndResources",
     {"Tool/MacOS/tool", "Tool/Resources/data/x.json", "Tool/Info.plist", "Tool/docs/guide.md"},
     nullptr,
     Kind::StandaloneTool,
     Detected::StandaloneTool,
     kToolMapped,
     {{"Tool/MacOS/tool", "Managed tool/MacOS/tool", kToolPayload},
      {"Tool/Resources/data/x.json", "Managed tool/Resources/data/x.json", kToolPayload},
      {"Tool/Info.plist", "Managed tool/Info.plist", kToolPayload}},
     {"MacOS/tool", "Resources/data/x.json", "Info.plist"}},
    {"StandaloneStrategyWithoutToolsFallsBack",
     {"MyPlugin/bin/myplugin.so"},
     with_strategy(models::PluginInstallStrategyKind::StandaloneTool),
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOnly,
     {kMyPluginBinary},
     {"myplugin/bin/myplugin.so"}},
    {"DocumentationAndClutterAreSkipped",
     {"MyPlugin/bin/myplugin.so", "MyPlugin/docs/bin/manual.so", "MyPlugin/examples/bin/demo.so",
      "MyPlugin/LICENSE", "MyPlugin/CHANGELOG.md", "MyPlugin/.hidden/bin/x.so",
      "__MACOSX/MyPlugin/bin/._myplugin.so"},
     nullptr,
     Kind::ObsPlugin,
     Detected::ObsPlugin,
     kOneBinaryOnly,
     {kMyPluginBinary},
     {"myplugin/bin/myplugin.so"}},
};

// The label becomes the last part of the test name, as in
// Layouts/InspectArchive.PlansTheLayout/MacosToolFolder. GoogleTest accepts only letters, digits
// and underscores there, and each label must be unique.
INSTANTIATE_TEST_SUITE_P(Layouts, InspectArchive, ::testing::ValuesIn(kPlanCases),
                         [](const auto& p) { return p.param.label; });

// GoogleTest builds a new fixture object for each test, so no two tests share a temporary folder.
// Neither path below is created here; a test does that with make_tree. The aliases of this class
// only give the tests separate suite names.
class InspectFixture : public ::testing::Test {
 protected:
  fs::path ex() const { return tmp_.path() / "extracted"; }
  // A sibling of the extraction folder, so a link to it really leaves the tree that is being
  // inspected.
  fs::path outside() const { return tmp_.path() / "outside"; }
  TempDir tmp_;
};

using InspectDetails = InspectFixture;

// P/bin/x.so and P/obs-plugins/x.so both reduce to x.so in the plugin's bin folder. One copy is
// planned, while the summary still reports 2 binaries, so the count in the text can exceed the
// number of items.
TEST_F(InspectDetails, CollidingBinaryDestinationsKeepTheFirstButCountBoth) {
  make_tree(ex(), {"P/bin/x.so", "P/obs-plugins/x.so"});
  const auto plan = cmd::inspect_archive_install(ex(), plugin_entry());
  ASSERT_EQ(plan.kind, Kind::ObsPlugin);
  // A fatal check, since the lines below index the first element.
  ASSERT_EQ(plan.items.size(), 1u);
  // The destination is relative to the item's area and has no "bin/" in front; that part comes
  // from the target.
  EXPECT_EQ(plan.items[0].destination, "x.so");
  EXPECT_EQ(plan.items[0].target, cmd::PlannedItemTarget::PluginBin);
  EXPECT_EQ(plan.review_plan.summary,
            "Detected 2 likely OBS plugin binaries for My Plugin and built an install plan from the "
            "archive contents.");
}

// Ten files of each sort make a mix that goes to review. Eight of each are kept, so 30 candidates
// give 3 x 8 = 24 entries.
TEST_F(InspectDetails, ReviewListsBinariesResourcesThenToolsAtMostEightEach) {
  std::vector<std::string> tree;
  for (int i = 0; i < 10; ++i) {
    tree.push_back("P/bin/b" + std::to_string(i) + ".so");
    tree.push_back("P/data/r" + std::to_string(i) + ".ini");
    tree.push_back("P/Helper/MacOS/t" + std::to_string(i));
  }
  make_tree(ex(), tree);
  const auto plan = cmd::inspect_archive_install(ex(), plugin_entry());
  ASSERT_EQ(plan.kind, Kind::ReviewOnly);
  const auto& items = plan.review_plan.items;
  ASSERT_EQ(items.size(), 24u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Indices 0 to 7 must be binaries, 8 to 15 resources and 16 to 23 tools. Nothing is sorted
    // here because the order itself is under test.
    const char* prefix = i < 8 ? "OBS plugin bin/" : i < 16 ? "OBS plugin data/" : "Managed tool/Helper/MacOS/";
    EXPECT_TRUE(items[i].proposed_destination.starts_with(prefix)) << i << " " << items[i].proposed_destination;
    EXPECT_TRUE(fs::path(items[i].source_path).is_absolute());
  }
}

TEST_F(InspectDetails, PlansWithoutItemsGiveNoOperations) {
  cmd::PlannedArchiveInstall empty;
  // The kind must not be ReviewOnly, or the refusal of review-only plans would be expected instead
  // of the error for a plan without items.
  empty.kind = Kind::ObsPlugin;
  try {
    cmd::build_planned_install_operations(empty, plugin_entry(), "/target");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    EXPECT_EQ(e.display(), "My Plugin did not contain any installable files after heuristic inspection.");
  }
}

// Uses a hand-made plan with paths that need not exist, since only the mapping is checked. The
// target of each item picks the folder, not the kind of the plan: a theme and a tool are mapped
// even though the plan is an ObsPlugin one.
TEST_F(InspectDetails, PlannedItemsMapToTheirAreas) {
  const std::vector<cmd::PlannedArchiveItem> items = {
      {"/ex/a.so", "64bit/a.so", "r", cmd::PlannedItemTarget::PluginBin},
      {"/ex/a.ini", "locale/a.ini", "r", cmd::PlannedItemTarget::PluginData},
      {"/ex/Dark.qss", "Dark.qss", "r", cmd::PlannedItemTarget::ThemeFolder},
      {"/ex/tool", "MacOS/tool", "r", cmd::PlannedItemTarget::ManagedTool},
  };
  cmd::PlannedArchiveInstall plan;
  plan.kind = Kind::ObsPlugin;
  plan.items = items;
  // Plugin files go below myplugin/bin or myplugin/data, while themes and tools go straight below
  // the target folder. The vectors are compared directly, so the operations must keep the order of
  // the items.
  const std::vector<cmd::InstallCopyOperation> expected = {
      {"/ex/a.so", "/t/myplugin/bin/64bit/a.so"},
      {"/ex/a.ini", "/t/myplugin/data/locale/a.ini"},
      {"/ex/Dark.qss", "/t/Dark.qss"},
      {"/ex/tool", "/t/MacOS/tool"},
  };
  EXPECT_EQ(cmd::build_planned_install_operations(plan, plugin_entry(), "/t"), expected);
  // Matched to the items by index. A label names the area but not the plugin's folder:
  // /t/myplugin/bin/64bit/a.so is shown as "OBS plugin bin/64bit/a.so".
  const std::vector<std::string> labels = {"OBS plugin bin/64bit/a.so", "OBS plugin data/locale/a.ini",
                                           "OBS theme folder/Dark.qss", "Managed tool/MacOS/tool"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(cmd::planned_destination_label(items[i]), labels[i]);
  }
}

// Links in the unpacked tree are neither installed nor entered, so nothing
// outside the extraction folder is planned, listed or walked.
using LinksOutOfTheTree = InspectFixture;

// Each link would change the result if it were followed: linked.so and obs-plugins/other.so as
// extra binaries, data/en.ini as a resource, and Helper/MacOS/tool as an executable that turns the
// plan into a mix for review.
TEST_F(LinksOutOfTheTree, AreNotFollowedByTheClassifier) {
  make_tree(outside(), {"evil.so", "locale/en.ini", "bin/other.so", "Tool/MacOS/tool"});
  make_tree(ex(), {"MyPlugin/bin/myplugin.so", "MyPlugin/keep.txt"});
  // The real tree has to be made first, because a link can only be created in a folder that
  // exists.
  fs::create_symlink(outside() / "evil.so", ex() / "MyPlugin/bin/linked.so");
  fs::create_directory_symlink(outside() / "locale", ex() / "MyPlugin/data");
  fs::create_directory_symlink(outside() / "bin", ex() / "MyPlugin/obs-plugins");
  fs::create_directory_symlink(outside() / "Tool", ex() / "MyPlugin/Helper");

  const auto plan = cmd::inspect_archive_install(ex(), plugin_entry());
  ASSERT_EQ(plan.kind, Kind::ObsPlugin);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].source, ex() / "MyPlugin/bin/myplugin.so");
  // The review list is checked as well as the items, so a link may not even be shown as a
  // candidate.
  EXPECT_EQ(plan.review_plan.items.size(), 1u);
}

TEST_F(LinksOutOfTheTree, AreNotCopiedByAToolPlan) {
  make_tree(outside(), {"secret"});
  make_tree(ex(), {"Tool/MacOS/tool"});
  // The link sits right beside the real tool, where taking over the whole MacOS folder would pick
  // it up too.
  fs::create_symlink(outside() / "secret", ex() / "Tool/MacOS/linked");
  const auto plan = cmd::inspect_archive_install(ex(), plugin_entry());
  ASSERT_EQ(plan.kind, Kind::StandaloneTool);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].destination, "tool");
}

TEST_F(LinksOutOfTheTree, NeverBecomeThePayloadRootOrALayout) {
  make_tree(outside(), {"Foo.plugin/Contents/x", "Tool.app/Contents/MacOS/tool", "bin/x.so"});
  // An empty tree is enough, but the folder itself must exist before links can be placed in it.
  make_tree(ex(), {});
  fs::create_directory_symlink(outside(), ex() / "Payload");
  // Checked while Payload is the only entry, so no other content can explain why the root stays at
  // the extraction folder.
  EXPECT_EQ(cmd::preferred_payload_root(ex()), ex());
  fs::create_directory_symlink(outside() / "Foo.plugin", ex() / "Foo.plugin");
  fs::create_directory_symlink(outside() / "Tool.app", ex() / "Tool.app");
  // Both links carry bundle names and lead to bundle-like folders, so a check that looked through
  // them would report a layout.
  EXPECT_FALSE(cmd::recognized_archive_layout(ex()).has_value());
  EXPECT_TRUE(cmd::find_plugin_bundles(ex()).empty());

  const auto plan = cmd::inspect_archive_install(ex(), plugin_entry());
  EXPECT_EQ(plan.kind, Kind::ReviewOnly);
  EXPECT_TRUE(plan.review_plan.items.empty());
}

}  // namespace
}  // namespace kestrova::plan_testing
