#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/install_plugin/theme_inspect.h"
#include "plan_tree.h"
#include "support/test_support.h"

namespace kestrova::plan_testing {
namespace {

using Kind = cmd::PlannedArchiveKind;

const std::string kStylesheet(cmd::kReasonThemeStylesheet);
const std::string kPreset(cmd::kReasonThemePreset);
const std::string kVariant(cmd::kReasonThemeVariant);
const std::string kAsset(cmd::kReasonThemeAsset);
const std::string kForbidden(cmd::kReasonThemeForbidden);
const std::string kUnsupported(cmd::kReasonThemeUnsupported);

const std::string kNotAtRoot =
    "This archive looks like an OBS theme package, but no theme file (.qss, .obt, or .ovt) was "
    "found at the package root.";
const std::string kMismatch =
    "This archive looks like an OBS theme package, but some files do not match the safe theme "
    "layout for My Theme.";
const std::string kNothingFound =
    "Could not verify theme layout for My Theme. No recognized OBS theme files were found in the "
    "archive.";

models::PluginCatalogEntry theme_entry() {
  models::PluginCatalogEntry e;
  e.id = "my-theme";
  e.module_name = "mytheme";
  e.name = "My Theme";
  e.resource_type = "theme";
  return e;
}

struct ThemeCase {
  std::string label;
  std::vector<std::string> tree;
  std::vector<std::string> executables;  // files of the tree given an execute bit
  Kind kind;
  std::string summary;
  // Rejected files come first in walk order; each group is compared sorted.
  std::vector<Review> rejected;
  std::vector<Review> planned;
};

class ThemeInspect : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ThemeInspect, JudgesTheLayout) {
  const auto& c = GetParam();
  TempDir tmp;
  const fs::path ex = tmp.path() / "extracted";
  make_tree(ex, c.tree);
  for (const auto& file : c.executables) make_executable(ex / file);

  const auto plan = cmd::inspect_theme_archive_install(ex, theme_entry());
  EXPECT_EQ(plan.kind, c.kind);
  EXPECT_EQ(plan.review_plan.detected_kind, models::InstallReviewDetectedKind::Ambiguous);
  EXPECT_EQ(plan.review_plan.summary, c.summary);
  EXPECT_EQ(plan.review_plan.next_action,
            c.kind == Kind::Theme ? cmd::kThemeNextAction : cmd::kThemeReviewNextAction);

  const auto review = reviews_of(plan.review_plan, ex);
  ASSERT_EQ(review.size(), c.rejected.size() + c.planned.size());
  const auto split = review.begin() + static_cast<std::ptrdiff_t>(c.rejected.size());
  EXPECT_EQ(sorted(std::vector<Review>(review.begin(), split)), sorted(c.rejected));
  EXPECT_EQ(sorted(std::vector<Review>(split, review.end())), sorted(c.planned));

  if (c.kind == Kind::Theme) {
    ASSERT_EQ(plan.items.size(), c.planned.size());
    const fs::path themes = tmp.path() / "themes";
    std::vector<std::string> destinations;
    for (const auto& op : cmd::build_planned_install_operations(plan, theme_entry(), themes)) {
      destinations.push_back(relative_text(op.destination, themes));
    }
    std::vector<std::string> expected;
    for (const auto& item : c.planned) {
      expected.push_back(item.destination.substr(std::string("OBS theme folder/").size()));
    }
    EXPECT_EQ(sorted(destinations), sorted(expected));
  } else {
    EXPECT_TRUE(plan.items.empty());
  }
}

const ThemeCase kThemeCases[] = {
    {"StylesheetWithImages",
     {"MyTheme/MyTheme.qss", "MyTheme/MyTheme/images/bg.png"},
     {},
     Kind::Theme,
     "This archive looks like an OBS theme package. 2 files will be installed into the OBS theme "
     "folder for My Theme.",
     {},
     {{"MyTheme/MyTheme.qss", "OBS theme folder/MyTheme.qss", kStylesheet},
      {"MyTheme/MyTheme/images/bg.png", "OBS theme folder/MyTheme/images/bg.png", kAsset}}},
    {"QssOvtObtAndFonts",
     {"Dark/Dark.qss", "Dark/Dark.ovt", "Dark/Dark.obt", "Dark/fonts/a.woff2", "Dark/README.md",
      "__MACOSX/Dark/._Dark.qss"},
     {},
     Kind::Theme,
     "This archive looks like an OBS theme package. 4 files will be installed into the OBS theme "
     "folder for My Theme.",
     {},
     {{"Dark/Dark.qss", "OBS theme folder/Dark.qss", kStylesheet},
      {"Dark/Dark.ovt", "OBS theme folder/Dark.ovt", kVariant},
      {"Dark/Dark.obt", "OBS theme folder/Dark.obt", kPreset},
      {"Dark/fonts/a.woff2", "OBS theme folder/fonts/a.woff2", kAsset}}},
    {"UpperCaseExtensions",
     {"Theme.QSS", "LOGO.PNG"},
     {},
     Kind::Theme,
     "This archive looks like an OBS theme package. 2 files will be installed into the OBS theme "
     "folder for My Theme.",
     {},
     {{"Theme.QSS", "OBS theme folder/Theme.QSS", kStylesheet},
      {"LOGO.PNG", "OBS theme folder/LOGO.PNG", kAsset}}},
    {"ScriptIsForbidden",
     {"MyTheme/MyTheme.qss", "MyTheme/install.sh"},
     {},
     Kind::ReviewOnly,
     kMismatch,
     {{"MyTheme/install.sh", "OBS theme folder/install.sh", kForbidden}},
     {{"MyTheme/MyTheme.qss", "OBS theme folder/MyTheme.qss", kStylesheet}}},
    {"UnknownTypeIsUnsupported",
     {"MyTheme/MyTheme.qss", "MyTheme/notes.pdf"},
     {},
     Kind::ReviewOnly,
     kMismatch,
     {{"MyTheme/notes.pdf", "OBS theme folder/notes.pdf", kUnsupported}},
     {{"MyTheme/MyTheme.qss", "OBS theme folder/MyTheme.qss", kStylesheet}}},
    {"ExecuteBitIsForbidden",
     {"Dark.qss", "helper.dat", "plain.dat"},
     {"helper.dat"},
     Kind::ReviewOnly,
     kMismatch,
     {{"helper.dat", "OBS theme folder/helper.dat", kForbidden},
      {"plain.dat", "OBS theme folder/plain.dat", kUnsupported}},
     {{"Dark.qss", "OBS theme folder/Dark.qss", kStylesheet}}},
    {"StylesheetOnlyInASubfolder",
     {"Pkg/themes/x.qss", "Pkg/preview.png"},
     {},
     Kind::ReviewOnly,
     kNotAtRoot,
     {},
     {{"Pkg/themes/x.qss", "OBS theme folder/themes/x.qss", kStylesheet},
      {"Pkg/preview.png", "OBS theme folder/preview.png", kAsset}}},
    {"OnlyDocumentation",
     {"README.md", "LICENSE"},
     {},
     Kind::ReviewOnly,
     kNothingFound,
     {},
     {}},
    {"OnlyForbiddenFiles",
     {"Pack/setup.exe", "Pack/theme.zip"},
     {},
     Kind::ReviewOnly,
     kNothingFound,
     {{"Pack/setup.exe", "OBS theme folder/setup.exe", kForbidden},
      {"Pack/theme.zip", "OBS theme folder/theme.zip", kForbidden}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ThemeInspect, ::testing::ValuesIn(kThemeCases),
                         [](const auto& p) { return p.param.label; });

struct ListCase {
  int rejected;
  int planned;
  std::size_t rejected_listed;
  std::size_t planned_listed;
};

TEST(ThemeReviewList, RejectedFilesFirstThenPlannedFilesUpToTwelve) {
  const std::vector<ListCase> cases = {{12, 5, 12, 0}, {13, 1, 13, 0}, {3, 20, 3, 9}, {1, 2, 1, 2}};
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path ex = tmp.path() / "extracted";
    std::vector<std::string> tree = {"Dark.qss"};
    for (int i = 0; i < c.rejected; ++i) tree.push_back("bad" + std::to_string(i) + ".pdf");
    for (int i = 1; i < c.planned; ++i) tree.push_back("img" + std::to_string(i) + ".png");
    make_tree(ex, tree);
    const auto plan = cmd::inspect_theme_archive_install(ex, theme_entry());
    ASSERT_EQ(plan.kind, Kind::ReviewOnly);
    const auto& items = plan.review_plan.items;
    ASSERT_EQ(items.size(), c.rejected_listed + c.planned_listed) << c.rejected << "/" << c.planned;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].reason == kUnsupported, i < c.rejected_listed) << i;
    }
  }
}

TEST(ThemeInspectLinks, ALinkToAThemeFileOutsideIsNeitherPlannedNorListed) {
  TempDir tmp;
  const fs::path ex = tmp.path() / "extracted";
  make_tree(tmp.path() / "outside", {"Evil.qss", "tool.sh"});
  make_tree(ex, {"Dark/Dark.qss"});
  fs::create_symlink(tmp.path() / "outside/Evil.qss", ex / "Dark/Evil.qss");
  fs::create_symlink(tmp.path() / "outside/tool.sh", ex / "Dark/tool.sh");
  fs::create_directory_symlink(tmp.path() / "outside", ex / "Dark/more");

  const auto plan = cmd::inspect_theme_archive_install(ex, theme_entry());
  ASSERT_EQ(plan.kind, Kind::Theme);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].source, ex / "Dark/Dark.qss");
  EXPECT_EQ(plan.review_plan.items.size(), 1u);
}

}  // namespace
}  // namespace kestrova::plan_testing
