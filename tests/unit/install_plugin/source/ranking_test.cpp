/*
 * Pins down how release assets are scored, refused and ordered for a Mac on Arm. A table of cases
 * runs through one parameterised test, which builds a catalog entry and an asset, calls
 * rank_release_asset and reads the variant alternative the case expects. A small test calls
 * other_platform_tokens directly, whose words also turn up in the table's "mentions" reasons. The
 * remaining tests hand whole releases to build_github_release_info and check the split into a
 * selected asset, ordered alternatives and rejected assets, finally against lists read from a JSON
 * file. Scores and reason texts are compared exactly, so a changed weight or wording fails here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/install_plugin/source/github_release.h"
#include "utils/ascii.h"

namespace kestrova {
namespace {

using commands::GitHubApiAsset;
using commands::GitHubApiRelease;
using models::GitHubRejectedAsset;
using models::GitHubReleaseAssetOption;
using models::PluginPackageFileType;
using models::PluginPackageInstallType;

// Far above the 20'000 bytes at which an asset stops counting as very small, so size has no effect
// on rows that use this value.
constexpr std::uint64_t kBig = 5'000'000;

// Rows are filled by position, inputs first and expectations after them, so a new or moved field
// must be matched in accepted(), refused() and the rows written out in full.
struct RankCase {
  // Matched without regard to case. A source word counts even inside another word for an archive,
  // so "plugin-resources.zip" is refused, while "source-macos.pkg" still ranks.
  const char* asset;
  // Decides the kind when the name has no known ending: "bundle" sent as application/x-tar becomes
  // TarXz, but "tool.exe" sent as application/zip is still refused as an .exe.
  std::optional<std::string> content_type;
  // In bytes. 19'999 costs 25 points and 20'000 costs none, which takes tool.dmg from 92 down to
  // 67 at the border.
  std::uint64_t size;
  // A match ignores case and adds 16 points: TOOL lifts tool-debug.tgz from 70 - 60 - 25 = -15, a
  // refusal, to 1. The empty pattern beside it must add neither points nor reason text.
  std::vector<std::string> patterns;
  // Adds 14 points when it equals the install type of the asset, as in 95 + 14 = 109 for External
  // with a .pkg. A different type costs nothing.
  std::optional<PluginPackageInstallType> fallback;
  // Accepted: the kind and score; refused: no kind. The reason either way.
  std::optional<PluginPackageFileType> kind;
  // Not compared for refused rows, where 0 is a filler and not the total: tiny-debug.zip comes to
  // 78 - 60 - 25 = -7. A total of exactly 0 is refused too, as tool-debug-x64.zip shows, and 1 is
  // enough to be accepted.
  int score;
  const char* reason;
};

// GoogleTest prints a parameter through this operator; without it a failing row would be shown as
// raw bytes. It has to stay in the namespace of RankCase so that argument-dependent lookup finds
// it.
std::ostream& operator<<(std::ostream& os, const RankCase& c) { return os << c.asset; }

// Leaves content type, patterns and install preference empty, so the name and the size alone
// decide. Rows that need the other inputs are written out as RankCase.
RankCase accepted(const char* asset, PluginPackageFileType kind, int score, const char* reason,
                  std::uint64_t size = kBig) {
  return {asset, std::nullopt, size, {}, std::nullopt, kind, score, reason};
}
RankCase refused(const char* asset, const char* reason, std::uint64_t size = kBig) {
  return {asset, std::nullopt, size, {}, std::nullopt, std::nullopt, 0, reason};
}

class RankReleaseAssetTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankReleaseAssetTest, ScoresForMacosOnArm) {
  const RankCase& c = GetParam();
  models::PluginCatalogEntry entry;
  entry.id = "tool";
  entry.preferred_asset_patterns.assign(c.patterns.begin(), c.patterns.end());
  entry.fallback_install_type = c.fallback;
  const GitHubApiAsset asset{c.asset, std::string("https://dl.example/") + c.asset, c.content_type, c.size};

  const auto ranked = commands::rank_release_asset(entry, asset);
  if (c.kind) {
    // Must be fatal, because std::get below throws on the wrong alternative. The streamed part is
    // evaluated only on failure, when the variant holds the rejection, so its own std::get is
    // valid then.
    ASSERT_TRUE(std::holds_alternative<GitHubReleaseAssetOption>(ranked))
        << std::get<GitHubRejectedAsset>(ranked).reason;
    const auto& option = std::get<GitHubReleaseAssetOption>(ranked);
    EXPECT_EQ(option.name, c.asset);
    EXPECT_EQ(option.download_url, asset.browser_download_url);
    EXPECT_EQ(option.file_type, *c.kind);
    EXPECT_EQ(option.score, c.score);
    EXPECT_EQ(option.reason, c.reason);
    // The install type and label depend on the kind alone: the three archive kinds give Archive,
    // while Pkg and Dmg give External, even when the entry prefers something else.
    const bool archive = *c.kind == PluginPackageFileType::Zip || *c.kind == PluginPackageFileType::TarGz ||
                         *c.kind == PluginPackageFileType::TarXz;
    EXPECT_EQ(option.install_type, archive ? PluginPackageInstallType::Archive : PluginPackageInstallType::External);
    EXPECT_EQ(option.label, archive ? "GitHub release archive" : "GitHub release installer");
  } else {
    ASSERT_TRUE(std::holds_alternative<GitHubRejectedAsset>(ranked))
        << "accepted with " << std::get<GitHubReleaseAssetOption>(ranked).score;
    EXPECT_EQ(std::get<GitHubRejectedAsset>(ranked).name, c.asset);
    EXPECT_EQ(std::get<GitHubRejectedAsset>(ranked).reason, c.reason);
  }
}

using K = PluginPackageFileType;
using I = PluginPackageInstallType;

// The rows fit these weights: pkg 95, dmg 92, zip 78, tar archives 70; plus 45 for macOS, 24 for
// arm64, 18 for universal; minus 60 once for words of other systems, however many, and minus 18
// for an Intel word with no Arm word beside it. So tool-macos-arm64.zip is 78 + 45 + 24 = 147,
// tool-darwin-x86_64.tar.gz is 70 + 45 - 60 - 18 = 37 because "darwin" contains "win", and
// tool-mac-arm-x64.tgz keeps 70 + 45 + 24 = 139.
INSTANTIATE_TEST_SUITE_P(
    Assets, RankReleaseAssetTest,
    ::testing::Values(
        accepted("tool-macos-arm64.zip", K::Zip, 147,
                 "best match for macos arm64: matched macos, matched arm64"),
        accepted("Tool-MacOS-ARM64.ZIP", K::Zip, 147,
                 "best match for macos arm64: matched macos, matched arm64"),
        accepted("tool-darwin-x86_64.tar.gz", K::TarGz, 37,
                 "best match for macos arm64: matched macos, mentions win"),
        // builds for another system only are never ranked
        refused("tool-windows-x64.exe", "built for another platform (.exe file)"),
        refused("plugin-linux.AppImage", "built for another platform (.appimage file)"),
        refused("tool-1.0-windows-x64.zip", "built for another platform (windows)"),
        refused("tool-win64.zip", "built for another platform (win)"),
        refused("Tool-Win-x64.zip", "built for another platform (win)"),
        refused("tool-x86_64-ubuntu24.04-linux-gnu.tar.xz", "built for another platform (ubuntu, linux)"),
        refused("tool-debian-fedora.tar.gz", "built for another platform (debian, fedora)"),
        refused("tool-flatpak-x86_64.zip", "built for another platform (flatpak)"),
        refused("tool-darwin-x64.msi", "built for another platform (.msi file)"),
        // a macOS word beside another system's keeps the asset ranked, with the penalty
        accepted("tool-macos-windows.zip", K::Zip, 63,
                 "best match for macos arm64: matched macos, mentions windows, win"),
        // "x86" alone is an Intel word
        accepted("tool-macos-x86.pkg", K::Pkg, 122, "best match for macos arm64: matched macos"),
        accepted("plugin-debug-macos.zip", K::Zip, 63,
                 "best match for macos arm64: matched macos, mentions deb"),
        accepted("plugin-darwin-arm64.zip", K::Zip, 87,
                 "best match for macos arm64: matched macos, mentions win, matched arm64"),
        accepted("tool-mac-arm-x64.tgz", K::TarGz, 139,
                 "best match for macos arm64: matched macos, matched arm64"),
        accepted("obs-tool-macos-universal.tar.xz", K::TarXz, 133,
                 "best match for macos arm64: matched macos, matched universal macOS build"),
        accepted("tool.pkg", K::Pkg, 95, "best match for macos arm64"),
        accepted("tool-universal.pkg", K::Pkg, 158,
                 "best match for macos arm64: matched macos, matched universal macOS build"),
        accepted("source-macos.pkg", K::Pkg, 140, "best match for macos arm64: matched macos"),
        refused("plugin-resources.zip", "looks like a source-code archive"),
        refused("tool-src.tgz", "looks like a source-code archive"),
        refused("tool.msi", "built for another platform (.msi file)"),
        refused("tool.rpm", "built for another platform (.rpm file)"),
        refused("tool-debug-x64.zip", "mentions deb"),  // 78 - 60 - 18 = 0
        accepted("tool.dmg", K::Dmg, 67, "best match for macos arm64: very small asset", 19'999),
        accepted("tool.dmg", K::Dmg, 92, "best match for macos arm64", 20'000),
        refused("tiny-debug.zip", "mentions deb; very small asset", 100),  // 78 - 60 - 25
        // kinds from the content type alone (whole, exact, case-sensitive)
        RankCase{"tool-source", "application/zip", kBig, {}, {}, K::Zip, 78, "best match for macos arm64"},
        RankCase{"bundle", "application/x-tar", kBig, {}, {}, K::TarXz, 70, "best match for macos arm64"},
        RankCase{"installer", "application/x-apple-diskimage", kBig, {}, {}, K::Dmg, 92,
                 "best match for macos arm64"},
        RankCase{"bundle.bin", "application/octet-stream", kBig, {}, {}, {}, 0, "unsupported file type"},
        RankCase{"bundle.bin", "Application/Zip", kBig, {}, {}, {}, 0, "unsupported file type"},
        RankCase{"bundle.bin", std::nullopt, kBig, {}, {}, {}, 0, "unsupported file type"},
        // a name ending wins over the content type
        RankCase{"tool.exe", "application/zip", kBig, {}, {}, {}, 0, "built for another platform (.exe file)"},
        RankCase{"installer", "application/x-msdownload", kBig, {}, {}, {}, 0,
                 "built for another platform (.exe file)"},
        // preferences of the entry
        RankCase{"tool-debug.tgz", {}, 19'999, {"TOOL", ""}, {}, K::TarGz, 1,
                 "best match for macos arm64: mentions deb, matched preferred pattern TOOL, very small asset"},
        RankCase{"tool-debug.tgz", {}, 19'999, {}, {}, {}, 0, "mentions deb; very small asset"},
        RankCase{"tool.pkg", {}, kBig, {}, I::External, K::Pkg, 109,
                 "best match for macos arm64: matched plugin install preference"},
        RankCase{"tool.pkg", {}, kBig, {}, I::Archive, K::Pkg, 95, "best match for macos arm64"},
        RankCase{"tool.zip", {}, kBig, {}, I::Archive, K::Zip, 92,
                 "best match for macos arm64: matched plugin install preference"},
        RankCase{"tool.zip", {}, kBig, {}, I::Guide, K::Zip, 78, "best match for macos arm64"}));

TEST(OtherPlatformTokens, PlainSubstringsInListOrder) {
  using V = std::vector<std::string>;
  // Overlapping words are both reported. The extra parentheses keep the preprocessor from
  // splitting the macro argument at the comma inside the braces.
  EXPECT_EQ(commands::other_platform_tokens("plugin-windows-x64.zip"), (V{"windows", "win"}));
  EXPECT_EQ(commands::other_platform_tokens("plugin-darwin-arm64.zip"), (V{"win"}));
  // "deb" comes from "debug". Such chance hits are why a token alone lowers the score and does not
  // by itself mean a build for another system.
  EXPECT_EQ(commands::other_platform_tokens("ubuntu-debug.appimage"), (V{"ubuntu", "deb", "appimage"}));
  EXPECT_EQ(commands::other_platform_tokens("plugin-macos.pkg"), V{});
}

// --- the whole release -----------------------------------------------------------------

TEST(BuildGitHubReleaseInfo, OrdersByScoreThenNameKeepingTheReplyOrderOfTies) {
  models::PluginCatalogEntry entry;
  entry.id = "tool";
  GitHubApiRelease release;
  release.tag_name = "v2.0.0";
  release.name = "Tool 2";
  release.html_url = "https://github.com/o/tool/releases/tag/v2.0.0";
  release.published_at = "2026-01-02T03:04:05Z";
  // The reply order differs from the expected one on purpose, and the two "A-mac.pkg" entries
  // differ only in their URL. Each "-mac.pkg" asset scores 95 + 45 = 140, below the zip's 147.
  release.assets = {
      {"b-mac.pkg", "https://dl.example/1", std::nullopt, kBig},
      {"tool-windows-x64.exe", "https://dl.example/2", std::nullopt, kBig},
      {"A-mac.pkg", "https://dl.example/3", std::nullopt, kBig},
      {"tool-macos-arm64.zip", "https://dl.example/4", std::nullopt, kBig},
      {"notes.txt", "https://dl.example/5", "text/plain", 10},
      {"A-mac.pkg", "https://dl.example/6", std::nullopt, kBig},
      {"a-mac.pkg", "https://dl.example/7", std::nullopt, kBig},
  };
  const auto info = commands::build_github_release_info(entry, "o/tool", release);

  EXPECT_EQ(info.repo, "o/tool");
  EXPECT_EQ(info.release_name, "Tool 2");
  EXPECT_EQ(info.tag_name, "v2.0.0");
  EXPECT_EQ(info.release_url, "https://github.com/o/tool/releases/tag/v2.0.0");
  EXPECT_EQ(info.published_at, "2026-01-02T03:04:05Z");

  ASSERT_TRUE(info.selected_asset);
  EXPECT_EQ(info.selected_asset->download_url, "https://dl.example/4");  // 147
  std::vector<std::string> order;
  // The URL is part of the text because the name alone could not show which of the two equal
  // "A-mac.pkg" entries came first.
  for (const auto& o : info.alternative_assets) order.push_back(o.name + " " + o.download_url);
  // All four score 140: "A" before "a" before "b"; the two "A-mac.pkg" keep their order.
  EXPECT_EQ(order, (std::vector<std::string>{"A-mac.pkg https://dl.example/3", "A-mac.pkg https://dl.example/6",
                                             "a-mac.pkg https://dl.example/7", "b-mac.pkg https://dl.example/1"}));
  // Rejected assets are not sorted by name: the .exe precedes notes.txt, as in the reply. The size
  // check is fatal because the lines below index into the vector.
  ASSERT_EQ(info.rejected_assets.size(), 2u);
  EXPECT_EQ(info.rejected_assets[0].name, "tool-windows-x64.exe");
  EXPECT_EQ(info.rejected_assets[1].name, "notes.txt");
  EXPECT_EQ(info.rejected_assets[1].reason, "unsupported file type");
}

TEST(BuildGitHubReleaseInfo, ReleaseWithoutAssetsOrNameUsesTheTag) {
  GitHubApiRelease release;
  release.tag_name = "v1";
  release.html_url = "https://github.com/o/tool/releases/tag/v1";
  // A default entry has no patterns and no install preference, and an empty asset list must give
  // empty results, not an error.
  const auto info = commands::build_github_release_info(models::PluginCatalogEntry{}, "o/tool", release);
  EXPECT_EQ(info.release_name, "v1");
  EXPECT_FALSE(info.published_at);
  EXPECT_FALSE(info.selected_asset);
  EXPECT_TRUE(info.alternative_assets.empty());
  EXPECT_TRUE(info.rejected_assets.empty());
}

// Real releases: a Mac gets its own build or none, never another system's.
TEST(BuildGitHubReleaseInfo, RealReleasesRankOnlyMacBuilds) {
  std::ifstream in(std::string(KESTROVA_SOURCE_DIR) + "/tests/data/releases/asset-lists.json");
  ASSERT_TRUE(in) << "missing release asset lists";
  const auto lists = nlohmann::json::parse(in);
  // An empty file would let the loop below pass without checking anything.
  ASSERT_FALSE(lists.empty());
  for (const auto& list : lists) {
    // Adds the plugin id to failures inside this iteration, which would otherwise not show which
    // list was at fault.
    SCOPED_TRACE(list.at("plugin").get<std::string>());
    models::PluginCatalogEntry entry;
    entry.id = list.at("plugin").get<std::string>();
    GitHubApiRelease release;
    release.tag_name = list.at("tag").get<std::string>();
    release.html_url = list.at("releasePage").get<std::string>();
    for (const auto& name : list.at("assets")) {
      // Without a content type and with a size that costs nothing, the ranking of these assets
      // rests on their names.
      release.assets.push_back({name.get<std::string>(), "https://dl.example/" + name.get<std::string>(),
                                std::nullopt, kBig});
    }
    const auto info = commands::build_github_release_info(entry, "o/" + entry.id, release);

    // A JSON null states that this release has nothing to offer a Mac, which is different from a
    // missing key: at() throws on that.
    if (list.at("selected").is_null()) {
      EXPECT_FALSE(info.selected_asset) << info.selected_asset->name;
    } else {
      ASSERT_TRUE(info.selected_asset);
      EXPECT_EQ(info.selected_asset->name, list.at("selected").get<std::string>());
    }
    std::vector<std::string> alternatives;
    for (const auto& o : info.alternative_assets) alternatives.push_back(o.name);
    EXPECT_EQ(alternatives, list.at("alternatives").get<std::vector<std::string>>());
    // Each asset must land in exactly one group, so none may be dropped or counted twice on the
    // way.
    EXPECT_EQ(info.rejected_assets.size() + alternatives.size() + (info.selected_asset ? 1 : 0),
              release.assets.size());
    for (const auto& rejected : info.rejected_assets) {
      const std::string lowered = ascii::lower(rejected.name);
      const bool other = lowered.find("windows") != std::string::npos || lowered.find("linux") != std::string::npos;
      // An unknown file type is reported as such even when the name holds a system's word, so
      // those rejections are left out of the check.
      if (other && rejected.reason != "unsupported file type") {
        EXPECT_TRUE(rejected.reason.starts_with("built for another platform (")) << rejected.name << ": "
                                                                                   << rejected.reason;
      }
    }
  }
}

}  // namespace
}  // namespace kestrova
