/*
 * Checks how plugins and scripts that were installed by other means are recognised in OBS Studio's
 * folders. Catalog entries are turned into lower-case search terms, files below the plugin and
 * script folders are compared with those terms, and each entry with matching files becomes an
 * unmanaged record. The first half tests the steps alone: deriving terms, matching one term, the
 * index that matches many terms at once, and telling script entries from plugins. The second half
 * runs the whole scan on a temporary home and checks which entries are found, which files, version
 * and location they get, and which entries or folders are passed over.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/state/external_scan.h"
#include "library_fixture.h"
#include "models/catalog.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = kestrova::commands;
namespace models = kestrova::models;
using library_fixture::entry;
using library_fixture::kNow;
using library_fixture::ObsHome;
using models::PluginCatalogEntry;

// --- search terms -------------------------------------------------------------------

struct TermsCase {
  std::string name;
  std::string text;
  // The full expected result, in byte order and without duplicates, since the test compares
  // vectors.
  std::vector<std::string> terms;
};

std::ostream& operator<<(std::ostream& os, const TermsCase& c) { return os << c.name; }

class TokenVariants : public ::testing::TestWithParam<TermsCase> {};

// Comparing whole vectors also fixes the order and the absence of duplicates: "tuna" has the same
// form in every spelling and must appear once.
TEST_P(TokenVariants, Derives) {
  EXPECT_EQ(cmd::token_variants(GetParam().text), GetParam().terms);
}

// A text gives its trimmed lower-case form, a slug with dashes, the slug with underscores and the
// slug with neither. Each character that is no ASCII letter or digit becomes one dash of its own,
// so "café → bar" has four between "caf" and "bar": for é, a space, the arrow and a space. Forms
// under four bytes are dropped: "ab-c" keeps "ab-c" and "ab_c" but loses "abc", and "a-b" leaves
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Scan, TokenVariants,
    ::testing::Values(
        TermsCase{"PlainModuleName",
                  "move-transition",
                  {"move-transition", "move_transition", "movetransition"}},
        TermsCase{"SpacesAndPlusEachBecomeOneDash",
                  " Obs Multi+ RTMP\t",
                  {"obs multi+ rtmp", "obs-multi--rtmp", "obs_multi__rtmp", "obsmultirtmp"}},
        TermsCase{"OuterPunctuationLeavesTheSlug", "(StreamFX)", {"(streamfx)", "streamfx"}},
        TermsCase{"EachNonAsciiCharacterIsOneDash",
                  "caf\xC3\xA9 \xE2\x86\x92 bar",
                  {"caf----bar", "caf____bar", "cafbar", "caf\xC3\xA9 \xE2\x86\x92 bar"}},
        TermsCase{"UnicodeSpaceIsTrimmed", "\xE3\x80\x80tuna\xC2\xA0", {"tuna"}},
        TermsCase{"ShortFormsAreDropped", "a-b", {}},
        TermsCase{"FourBytesIsEnough", "ab-c", {"ab-c", "ab_c"}}, TermsCase{"Empty", "", {}}),
    [](const auto& p) { return p.param.name; });

// --- matching a term ----------------------------------------------------------------

// Bundle and script names as they are found in OBS Studio's folders, beside
// terms derived from real catalog entries.
struct MatchCase {
  // Relative to a scanned root, with the case as found on disk; file_at() adds the lower-case
  // copy.
  std::string path;
  // Already lower-case, as token_variants() produces it.
  std::string term;
  bool matches;
};

std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
  return os << c.path << " ~ " << c.term;
}

// A term must begin and end at a token boundary within one path component. "multi-rtmp" fits in
// "obs-multi-rtmp", but "multi-rt" stops inside "rtmp", and "obs-midi" in "libobs-midi.so" starts
// inside "libobs". A slash is never bridged, so neither "move-transition" nor "move/transition"
// matches "move/transition.so". Separators count as written: "movetransition" does not match
// "move-transition".
const std::vector<MatchCase> kMatchCases = {
    {"obs-move-transition.plugin/Contents/MacOS/obs-move-transition", "move-transition", true},
    {"move-transition.plugin/Contents/Info.plist", "move-transition", true},
    {"move-transition.plugin/Contents/Info.plist", "movetransition", false},
    {"scrabble-scoreboard.plugin/Contents/MacOS/scrabble-scoreboard", "scrab", false},
    {"myscrab/scrabble.lua", "scrab", false},
    {"scrabble/scrab.lua", "scrab", true},
    {"StreamFX.plugin/Contents/MacOS/StreamFX", "streamfx", true},
    {"obs-multi-rtmp.plugin/Contents/MacOS/obs-multi-rtmp", "obs-multi-rtmp", true},
    {"obs-multi-rtmp.plugin/Contents/MacOS/obs-multi-rtmp", "multi-rtmp", true},
    {"obs-multi-rtmp.plugin/Contents/MacOS/obs-multi-rtmp", "obs-multi", true},
    {"obs-multi-rtmp.plugin/Contents/MacOS/obs-multi-rtmp", "multi-rt", false},
    {"tuna.plugin/Contents/Resources/locale/en-US.ini", "tuna", true},
    {"tunable-eq.plugin/Contents/MacOS/tunable-eq", "tuna", false},
    {"draw.plugin/Contents/MacOS/draw", "draw", true},
    {"drawing-board.plugin/Contents/MacOS/drawing-board", "draw", false},
    {"libobs-midi.so", "obs-midi", false},
    {"obs-midi-mg.plugin/Contents/MacOS/obs-midi-mg", "obs-midi-mg", true},
    {"source-clone.plugin/Contents/MacOS/source-clone", "source-copy", false},
    {"advanced-scene-switcher.plugin/Contents/MacOS/advanced-scene-switcher-lib.so",
     "advanced-scene-switcher-lib", true},
    {"input-overlay/data/presets.json", "input-overlay", true},
    {"zoom_to_mouse.lua", "zoom_to_mouse", true},
    {"zoom-to-mouse.py", "zoom-to-mouse", true},
    {"countdown-timer.lua", "countdown-timer-stream-timer", false},
    {"My Timer.lua", "my timer", true},
    {"python-countdown/main.py", "countdown", true},
    {"move/transition.so", "move-transition", false},
    {"move/transition.so", "move/transition", false},
    {"lower-thirds.html", "lower-thirds.html", true},
    {"caf\xC3\xA9-tools.plugin/x", "caf\xC3\xA9-tools", true},
};

// Builds an entry without touching the disk; only the two path fields are set. Lower-casing covers
// ASCII alone, so the bytes of "é" pass through unchanged and still equal those in the term.
cmd::ScannedFileEntry file_at(const std::string& path) {
  cmd::ScannedFileEntry f;
  f.relative_path = path;
  for (char c : path)
    f.relative_lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return f;
}

class MatchesTerm : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchesTerm, TakesTheTermOnlyAsWholeTokensOfOneComponent) {
  EXPECT_EQ(cmd::matches_term(file_at(GetParam().path), GetParam().term), GetParam().matches);
}

// The same table also feeds the index test below, so a new row is checked against both ways of
// matching.
INSTANTIATE_TEST_SUITE_P(Scan, MatchesTerm, ::testing::ValuesIn(kMatchCases));

// Every term of the table in one index, looked up in every path of the
// table: it finds exactly the terms that matches_term finds one by one.
TEST(TermIndex, FindsWhatTheTermByTermRuleFinds) {
  // The owner stored with each term is its row number. Several rows share a term, so one term can
  // have several owners and all of them must come back.
  cmd::TermIndex index;
  for (std::size_t i = 0; i < kMatchCases.size(); ++i)
    index.add(kMatchCases[i].term, static_cast<std::uint32_t>(i));
  for (const auto& c : kMatchCases) {
    const auto file = file_at(c.path);
    // The expected owners come from matches_term and not from the table's `matches` column, which
    // speaks only of a row's own term. For the first path they are rows 0, 1 and 25, counted from
    // zero, as all three hold "move-transition".
    std::set<std::uint32_t> expected;
    for (std::size_t i = 0; i < kMatchCases.size(); ++i) {
      if (cmd::matches_term(file, kMatchCases[i].term))
        expected.insert(static_cast<std::uint32_t>(i));
    }
    // Compared as a set, so the order of the owners and repeated hits, such as a name found in
    // both folder and file, do not matter.
    std::vector<std::uint32_t> owners;
    index.find(file.relative_lower, owners);
    EXPECT_EQ(std::set<std::uint32_t>(owners.begin(), owners.end()), expected) << c.path;
  }
}

// --- script entries ---------------------------------------------------------------------

struct ScriptCase {
  std::string name;
  // Changes the fixture's plain entry; an empty function leaves it alone.
  std::function<void(PluginCatalogEntry&)> adjust;
  bool script;
};

std::ostream& operator<<(std::ostream& os, const ScriptCase& c) { return os << c.name; }

class IsScriptPlugin : public ::testing::TestWithParam<ScriptCase> {};

// The id and module name are the same neutral "x" each time, so the answer depends on the fields
// that the case changes.
TEST_P(IsScriptPlugin, Decides) {
  EXPECT_EQ(cmd::is_script_plugin(entry("x", "x", GetParam().adjust)), GetParam().script);
}

// The words are sought as plain substrings: "Evaluate" counts because it contains "lua". The bare
// letters "script" are not enough, since the plain entry's "A description" holds them and is still
// no script.
INSTANTIATE_TEST_SUITE_P(
    Scan, IsScriptPlugin,
    ::testing::Values(
        ScriptCase{"PlainPlugin", {}, false},
        ScriptCase{"CategoryScriptsInAnyCase", [](auto& e) { e.category = "SCRIPTS"; }, true},
        ScriptCase{"LuaInsideEvaluate", [](auto& e) { e.description = "Evaluate it"; }, true},
        ScriptCase{"PythonInTagline", [](auto& e) { e.tagline = "Written in Python"; }, true},
        ScriptCase{"UnicodeArrowMenuPath",
                   [](auto& e) { e.long_description = "Open Tools \xE2\x86\x92 Scripts."; }, true},
        ScriptCase{"AsciiArrowMenuPath", [](auto& e) { e.long_description = "tools -> scripts"; },
                   true},
        ScriptCase{"FieldsAreJoinedWithASpace",
                   [](auto& e) {
                     // Neither field says it alone; only category and tagline joined with a space
                     // give "obs script".
                     e.category = "obs";
                     e.tagline = "script";
                   },
                   true}),
    [](const auto& p) { return p.param.name; });

// --- the scan -----------------------------------------------------------------------------

class ScanTest : public ::testing::Test {
 protected:
  // Scans with the OBS support folder as the configured location; tests of other locations call
  // the scan function themselves.
  std::vector<models::InstalledPluginRecord> scan(const std::vector<PluginCatalogEntry>& catalog) {
    return cmd::scan_external_installations(h.app(), h.settings(), catalog);
  }
  // Keeps order and duplicates, so tests can check both.
  std::vector<std::string> ids(const std::vector<models::InstalledPluginRecord>& found) {
    std::vector<std::string> out;
    for (const auto& r : found) out.push_back(r.plugin_id);
    return out;
  }
  // GoogleTest builds a new fixture for each test, so no test sees files left by another.
  ObsHome h;
};

// Also fixes every field of a found record: it is unmanaged, marked as installed externally, and
// has neither package, download path nor backup.
TEST_F(ScanTest, APluginFolderIsRecognisedByItsModuleNameInAnyCase) {
  h.touch(h.plugins() / "Move-Transition.plugin" / "Contents" / "MacOS" / "Move-Transition");
  h.touch(h.plugins() / "Move-Transition.plugin" / "Contents" / "Info.plist");
  h.touch(h.plugins() / "unrelated.plugin" / "Contents" / "MacOS" / "unrelated");

  const auto found = scan({entry("move-transition", "move-transition")});
  ASSERT_EQ(found.size(), 1u);
  const auto& c = found[0];
  EXPECT_EQ(c.plugin_id, "move-transition");
  // The Info.plist holds just "x", which is no property list, so the version comes from the
  // catalog entry.
  EXPECT_EQ(c.installed_version, "1.2.3");
  EXPECT_EQ(c.installed_at, kNow);
  EXPECT_FALSE(c.managed);
  EXPECT_EQ(c.install_location, h.plugins().string());
  // The plist was created second but is listed first: the files are sorted by path. They keep
  // their case on disk although matching ignores it.
  EXPECT_EQ(c.installed_files,
            (std::vector<std::string>{"Move-Transition.plugin/Contents/Info.plist",
                                      "Move-Transition.plugin/Contents/MacOS/Move-Transition"}));
  EXPECT_EQ(c.status, models::InstalledPluginStatus::Installed);
  EXPECT_EQ(c.source_type, models::InstalledPluginSourceType::Archive);
  EXPECT_EQ(c.install_kind, models::InstallKind::Full);
  EXPECT_EQ(c.package_id, std::nullopt);
  EXPECT_EQ(c.download_path, std::nullopt);
  EXPECT_EQ(c.install_method, models::InstallMethod::External);
  EXPECT_EQ(c.backup, std::nullopt);
  EXPECT_EQ(c.verification_status, models::InstallVerificationStatus::Verified);
  EXPECT_EQ(c.last_verified_at, kNow);
}

// The Info.plist of an add-on bundle, XML or binary, with these strings.
std::string bundle_plist(const std::vector<std::pair<const char*, std::string>>& strings, bool binary) {
  // The dictionary always gets CFBundleExecutable, so a call without strings still gives a valid
  // property list that merely lacks a version.
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleExecutable", plist_new_string("plugin"));
  // The dictionary takes ownership of each new node, so freeing the root later releases them all.
  for (const auto& [key, value] : strings) plist_dict_set_item(root, key, plist_new_string(value.c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(root, &data, &length);
  } else {
    plist_to_xml(root, &data, &length);
  }
  // The serialised data is a separate buffer and outlives the tree.
  plist_free(root);
  // The length is passed because the binary format can contain zero bytes, at which a C string
  // would end.
  std::string out(data, length);
  // Each writer's buffer goes back through its matching free function.
  if (binary) {
    plist_to_bin_free(data);
  } else {
    plist_to_xml_free(data);
  }
  return out;
}

struct BundleVersionCase {
  const char* name;
  std::string info_plist;  // empty: no Info.plist in the bundle
  // The version expected in the record; "1.2.3" is the catalog entry's and means that the bundle
  // gave none.
  std::string expected;
};

class BundleVersion : public ::testing::TestWithParam<BundleVersionCase> {};

TEST_P(BundleVersion, TheInstalledVersionIsTheBundlesOwnElseTheCatalogs) {
  const auto& c = GetParam();
  // This suite does not derive from ScanTest, so it makes its own home.
  ObsHome h;
  const fs::path bundle = h.plugins() / "obs-shaderfilter.plugin";
  kestrova::testing::write_file(bundle / "Contents" / "MacOS" / "obs-shaderfilter", "bin");
  // The binary above is always there, so the bundle is found even without a plist and only the
  // version differs.
  if (!c.info_plist.empty()) kestrova::testing::write_file(bundle / "Contents" / "Info.plist", c.info_plist);

  const auto found =
      cmd::scan_external_installations(h.app(), h.settings(), {entry("obs-shaderfilter", "obs-shaderfilter")});

  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].installed_version, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, BundleVersion,
    ::testing::Values(
        BundleVersionCase{"XmlShortVersion",
                          bundle_plist({{"CFBundleShortVersionString", "3.1.0"}, {"CFBundleVersion", "31"}}, false),
                          "3.1.0"},
        BundleVersionCase{"BinaryShortVersion", bundle_plist({{"CFBundleShortVersionString", "1.36.0"}}, true),
                          "1.36.0"},
        BundleVersionCase{"OnlyBundleVersion", bundle_plist({{"CFBundleVersion", "0.7.4.0"}}, true), "0.7.4.0"},
        BundleVersionCase{"BlankShortVersion",
                          bundle_plist({{"CFBundleShortVersionString", " "}, {"CFBundleVersion", "1.9.0"}}, false),
                          "1.9.0"},
        BundleVersionCase{"NeitherString", bundle_plist({}, false), "1.2.3"},
        BundleVersionCase{"NotAPropertyList", "x", "1.2.3"},
        BundleVersionCase{"NoInfoPlist", "", "1.2.3"}),
    [](const auto& p) { return std::string(p.param.name); });

// The module names are forum slugs that match nothing on disk, so each hit must come from the
// repository. "someone/obs-thing" also gives "thing", and the ".git" ending of a source URL is
// dropped before "obs-other-tool" gives "other-tool".
TEST_F(ScanTest, TheRepositoryNameWithAndWithoutObsIsATermToo) {
  h.touch(h.plugins() / "thing.plugin" / "Contents" / "MacOS" / "thing");
  h.touch(h.plugins() / "Other-Tool.plugin" / "Contents" / "MacOS" / "Other-Tool");
  h.touch(h.plugins() / "something.plugin" / "Contents" / "MacOS" / "something");
  const auto found = scan({
      entry("by-repo", "forum-page-slug", [](auto& e) { e.github_repo = "someone/obs-thing"; }),
      entry("by-source", "another-slug",
            [](auto& e) { e.source_url = "https://github.com/someone/obs-other-tool.git"; }),
      entry("elsewhere", "third-slug", [](auto& e) { e.source_url = "https://gitlab.com/someone/some"; }),
  });
  ASSERT_EQ(ids(found), (std::vector<std::string>{"by-repo", "by-source"}));
  // "something.plugin" is not listed, because "thing" is only the end of a longer token there.
  EXPECT_EQ(found[0].installed_files, (std::vector<std::string>{"thing.plugin/Contents/MacOS/thing"}));
  EXPECT_EQ(found[1].installed_files, (std::vector<std::string>{"Other-Tool.plugin/Contents/MacOS/Other-Tool"}));
}

TEST_F(ScanTest, BundlesOfTheBuiltInCatalogAreFoundByTheirProjectsNames) {
  // Uses the real catalog, so renaming an entry or changing its repository can break this test.
  const auto catalog = kestrova::catalog::load_plugin_catalog();
  for (const char* bundle : {"obs-backgroundremoval", "distroav", "vertical-canvas", "obs-shaderfilter",
                             "source-record", "move-transition"}) {
    h.touch(h.plugins() / (std::string(bundle) + ".plugin") / "Contents" / "MacOS" / bundle);
  }
  // Gathered as a set and checked only for the ids below, because other catalog entries may match
  // the same bundles.
  std::set<std::string> found;
  for (const auto& record : scan(catalog)) found.insert(record.plugin_id);
  // In the order of the bundles above. Some ids differ widely from the folder name, as
  // "aitum-vertical" does from "vertical-canvas", so a match on the id would not be enough.
  for (const char* id : {"background-removal-virtual-green-screen-low-light-enhance",
                         "distroav-network-audio-video-in-obs-studio-using-ndi-technology", "aitum-vertical",
                         "obs-shaderfilter-1736", "source-record", "move-transition"}) {
    EXPECT_TRUE(found.count(id)) << id;
  }
}

// Both entries are scanned together: "scrab" must not claim "scrabble-scoreboard", while
// "move-transition" still matches behind the "obs-" prefix.
TEST_F(ScanTest, ABundleWhoseNameOnlyBeginsWithATermIsNotClaimed) {
  h.touch(h.plugins() / "scrabble-scoreboard.plugin" / "Contents" / "MacOS" /
          "scrabble-scoreboard");
  h.touch(h.plugins() / "obs-move-transition.plugin" / "Contents" / "MacOS" /
          "obs-move-transition");
  const auto found = scan({entry("scrab", "scrab"), entry("move-transition", "move-transition")});
  ASSERT_EQ(ids(found), (std::vector<std::string>{"move-transition"}));
  EXPECT_EQ(
      found[0].installed_files,
      (std::vector<std::string>{"obs-move-transition.plugin/Contents/MacOS/obs-move-transition"}));
}

// Id and files stay the same while the module name changes and changes back. Anything kept between
// scans and looked up by id alone would give a stale answer in the second call or the third.
TEST_F(ScanTest, AChangedCatalogIsMatchedAsItIsNow) {
  h.touch(h.plugins() / "alpha-plugin" / "a.so");
  EXPECT_EQ(ids(scan({entry("p", "alpha-plugin")})), (std::vector<std::string>{"p"}));
  EXPECT_TRUE(scan({entry("p", "bravo-plugin")}).empty());
  EXPECT_EQ(ids(scan({entry("p", "alpha-plugin")})), (std::vector<std::string>{"p"}));
}

TEST_F(ScanTest, StrategyHintsAreTermsToo) {
  h.touch(h.plugins() / "ass-lib.so");
  const auto found = scan({entry("switcher", "xyz", [](auto& e) {
    // The strategy is optional and must be given a value before its hints can be set.
    e.install_strategy = models::PluginInstallStrategy{};
    e.install_strategy->binary_name_hints = {"ASS Lib"};
  })});
  ASSERT_EQ(ids(found), (std::vector<std::string>{"switcher"}));
  // "ASS Lib" becomes "ass-lib", which matches the file; the module name "xyz" is too short to be
  // a term.
  EXPECT_EQ(found[0].installed_files, (std::vector<std::string>{"ass-lib.so"}));
}

// The .txt file has a matching name but is left out for its extension, and ".PY" shows that the
// extension's case does not matter.
TEST_F(ScanTest, ScriptEntriesMatchOnlyLuaAndPythonUnderEitherRootOnce) {
  h.touch(h.plugins() / "clock-widget.lua");
  h.touch(h.plugins() / "clock-widget.txt");
  h.touch(h.scripts() / "clock-widget.lua");
  h.touch(h.scripts() / "Clock-Widget-Extra.PY");
  const auto found =
      scan({entry("clock", "clock-widget", [](auto& e) { e.category = "Scripts"; })});
  ASSERT_EQ(found.size(), 1u);
  const auto& c = found[0];
  // "clock-widget.lua" lies under both roots but is listed once. The capital "C" sorts first, as
  // the order goes by bytes.
  EXPECT_EQ(c.installed_files,
            (std::vector<std::string>{"Clock-Widget-Extra.PY", "clock-widget.lua"}));
  // Location and download path both follow the first listed file, which exists only in the scripts
  // folder.
  EXPECT_EQ(c.install_location, h.scripts().string());
  // A script found on disk still has to be added inside OBS, so it is not reported as Installed.
  EXPECT_EQ(c.status, models::InstalledPluginStatus::ManualStep);
  EXPECT_EQ(c.source_type, models::InstalledPluginSourceType::Script);
  EXPECT_EQ(c.download_path, (h.scripts() / "Clock-Widget-Extra.PY").string());
}

TEST_F(ScanTest, TheSamePathUnderBothRootsListsTheInstallTarget) {
  h.touch(h.plugins() / "clock-widget.lua");
  h.touch(h.scripts() / "clock-widget.lua");
  const auto found =
      scan({entry("clock", "clock-widget", [](auto& e) { e.category = "scripts"; })});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].installed_files, (std::vector<std::string>{"clock-widget.lua"}));
  // With the same relative path under both roots, the copy in the plugin folder supplies location
  // and download path.
  EXPECT_EQ(found[0].install_location, h.plugins().string());
  EXPECT_EQ(found[0].download_path, (h.plugins() / "clock-widget.lua").string());
}

// "zz" is too short to be a term, so the hit must come from the name: "My Timer" gives "my-timer",
// which matches the folder. The word "Lua" in the description makes the entry a script.
TEST_F(ScanTest, AScriptIsAlsoFoundByItsName) {
  h.touch(h.scripts() / "my-timer" / "run.lua");
  const auto found = scan({entry("t", "zz", [](auto& e) {
    e.name = "My Timer";
    e.description = "A Lua script";
  })});
  ASSERT_EQ(ids(found), (std::vector<std::string>{"t"}));
}

TEST_F(ScanTest, APluginNeverMatchesTheManagedScriptFolder) {
  h.touch(h.scripts() / "move-transition.lua");
  // The plugin folder exists but is empty, so the empty result cannot be put down to a missing
  // folder.
  fs::create_directories(h.plugins());
  EXPECT_TRUE(scan({entry("move-transition", "move-transition")}).empty());
}

struct EligibilityCase {
  std::string name;
  std::function<void(PluginCatalogEntry&)> adjust;
  // Whether the entry may be looked for at all; the files on disk are the same in each case.
  bool candidate;
};

std::ostream& operator<<(std::ostream& os, const EligibilityCase& c) { return os << c.name; }

// Takes only the parameter interface, because ScanTest already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class Eligibility : public ScanTest, public ::testing::WithParamInterface<EligibilityCase> {};

TEST_P(Eligibility, Decides) {
  // A bundle and a .lua file are both present, so plugin and script entries alike have something
  // to match, and an empty result means that the entry itself was passed over.
  h.touch(h.plugins() / "streamfx.plugin" / "Contents" / "MacOS" / "StreamFX");
  h.touch(h.plugins() / "streamfx.lua");
  const auto found = scan({entry("streamfx", "StreamFX", GetParam().adjust)});
  EXPECT_EQ(found.size(), GetParam().candidate ? 1u : 0u);
}

using models::ResourceInstallType;
using models::SupportedPlatform;

// An empty platform list puts no limit on an entry. The resource type is compared exactly: "tool"
// is accepted, "Plugin" with a capital is not.
INSTANTIATE_TEST_SUITE_P(
    Scan, Eligibility,
    ::testing::Values(
        EligibilityCase{"Plain", {}, true},
        EligibilityCase{"NoPlatformsListed", [](auto& e) { e.supported_platforms.clear(); }, true},
        EligibilityCase{"WindowsOnly",
                        [](auto& e) { e.supported_platforms = {SupportedPlatform::Windows}; },
                        false},
        EligibilityCase{"WindowsOnlyScript",
                        [](auto& e) {
                          // Being a script does not lift the platform rule.
                          e.supported_platforms = {SupportedPlatform::Windows};
                          e.category = "scripts";
                        },
                        false},
        EligibilityCase{"ResourceTypeTool", [](auto& e) { e.resource_type = "tool"; }, true},
        EligibilityCase{"ResourceTypeCapitalised", [](auto& e) { e.resource_type = "Plugin"; },
                        false},
        EligibilityCase{"ResourceTypeTheme", [](auto& e) { e.resource_type = "theme"; }, false},
        EligibilityCase{
            "NativePlugin",
            [](auto& e) { e.resource_install_type = ResourceInstallType::NativePlugin; }, true},
        EligibilityCase{"DockBundle",
                        [](auto& e) { e.resource_install_type = ResourceInstallType::DockBundle; },
                        false},
        EligibilityCase{"DockBundleScript",
                        [](auto& e) {
                          // The same install type rules out a plugin but not a script.
                          e.resource_install_type = ResourceInstallType::DockBundle;
                          e.category = "Scripts";
                        },
                        true},
        EligibilityCase{"ThemeBundle",
                        [](auto& e) { e.resource_install_type = ResourceInstallType::ThemeBundle; },
                        false},
        EligibilityCase{"OnlyShortTerms",
                        [](auto& e) {
                          // "fx" and "mfx" are both under four bytes, so no term is left. The id
                          // "streamfx" would fit the files, which shows that the id is not
                          // searched for.
                          e.module_name = "fx";
                          e.install_strategy = models::PluginInstallStrategy{};
                          e.install_strategy->module_name_aliases = {"mfx"};
                        },
                        false}),
    [](const auto& p) { return p.param.name; });

TEST_F(ScanTest, CandidatesFollowTheCatalogAndTwoEntriesOfOneIdBothCount) {
  h.touch(h.plugins() / "alpha-plugin" / "a.so");
  h.touch(h.plugins() / "bravo-plugin" / "b.so");
  const auto found = scan({entry("bravo", "bravo-plugin"), entry("alpha", "alpha-plugin"),
                           entry("bravo", "bravo-plugin")});
  // The order is the catalog's, not that of the folders, where "alpha-plugin" sorts first. A
  // repeated entry gives a second record and is not merged with the first.
  EXPECT_EQ(ids(found), (std::vector<std::string>{"bravo", "alpha", "bravo"}));
}

TEST_F(ScanTest, NothingIsFoundWithoutAUsableObsLocation) {
  h.touch(h.plugins() / "move-transition.plugin" / "m");
  const std::vector<PluginCatalogEntry> catalog{entry("move-transition", "move-transition")};

  models::AppSettings unset;
  EXPECT_TRUE(cmd::scan_external_installations(h.app(), unset, catalog).empty());

  models::AppSettings invalid;
  // The folder is never created, and nothing about its path marks it as an OBS location.
  invalid.obs_path = (h.home() / "Documents").string();
  EXPECT_TRUE(cmd::scan_external_installations(h.app(), invalid, catalog).empty());

  // The same files and catalog do match with valid settings, so the empty results above come from
  // the location alone.
  ASSERT_EQ(scan(catalog).size(), 1u);
}

TEST_F(ScanTest, AnAppBundleLocationScansTheUserFolders) {
  h.make_bundle("30.2.0");
  h.touch(h.plugins() / "move-transition.plugin" / "m");
  models::AppSettings s;
  // The setting names the application, while plugins are still sought in the user's support
  // folder.
  s.obs_path = h.bundle().string();
  const auto found =
      cmd::scan_external_installations(h.app(), s, {entry("move-transition", "move-transition")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].install_location, h.plugins().string());
}

TEST_F(ScanTest, LinksUnderARootAreNeitherFollowedNorListed) {
  // Lies outside the OBS folders, so its contents can be reached only through the links.
  kestrova::testing::TempDir elsewhere;
  h.touch(elsewhere.path() / "move-transition.plugin" / "m");
  // No file is written below the plugin folder here, so it has to be made before links can be
  // placed in it.
  fs::create_directories(h.plugins());
  // If followed, this link would lead to "linked/move-transition.plugin/m", which matches the
  // term.
  fs::create_directory_symlink(elsewhere.path(), h.plugins() / "linked");
  // The link's own name matches, so listing links as files would produce a record.
  fs::create_symlink(elsewhere.path() / "move-transition.plugin" / "m",
                     h.plugins() / "move-transition.so");
  EXPECT_TRUE(scan({entry("move-transition", "move-transition")}).empty());
}

}  // namespace
