/*
 * Checks the path and name rules of the install planner with tables of inputs and expected
 * results. Names are reduced to bare hints, and the destination rules use such hints to recognize
 * a module folder, cut a path after its last marker folder, or remove a module prefix when there
 * is no marker. These tables are path text only, with nothing created on disk. The payload root
 * test differs: it builds real folders with make_tree and inspects them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/install_plugin/plan.h"
#include "plan_tree.h"
#include "support/test_support.h"

namespace kestrova::plan_testing {
namespace {

const std::vector<std::string> kBinaryMarkers = {"obs-plugins", "bin"};

TEST(NormalizedHint, KeepsAsciiLettersAndDigitsLowerCased) {
  struct Case {
    std::string text, hint;
  };
  // Characters outside ASCII are dropped, not replaced, so "Straße 7" becomes "strae7" and a text
  // without ASCII letters or digits becomes an empty hint.
  const std::vector<Case> cases = {
      {"Move-Transition 2.0", "movetransition20"},
      {"obs-shaderfilter", "obsshaderfilter"},
      {"ÄÖÜ éè", ""},
      {"--- ...", ""},
      {"Straße 7", "strae7"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::normalized_hint(c.text), c.hint) << c.text;
}

TEST(PluginNameHints, CollectsModuleNameNameAliasesAndBinaryHintsOnce) {
  struct Case {
    std::string label;
    std::function<void(models::PluginCatalogEntry&)> adjust;
    std::vector<std::string> hints;
  };
  // plugin_entry starts with "myplugin" and "My Plugin", which both reduce to "myplugin", so the
  // case that changes nothing expects one hint.
  const std::vector<Case> cases = {
      {"module name and name",
       [](auto& e) {
         e.module_name = "obs-shaderfilter";
         e.name = "Shader Filter";
       },
       {"obsshaderfilter", "shaderfilter"}},
      {"equal hints appear once", [](auto&) {}, {"myplugin"}},
      {"strategy aliases and binary hints, empty ones dropped",
       [](auto& e) {
         models::PluginInstallStrategy s;
         // "My_Plugin" repeats the module name's hint and "!!" reduces to nothing, so only
         // "legacyplug" is new. "LegacyPlug" below repeats that one, which leaves "libmp".
         s.module_name_aliases = {"My_Plugin", "legacy-plug", "!!"};
         s.binary_name_hints = {"libmp", "LegacyPlug"};
         // Resource folder hints take no part in name matching, so this value must be absent from
         // the result.
         s.resource_dir_hints = {"not-a-name-hint"};
         e.install_strategy = s;
       },
       {"myplugin", "legacyplug", "libmp"}},
      {"a name of punctuation gives no hint",
       [](auto& e) {
         e.module_name = "...";
         e.name = "ÄÖ";
       },
       {}},
  };
  for (const auto& c : cases) {
    auto e = plugin_entry();
    c.adjust(e);
    EXPECT_EQ(cmd::plugin_name_hints(e), c.hints) << c.label;
  }
}

TEST(NormalizedPathContainsHint, SearchesTheNormalizedWholePath) {
  struct Case {
    std::string path;
    std::vector<std::string> hints;
    bool found;
  };
  // The path is reduced as one text: "MyPlugin/bin/my-plugin.so" becomes "mypluginbinmypluginso",
  // and a hint can match across a folder boundary. An empty hint matches even "x/y.so", so
  // plugin_name_hints has to drop empty ones.
  const std::vector<Case> cases = {
      {"data/shaderfilter/a.effect", {"obsshaderfilter", "shaderfilter"}, true},
      {"data/a.effect", {"obsshaderfilter", "shaderfilter"}, false},
      {"MyPlugin/bin/my-plugin.so", {"mypluginbinmy"}, true},  // separators vanish
      {"x/y.so", {}, false},
      {"x/y.so", {""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::normalized_path_contains_hint(c.path, c.hints), c.found) << c.path;
  }
}

TEST(IsDocumentationFile, RecognisesDocsExamplesAndClutter) {
  struct Case {
    std::string path;
    bool documentation;
  };
  // Folder names must match as a whole, in any case: Examples counts, docsite does not. The last
  // path holds a byte that is not valid UTF-8 and must give false, not an error.
  const std::vector<Case> cases = {
      {"docs/img.png", true},       {"Examples/demo.so", true},   {"plugin/.DS_Store", true},
      {".git/config", true},        {"__MACOSX/x", true},         {"a/Documentation/b.so", true},
      {"README", true},             {"Readme.MD", true},          {"LICENSE.txt", true},
      {"ChangeLog", true},          {"sub/COPYING.txt", true},    {"AUTHORS", true},
      {"licence.txt", false},       {"LICENSE.rtf", false},       {"readme.html", false},
      {"notes.txt", false},         {"bin/myplugin.so", false},   {"docsite/a.txt", false},
      {std::string("bin/readme\xff"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::is_documentation_file(c.path), c.documentation) << c.path;
  }
}

TEST(RelativeAfterLastMarker, TakesWhatFollowsTheLastMarker) {
  struct Case {
    std::string path;
    std::vector<std::string> markers;
    std::optional<std::string> rest;
  };
  // The last marker decides even when nothing follows it: "a/bin/b/bin" gives no result instead of
  // going back to the first bin and returning "b/bin".
  const std::vector<Case> cases = {
      {"a/BIN/b/bin/c.so", kBinaryMarkers, "c.so"},
      {"a/bin", kBinaryMarkers, std::nullopt},
      {"x/y", kBinaryMarkers, std::nullopt},
      {"obs-plugins/Foo/bin/64bit/foo.so", kBinaryMarkers, "64bit/foo.so"},
      {"a/bin/b/bin", kBinaryMarkers, std::nullopt},  // the last match has nothing after it
      {"Tool/MacOS/tool", {"macos"}, "tool"},
      {"Tool/macos", {"macos"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rest = cmd::relative_after_last_marker(c.path, c.markers);
    // This check is fatal because c.rest is read below and may only be read when it has a value.
    ASSERT_EQ(rest.has_value(), c.rest.has_value()) << c.path;
    if (rest) {
      EXPECT_EQ(rest->generic_string(), *c.rest) << c.path;
    }
  }
}

struct DestinationCase {
  std::string path;
  std::string result;
};

// Runs one rule over a table with the single hint "myplugin". Results are compared as generic
// text, so the slashes are the same on every platform.
void expect_rule(const std::vector<DestinationCase>& cases,
                 fs::path (*rule)(const fs::path&, const std::vector<std::string>&)) {
  const std::vector<std::string> hints = {"myplugin"};
  for (const auto& c : cases) EXPECT_EQ(rule(c.path, hints).generic_string(), c.result) << c.path;
}

// A prefix goes only when something remains after it, so "obs-plugins" or "MyPlugin" alone comes
// back unchanged.
TEST(StripModulePrefix, RemovesObsPluginsAndOneModuleFolder) {
  expect_rule(
      {
          {"obs-plugins/MyPlugin/bin/x.so", "bin/x.so"},
          {"obs-plugins", "obs-plugins"},
          {"MyPlugin", "MyPlugin"},
          {"MyPlugin/MyPlugin/x.so", "MyPlugin/x.so"},  // one module folder, never two
          {"OBS_Plugins/x.so", "x.so"},
          {"Other/x.so", "Other/x.so"},
          {"", ""},
      },
      cmd::strip_module_prefix);
}

// What follows the marker is used as it stands, so "obs-plugins/MyPlugin/64bit/x.so" keeps its
// module folder. Without a marker, "MyPlugin/lib/myplugin.so" just loses the module folder.
TEST(BinaryDestination, MapsBelowTheBinFolder) {
  expect_rule(
      {
          {"MyPlugin/bin/64bit/myplugin.so", "64bit/myplugin.so"},
          {"obs-plugins/myplugin.so", "myplugin.so"},
          {"myplugin.so", "myplugin.so"},
          {"MyPlugin/lib/myplugin.so", "lib/myplugin.so"},
          {"obs-plugins/MyPlugin/64bit/x.so", "MyPlugin/64bit/x.so"},  // the marker wins
      },
      cmd::binary_destination);
}

// The module folder is removed below data as well: "MyPlugin/data/MyPlugin/a.png" loses three
// folders and ends as "a.png".
TEST(ResourceDestination, MapsBelowTheDataFolder) {
  expect_rule(
      {
          {"data/obs-plugins/MyPlugin/effects/x.effect", "effects/x.effect"},
          {"MyPlugin/locale/en-US.ini", "locale/en-US.ini"},
          {"data", "data"},
          {"MyPlugin/data/locale/en-US.ini", "locale/en-US.ini"},
          {"MyPlugin/data/MyPlugin/a.png", "a.png"},
      },
      cmd::resource_destination);
}

TEST(PreferredPayloadRoot, UnwrapsOneLoneFolder) {
  struct Case {
    std::string label;
    std::vector<std::string> tree;
    std::string root;  // relative to the extraction folder; "" for the folder itself
  };
  // Clutter such as __MACOSX does not count against a lone folder, but a readme does, so the
  // second case stays at the extraction folder.
  const std::vector<Case> cases = {
      {"lone folder beside clutter", {"MyPlugin/bin/x.so", "__MACOSX/MyPlugin/._x", ".DS_Store"},
       "MyPlugin"},
      {"folder beside a readme", {"MyPlugin/bin/x.so", "README.md"}, ""},
      {"two folders", {"A/x", "B/y"}, ""},
      {"only one level is unwrapped", {"Outer/Inner/x.so"}, "Outer"},
      {"empty", {}, ""},
      {"lone file", {"x.so"}, ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path ex = tmp.path() / "extracted";
    make_tree(ex, c.tree);
    // Joining an empty root would add a trailing separator and make the paths unequal, so that
    // case compares the folder itself.
    EXPECT_EQ(cmd::preferred_payload_root(ex), c.root.empty() ? ex : ex / c.root) << c.label;
  }
  TempDir tmp;
  // A folder that does not exist comes back as given. The "empty" case above is different, since
  // make_tree creates the root even for an empty list.
  EXPECT_EQ(cmd::preferred_payload_root(tmp.path() / "missing"), tmp.path() / "missing");
}

}  // namespace
}  // namespace kestrova::plan_testing
