// Checks of the catalog data that ships in the program: both documents are
// readable, written whole, and follow the rules each document keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "models/plugin.h"
#include "models/catalog.h"
#include "utils/ascii.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace kestrova::catalog {
namespace {

using models::PluginCatalogEntry;
using models::PluginPackageFileType;
using models::PluginPackageInstallType;
using models::ResourceInstallType;
using models::SupportedPlatform;

// Reads the document anew on each call and bypasses load_plugin_catalog, so a test can apply rules
// to the curated entries alone.
std::vector<PluginCatalogEntry> curated() {
  return json::read_json<std::vector<PluginCatalogEntry>>(curated_document());
}

std::vector<PluginCatalogEntry> imported() {
  return json::read_json<std::vector<PluginCatalogEntry>>(imported_document());
}

// The whole text has to match, so the patterns need no anchors, and a correct part inside a longer
// text is not enough.
bool matches(std::string_view text, const char* pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern));
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of non-ASCII characters can be where char is signed.
std::string lower(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether the external-installation scan takes the entry for a script.
bool looks_like_script(const PluginCatalogEntry& e) {
  if (lower(e.category) == "scripts") return true;
  // The fields are joined with spaces so that the end of one and the start of the next do not form
  // a search word together.
  std::string text =
      lower(e.category + " " + e.tagline + " " + e.description + " " + e.long_description);
  // These are found as substrings, not as whole words: a description with "evaluate" contains
  // "lua" and counts as a script. The list must stay in lower case because the text was lowered
  // first. The menu path is listed with both an ASCII and a Unicode arrow.
  for (const char* word : {"lua", "python", "obs script", "script plugin", "tools -> scripts",
                           "tools \u2192 scripts"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// An entry of either document must use one of these, and the curated entries together must use all
// of them. The transparent comparator lets count take another string type without building a
// std::string.
const std::set<std::string, std::less<>> kIconKeys = {"motion", "automation", "broadcast", "music", "effects"};

TEST(ShippedCatalog, DocumentsEndWithOneNewline) {
  for (std::string_view doc : {curated_document(), imported_document()}) {
    // The shortest accepted document is "[]\n", three bytes. Stopping here also keeps size() - 2
    // below from wrapping round. A second newline at the end would fail, since the byte before the
    // last must be ']'.
    ASSERT_GE(doc.size(), 3u);
    EXPECT_EQ(doc.substr(doc.size() - 2), "]\n");
  }
}

TEST(ShippedCatalog, DocumentsAreWrittenWhole) {
  // Every key of every entry in declared order, absent values as null,
  // empty lists as []: the imported document is exactly the writer's form.
  EXPECT_EQ(json::to_pretty(imported()) + "\n", imported_document());
  // The curated one keeps short lists on one line but holds the same tree.
  EXPECT_EQ(nlohmann::ordered_json::parse(curated_document()), json::to_value(curated()));
}

TEST(ShippedCatalog, IdsAreUniqueAndWellFormed) {
  // The set spans both documents. The loader accepts repeated ids and the lookup stops at the
  // first, so a repeat would leave the later entry out of reach.
  std::set<std::string> seen;
  for (const auto& e : load_plugin_catalog()) {
    EXPECT_TRUE(seen.insert(e.id.str()).second) << "repeated id " << e.id;
    // Lower-case words or digits joined by single hyphens: "obs-toolbar" passes, while
    // "obs--toolbar", "-obs" and "OBS" fail.
    EXPECT_TRUE(matches(e.id, "[a-z0-9]+(-[a-z0-9]+)*")) << e.id;
    EXPECT_GE(e.id.size(), 4u) << e.id;
    EXPECT_LE(e.id.size(), 188u) << e.id;
  }
  // A set drops repeats, so the sizes agree only if the loaded catalog has as many distinct ids as
  // both documents have entries.
  EXPECT_EQ(seen.size(), curated().size() + imported().size());
}

TEST(ShippedCatalog, EntriesShareTheCommonForms) {
  for (const auto& e : load_plugin_catalog()) {
    SCOPED_TRACE(e.id);
    // Sorted and without equal neighbours together mean that no platform is listed twice; the
    // second check alone would miss repeats that stand apart. An empty list passes both.
    EXPECT_TRUE(std::is_sorted(e.supported_platforms.begin(), e.supported_platforms.end()));
    EXPECT_EQ(std::adjacent_find(e.supported_platforms.begin(), e.supported_platforms.end()),
              e.supported_platforms.end());
    // Three numeric parts are required, so "30.0" fails. "0.0.0" passes, and imported entries use
    // it where no minimum is known.
    EXPECT_TRUE(matches(e.min_obs_version, R"(\d+\.\d+\.\d+)")) << e.min_obs_version;
    EXPECT_EQ(kIconKeys.count(e.icon_key), 1u) << e.icon_key;
    EXPECT_TRUE(matches(e.accent_from, "#[0-9a-f]{6}")) << e.accent_from;
    EXPECT_TRUE(matches(e.accent_to, "#[0-9a-f]{6}")) << e.accent_to;
    // Unknown dates and counts stay empty rather than made up.
    EXPECT_TRUE(e.last_updated.empty() || matches(e.last_updated, R"(\d{4}-\d{2}-\d{2})"));
    // Up to three digits stand alone; larger counts need one decimal and a K or M. So "950",
    // "12.5K" and "1.2M+" pass, while "1200" and "12K" fail.
    EXPECT_TRUE(e.download_count.empty() ||
                matches(e.download_count, R"(\d{1,3}|\d+\.\d[KM]\+?)"))
        << e.download_count;
    // A maximum only where the facts say where an entry's OBS range ends:
    // obs-websocket is part of OBS Studio itself since version 28.
    if (e.id == "obs-websocket-remote-control-obs-studio-from-websockets") {
      EXPECT_EQ(e.max_obs_version, "27.x");
      EXPECT_EQ(e.supported_obs_versions, "Up to OBS 27");
    } else {
      EXPECT_FALSE(e.max_obs_version);
    }
    // Keys neither document fills.
    EXPECT_FALSE(e.official_obs_url || e.github_url || e.release_url || e.github_release_tag ||
                 e.updated_at || e.file_type || e.verified_source || e.download_count_raw ||
                 e.github_stars);
    EXPECT_TRUE(e.search_tags.empty());
  }
}

// --- imported document ---------------------------------------------------------------

struct ImportedKind {
  ResourceInstallType type;
  // The permitted values of category, compared exactly; "" is listed where an entry may have no
  // section.
  std::set<std::string, std::less<>> categories;
  // A std::nullopt member permits an entry without a resource type; a kind without it requires
  // one.
  std::set<std::optional<std::string>> resource_types;
  bool guide_only;
  const char* extract_prefix;  // managedExtractPath is this + id; null: absent
  std::vector<std::vector<std::string>> setup;  // kind, label, entry role
  // The exact number of obs_followup_steps, not a minimum.
  std::size_t followups;
  // True demands an install strategy for a standalone tool; false demands that there is none.
  bool standalone_strategy;
};

// The vector is static so that the separate calls in the search below give iterators into one and
// the same container.
const std::vector<ImportedKind>& imported_kinds() {
  static const std::vector<ImportedKind> kinds = {
      // Resources whose type could not be told keep no resourceType.
      // A resource whose section no source gave has none ("").
      {ResourceInstallType::ManualGuide,
       {"Tools", "Plugins", "Themes", ""},
       {"plugin", "tool", "overlay_pack", "theme", "automation_integration", std::nullopt},
       true, nullptr, {}, 0, false},
      {ResourceInstallType::ScriptFile,
       {"Scripts"},
       {"script", "automation_integration"},
       false, "obs-scripts/", {{"attach_script", "Attach script in OBS", "script"}}, 1, false},
      {ResourceInstallType::BrowserSourceBundle,
       {"Tools", "Plugins", ""},
       {"browser_widget", "overlay_pack", "plugin"},
       false, "managed-tools/", {{"add_browser_source", "Add Browser Source", "browser_source"}},
       0, true},
      {ResourceInstallType::DockBundle,
       {"Tools", "Plugins", ""},
       {"dock_extension", "plugin"},
       false, "managed-tools/",
       {{"add_custom_dock", "Add Custom Dock", "control_panel"},
        {"add_browser_source", "Add Browser Source", "browser_source"}},
       0, true},
  };
  return kinds;
}

TEST(ShippedCatalog, ImportedEntriesFollowTheRulesOfTheirInstallType) {
  for (const auto& e : imported()) {
    SCOPED_TRACE(e.id);
    // The type is dereferenced next to choose the rule row, so a missing one has to end the test
    // here.
    ASSERT_TRUE(e.resource_install_type);
    auto kind = std::find_if(imported_kinds().begin(), imported_kinds().end(),
                             [&](const ImportedKind& k) { return k.type == *e.resource_install_type; });
    // A type the reader knows but the table lacks ends the test, so importing entries of a new
    // type needs a row in imported_kinds first.
    ASSERT_NE(kind, imported_kinds().end()) << json::enum_word(*e.resource_install_type);

    EXPECT_EQ(kind->categories.count(e.category), 1u) << e.category;
    // An absent resource type is looked up as std::nullopt, so it passes only where the row lists
    // it.
    EXPECT_EQ(kind->resource_types.count(e.resource_type ? std::optional<std::string>(e.resource_type->str()) : std::nullopt), 1u) << (e.resource_type ? e.resource_type->str() : "null");
    EXPECT_EQ(e.guide_only, kind->guide_only);
    // The guide flag alone decides both the install_type text and the fallback enum, and the two
    // must agree.
    const std::string install = kind->guide_only ? "guide" : "archive";
    EXPECT_EQ(e.install_type, install);
    EXPECT_EQ(e.fallback_install_type, kind->guide_only ? PluginPackageInstallType::Guide
                                                        : PluginPackageInstallType::Archive);
    if (kind->extract_prefix) {
      // The managed folder is derived from the id: a script with the id "my-script" must have
      // "obs-scripts/my-script". A renamed id therefore needs its path changed too.
      EXPECT_EQ(e.managed_extract_path, kind->extract_prefix + e.id);
    } else {
      EXPECT_FALSE(e.managed_extract_path);
    }
    // Equal sizes are required before the loop indexes both lists. Actions are compared by
    // position, so a dock bundle must offer the custom dock before the browser source.
    ASSERT_EQ(e.setup_actions.size(), kind->setup.size());
    for (std::size_t i = 0; i < kind->setup.size(); ++i) {
      EXPECT_EQ(e.setup_actions[i].kind, kind->setup[i][0]);
      EXPECT_EQ(e.setup_actions[i].label, kind->setup[i][1]);
      EXPECT_EQ(e.setup_actions[i].entry_role, kind->setup[i][2]);
      EXPECT_FALSE(e.setup_actions[i].description.empty());
    }
    EXPECT_EQ(e.obs_followup_steps.size(), kind->followups);
    if (kind->standalone_strategy) {
      ASSERT_TRUE(e.install_strategy);
      EXPECT_EQ(e.install_strategy->kind, models::PluginInstallStrategyKind::StandaloneTool);
      // Exactly one alias is expected, the entry's own id, so this too has to follow a renamed id.
      EXPECT_EQ(e.install_strategy->module_name_aliases, std::vector<SharedText>{e.id});
      EXPECT_TRUE(e.install_strategy->binary_name_hints.empty());
      EXPECT_TRUE(e.install_strategy->resource_dir_hints.empty());
    } else {
      EXPECT_FALSE(e.install_strategy);
    }
    // Only script entries look like scripts to the installation scan.
    EXPECT_EQ(looks_like_script(e), e.resource_install_type == ResourceInstallType::ScriptFile);
  }
}

TEST(ShippedCatalog, ImportedEntriesWithoutAKnownSectionHaveNoCategory) {
  // No source names a section or a kind for these: they are not made "Tools".
  const std::set<std::string, std::less<>> unknown = {"zoom-and-follow", "master-level-meter", "remember-to-talk",
                                                      "chatbuzz", "obs-toolbar"};
  // Counts the ids met, so that an entry removed or renamed in the document fails the test instead
  // of being skipped unnoticed.
  std::size_t seen = 0;
  for (const auto& e : imported()) {
    if (!unknown.count(e.id)) continue;
    ++seen;
    EXPECT_EQ(e.category, "") << e.id;
  }
  EXPECT_EQ(seen, unknown.size());
}

TEST(ShippedCatalog, ImportedEntriesDescribeForumResources) {
  // Colours are collected as from/to pairs, so two entries with the same start but different ends
  // count as two. The limit after the loop keeps the imported entries to ten such pairs.
  std::set<std::pair<SharedText, SharedText>> accents;
  for (const auto& e : imported()) {
    SCOPED_TRACE(e.id);
    // The forum address name, or, for a plugin whose project names it
    // otherwise, the name of its repository (or its folder in one).
    if (e.module_name != e.id) {
      EXPECT_EQ(e.resource_install_type, ResourceInstallType::ManualGuide);
      ASSERT_TRUE(e.source_url);
      // Only the address is lowered, so such a module name has to be in lower case itself. The
      // leading slash makes it start a path segment: "foo" is found in "/Foo-Bar" but not in
      // "/my-foo".
      EXPECT_NE(ascii::lower(e.source_url->str()).find("/" + e.module_name.str()), std::string::npos)
          << e.module_name;
    }
    EXPECT_EQ(e.tagline, e.description);
    // Sizes are bytes, not characters, so a non-ASCII character in UTF-8 uses up more than one of
    // the limit.
    EXPECT_LE(e.description.size(), 100u);
    EXPECT_LE(e.long_description.size(), 900u);
    EXPECT_GE(e.name.size(), 4u);
    EXPECT_LE(e.name.size(), 87u);
    EXPECT_TRUE(matches(e.homepage_url, R"(https://obsproject\.com/forum/resources/[^/]+\.\d+/)"))
        << e.homepage_url;
    // The homepage form above ends in a slash, so the word can be appended directly: a page ending
    // in "name.12/" gives "name.12/download".
    EXPECT_EQ(e.manual_install_url, e.homepage_url + "download");
    EXPECT_EQ(e.package_type, models::ResourcePackageType::Url);
    EXPECT_TRUE(e.download_button_present);
    EXPECT_EQ(e.status_note, "Official OBS resource import");
    EXPECT_GE(e.install_notes.size(), 3u);
    EXPECT_LE(e.install_notes.size(), 4u);
    // A known minimum of "28.0.0" must read "OBS 28.0.0+". With the minimum "0.0.0" the text
    // points to the resource page, or may be worded freely if the entry has a maximum, as the
    // obs-websocket one does.
    EXPECT_TRUE(e.supported_obs_versions == "OBS " + e.min_obs_version + "+" ||
                ((e.supported_obs_versions == "See official resource page" || e.max_obs_version) &&
                 e.min_obs_version == "0.0.0"))
        << e.supported_obs_versions;
    // Presence is what fails here: one of the two being set is enough, whatever it holds.
    EXPECT_FALSE(e.github_repo || e.github_release_url);
    EXPECT_TRUE(e.preferred_asset_patterns.empty());
    EXPECT_TRUE(e.screenshots.empty());
    EXPECT_TRUE(e.primary_entry_files.empty());
    EXPECT_TRUE(e.packages.empty());
    EXPECT_TRUE(!e.icon_url ||
                matches(*e.icon_url, R"(https://obsproject\.com/forum/data/resource_icons/\d+/\d+\.jpg\?\d+)"));
    accents.emplace(e.accent_from, e.accent_to);
  }
  EXPECT_LE(accents.size(), 10u);
}

// --- curated document ------------------------------------------------------------------

TEST(ShippedCatalog, CuratedScreenshotsNameTheTenPageImages) {
  // The image name is not always the id: "advanced-scene-switcher" uses "scene-switcher" and
  // "multiple-rtmp-output" uses "multi-rtmp". A new curated entry needs a row here, or the
  // assertion in the loop ends the test.
  const std::map<std::string, std::string, std::less<>> image_of = {
      {"move-transition", "move-transition"}, {"advanced-scene-switcher", "scene-switcher"},
      {"multiple-rtmp-output", "multi-rtmp"},  {"tuna", "tuna"},
      {"streamfx", "streamfx"}};
  std::set<SharedText> named;
  for (const auto& e : curated()) {
    ASSERT_EQ(image_of.count(e.id), 1u) << e.id;
    const std::string& n = image_of.at(e.id.str());
    // Both images are required, in this order. For "multiple-rtmp-output" they are
    // "/screenshots/multi-rtmp-1.svg" and "/screenshots/multi-rtmp-2.svg".
    EXPECT_EQ(e.screenshots, (std::vector<SharedText>{"/screenshots/" + n + "-1.svg",
                                                       "/screenshots/" + n + "-2.svg"}));
    named.insert(e.screenshots.begin(), e.screenshots.end());
  }
  // The page ships each of them.
  for (const auto& path : named) {
    // The macro and the folder join into one literal at compile time, and each path brings its own
    // leading slash. The files are looked for in the source tree, so it must be present when the
    // test runs.
    EXPECT_TRUE(std::filesystem::is_regular_file(KESTROVA_SOURCE_DIR "/ui/public" + path)) << path;
  }
  EXPECT_EQ(named, (std::set<SharedText>{
                       "/screenshots/move-transition-1.svg", "/screenshots/move-transition-2.svg",
                       "/screenshots/multi-rtmp-1.svg", "/screenshots/multi-rtmp-2.svg",
                       "/screenshots/scene-switcher-1.svg", "/screenshots/scene-switcher-2.svg",
                       "/screenshots/streamfx-1.svg", "/screenshots/streamfx-2.svg",
                       "/screenshots/tuna-1.svg", "/screenshots/tuna-2.svg"}));
}

// The package kinds each platform offers, in order: file type, install
// type, recommended.
using PackageShape = std::vector<std::tuple<PluginPackageFileType, PluginPackageInstallType, bool>>;

TEST(ShippedCatalog, CuratedEntriesCarryCodeHostDataAndPackages) {
  using F = PluginPackageFileType;
  using I = PluginPackageInstallType;
  // Each platform lists the complete package lists it may have. A shape must equal one of them in
  // full, so order and the recommended flag count: on Windows the recommended zip comes first,
  // then the exe.
  const std::map<SupportedPlatform, std::vector<PackageShape>> allowed = {
      {SupportedPlatform::Windows, {{{F::Zip, I::Archive, true}, {F::Exe, I::External, false}}}},
      {SupportedPlatform::Macos,
       {{}, {{F::Pkg, I::External, true}},
        {{F::TarXz, I::Archive, true}, {F::Pkg, I::External, false}}}},
      {SupportedPlatform::Linux, {{{F::Deb, I::External, true}}}},
  };
  const std::map<SupportedPlatform, std::string> platform_word = {
      {SupportedPlatform::Windows, "windows"},
      {SupportedPlatform::Macos, "macos"},
      {SupportedPlatform::Linux, "linux"}};

  std::set<SharedText> categories, icons;
  std::set<std::pair<SharedText, SharedText>> accents;
  for (const auto& e : curated()) {
    SCOPED_TRACE(e.id);
    // The repository name is the base for the source, release and download addresses checked
    // below, so nothing further can be tested without it.
    ASSERT_TRUE(e.github_repo);
    const std::string repo_page = "https://github.com/" + *e.github_repo;
    EXPECT_EQ(e.source_url, repo_page);
    EXPECT_EQ(e.github_release_url, repo_page + "/releases");
    EXPECT_GE(e.tagline.size(), 40u);
    EXPECT_LE(e.tagline.size(), 56u);
    EXPECT_GE(e.description.size(), 89u);
    EXPECT_LE(e.description.size(), 113u);
    EXPECT_GE(e.long_description.size(), 227u);
    EXPECT_LE(e.long_description.size(), 293u);
    EXPECT_EQ(e.install_notes.size(), 3u);
    EXPECT_TRUE(e.verified);
    EXPECT_EQ(e.fallback_install_type, PluginPackageInstallType::Archive);
    ASSERT_EQ(e.preferred_asset_patterns.size(), 3u);
    // Comparing a pattern with its own lowered form is a check that it has no upper-case letters.
    for (const auto& p : e.preferred_asset_patterns) EXPECT_EQ(p, lower(p));
    // The reverse of the imported document, where the resource, install and package types are
    // filled: one of these being present marks a curated entry as wrong.
    EXPECT_FALSE(e.resource_install_type || e.resource_type || e.install_type || e.package_type);
    EXPECT_TRUE(matches(e.category, "[A-Z][a-z]+")) << e.category;
    categories.insert(e.category);
    icons.insert(e.icon_key);
    accents.emplace(e.accent_from, e.accent_to);

    // Guide-only exactly when there is nothing to download; it then points
    // to the project's release page and says why.
    EXPECT_EQ(e.guide_only, e.packages.empty());
    if (e.guide_only) {
      ASSERT_TRUE(e.manual_install_url);
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // that the address begins with the release page. A longer address, such as a single release,
      // is accepted.
      EXPECT_EQ(e.manual_install_url->rfind(repo_page + "/releases", 0), 0u);
      EXPECT_TRUE(e.status_note);
    } else {
      EXPECT_FALSE(e.manual_install_url);
      EXPECT_TRUE(e.homepage_url == repo_page) << e.homepage_url;
    }

    std::map<SupportedPlatform, PackageShape> shapes;
    std::set<SharedText> package_ids;
    // Cuts the image name out of the first screenshot path: "/screenshots/" has 13 characters and
    // "-1.svg" has 6, together 19. "/screenshots/multi-rtmp-1.svg" has 29, so 10 characters from
    // 13 on give "multi-rtmp".
    const std::string short_name(e.screenshots.at(0).substr(13, e.screenshots[0].size() - 19));
    for (const auto& p : e.packages) {
      EXPECT_TRUE(package_ids.insert(p.id).second) << p.id;
      // The archive test comes first, so the file type matters only for external installs: a deb
      // is a "package", other types are an "installer". The deb of tuna thus has the id
      // "tuna-linux-package".
      const char* word = p.install_type == I::Archive ? "archive"
                         : p.file_type == F::Deb      ? "package"
                                                      : "installer";
      EXPECT_EQ(p.id, short_name + "-" + platform_word.at(p.os) + "-" + word);
      EXPECT_EQ(p.download_url.rfind(repo_page + "/releases/download/", 0), 0u) << p.download_url;
      EXPECT_FALSE(p.label.empty());
      EXPECT_EQ(p.notes.size(), 1u);
      // Packages are added in document order, which the comparison with the allowed shapes depends
      // on. The first package of a platform creates its list.
      shapes[p.os].emplace_back(p.file_type, p.install_type, p.recommended);
      // A package may not be for a platform the entry does not claim; a claimed platform without a
      // package is not an error here.
      EXPECT_NE(std::find(e.supported_platforms.begin(), e.supported_platforms.end(), p.os),
                e.supported_platforms.end());
    }
    // Only platforms with at least one package have a key here, so one without packages is not
    // compared.
    for (const auto& [os, shape] : shapes) {
      const auto& options = allowed.at(os);
      EXPECT_NE(std::find(options.begin(), options.end(), shape), options.end())
          << platform_word.at(os);
    }
  }
  // With five curated entries, five distinct categories mean that no two share one. The same holds
  // for the icons and colour pairs below, so a sixth entry changes these expectations.
  EXPECT_EQ(categories.size(), 5u);
  EXPECT_EQ(icons, std::set<SharedText>(kIconKeys.begin(), kIconKeys.end()));
  EXPECT_EQ(accents.size(), 5u);
}

}  // namespace
}  // namespace kestrova::catalog
