/*
 * Pins down the JSON form of a catalog entry in both directions: which texts are accepted, what is
 * written back, and the exact message and position when reading fails. Most cases take the
 * smallest valid entry from entry_text(), put a few members in front, and compare the result with
 * kFullEntry, with an edited kMinimalWritten, or with an error whose place is marked by '|'. The
 * rest check typed field values, the words of each enumeration, the reuse of written catalog text,
 * and the form in which a record is an array of values without keys.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "catalog_test_util.h"
#include "models/plugin.h"
#include "utils/errors.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace kestrova::models {
namespace {

using catalog_test::entry_text;
using catalog_test::marked;

// Reads an entry and writes it back compactly. Text that cannot be read leaves as the reader's
// AppError.
std::string through_entry(std::string_view text) {
  return json::to_compact(json::read_json<PluginCatalogEntry>(text));
}

// Every key set, written in declared order: reading and writing it gives the
// same text back.
const std::string kFullEntry =
    R"j({"id":"example-transition","moduleName":"example-transition","name":"Example",)j"
    R"j("tagline":"Tag","description":"Desc","longDescription":"See https://example.org/a",)j"
    R"j("author":"Someone","version":"v1.2.3","supportedPlatforms":["windows","macos","linux"],)j"
    R"j("supportedOBSVersions":"OBS 30.0.0+","minOBSVersion":"30.0.0","maxOBSVersion":"32.x",)j"
    R"j("category":"Plugins","homepageUrl":"https://h.example/p","sourceUrl":"https://s.example",)j"
    R"j("officialObsUrl":"https://o.example","githubUrl":"https://g.example",)j"
    R"j("releaseUrl":"https://r.example","githubRepo":"owner/repo",)j"
    R"j("githubReleaseUrl":"https://github.com/owner/repo/releases","githubReleaseTag":"v1.2.3",)j"
    R"j("updatedAt":"2026-01-02T03:04:05Z","resourceInstallType":"dock_bundle",)j"
    R"j("installType":"archive","packageType":"tar.gz","fileType":"zip",)j"
    R"j("resourceType":"dock_extension","verifiedSource":"release notes","downloadCountRaw":0,)j"
    R"j("githubStars":18446744073709551615,"searchTags":["dock","panel"],)j"
    R"j("preferredAssetPatterns":["macos","universal"],"fallbackInstallType":"external",)j"
    R"j("iconKey":"automation","iconUrl":"https://i.example/1.jpg",)j"
    R"j("screenshots":["/screenshots/example-1.svg"],"installNotes":["One.","Two."],)j"
    R"j("verified":true,"featured":true,"guideOnly":true,"downloadButtonPresent":true,)j"
    R"j("manualInstallUrl":"https://h.example/p/download",)j"
    R"j("managedExtractPath":"managed-tools/example-transition",)j"
    R"j("primaryEntryFiles":[{"role":"control_panel","label":"Panel","relativePath":"ui/panel.html"}],)j"
    R"j("installInstructions":["Unpack it."],"obsFollowupSteps":["Restart OBS."],)j"
    R"j("setupActions":[{"kind":"add_custom_dock","label":"Add Custom Dock",)j"
    R"j("description":"Add a dock.","entryRole":"control_panel"}],"statusNote":"Beta",)j"
    R"j("lastUpdated":"2026-01-02","downloadCount":"1.2K+","accentFrom":"#7c3aed",)j"
    R"j("accentTo":"#db2777","installStrategy":{"kind":"hybrid","moduleNameAliases":["ex"],)j"
    R"j("binaryNameHints":["ex-bin"],"resourceDirHints":["ex-data"]},)j"
    R"j("packages":[{"id":"example-macos-archive","os":"macos","label":"macOS archive",)j"
    R"j("fileType":"tar.xz","installType":"archive","downloadUrl":"https://d.example/a.tar.xz",)j"
    R"j("recommended":true,"notes":["Universal."]}]})j";

// The required keys only, as written back: every other key present, the
// optional ones null, the defaulted lists empty and the flag false.
const std::string kMinimalWritten =
    R"j({"id":"example-one","moduleName":"example-one","name":"Example One","tagline":"Tag",)j"
    R"j("description":"Desc","longDescription":"Long","author":"Someone","version":"1.0.0",)j"
    R"j("supportedPlatforms":[],"supportedOBSVersions":"See official resource page",)j"
    R"j("minOBSVersion":"0.0.0","maxOBSVersion":null,"category":"Plugins",)j"
    R"j("homepageUrl":"https://example.org/one","sourceUrl":null,"officialObsUrl":null,)j"
    R"j("githubUrl":null,"releaseUrl":null,"githubRepo":null,"githubReleaseUrl":null,)j"
    R"j("githubReleaseTag":null,"updatedAt":null,"resourceInstallType":null,"installType":null,)j"
    R"j("packageType":null,"fileType":null,"resourceType":null,"verifiedSource":null,)j"
    R"j("downloadCountRaw":null,"githubStars":null,"searchTags":[],"preferredAssetPatterns":[],)j"
    R"j("fallbackInstallType":null,"iconKey":"motion","iconUrl":null,"screenshots":[],)j"
    R"j("installNotes":[],"verified":false,"featured":false,"guideOnly":false,)j"
    R"j("downloadButtonPresent":false,"manualInstallUrl":null,"managedExtractPath":null,)j"
    R"j("primaryEntryFiles":[],"installInstructions":[],"obsFollowupSteps":[],"setupActions":[],)j"
    R"j("statusNote":null,"lastUpdated":"2026-01-02","downloadCount":"12","accentFrom":"#000000",)j"
    R"j("accentTo":"#ffffff","installStrategy":null,"packages":[]})j";

// kMinimalWritten with written members replaced, each pair in turn.
std::string minimal_with(std::initializer_list<std::pair<std::string, std::string>> changes) {
  // The changes are applied one after another to the same copy, so a later one sees the text left
  // by those before it. Each replaces only the first match, so its search text must be long enough
  // to hit the intended member first.
  std::string s = kMinimalWritten;
  for (const auto& [from, to] : changes) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // replace() throws when given npos as its position, so a search text that is not found is
    // reported above and then passed over.
    if (at != std::string::npos) s.replace(at, from.size(), to);
  }
  return s;
}

// The input has its keys in declared order and leaves none out, so equal text proves order, names
// and values together. It includes the edges of the counts: githubStars is the largest 64-bit
// value, and downloadCountRaw is 0, which must not turn into null.
TEST(CatalogEntry, FullEntryRoundTripsToTheSameText) {
  EXPECT_EQ(through_entry(kFullEntry), kFullEntry);
}

TEST(CatalogEntry, ACatalogIsWrittenAnewWheneverItChanges) {
  // The text of the last catalog written is written again while the catalog
  // equals it: each catalog in turn must still come out as its own text.
  const auto full = json::read_json<PluginCatalogEntry>(kFullEntry);
  auto renamed = full;
  renamed.name = "Renamed";
  const std::string renamed_text = [] {
    std::string s = kFullEntry;
    // 16 is the length of the replaced text: 6 for the quoted key, 1 for the colon and 9 for the
    // quoted value. The opening quote keeps the search from matching inside "moduleName".
    s.replace(s.find(R"("name":"Example")"), 16, R"("name":"Renamed")");
    return s;
  }();
  struct Case {
    std::vector<PluginCatalogEntry> catalog;
    std::string text;
  };
  // Turn two repeats turn one, where kept text may be used again. Turn three has the same number
  // of entries but one different name, so comparing sizes alone would give stale text. Then the
  // catalog grows, becomes empty, and returns to its first state, which must not bring back the
  // text of an earlier turn.
  const std::vector<Case> turns = {
      {{full}, "[" + kFullEntry + "]"},
      {{full}, "[" + kFullEntry + "]"},
      {{renamed}, "[" + renamed_text + "]"},
      {{full, renamed}, "[" + kFullEntry + "," + renamed_text + "]"},
      {{}, "[]"},
      {{full}, "[" + kFullEntry + "]"},
  };
  // The turns have to run in this order within one test, since each one depends on what the turn
  // before left behind.
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json::to_compact(turns[i].catalog), turns[i].text);
  }
  // Pretty text is written at its depth each time.
  EXPECT_NE(json::to_pretty(std::vector<PluginCatalogEntry>{full}).find("\n  {\n    \"id\""), std::string::npos);
}

// A round trip alone would miss a mistake made alike in reading and writing, such as two words
// swapped in both directions. Here the typed values are compared directly.
TEST(CatalogEntry, FieldsHoldWhatWasRead) {
  auto e = json::read_json<PluginCatalogEntry>(kFullEntry);
  EXPECT_EQ(e.supported_platforms, (std::vector<SupportedPlatform>{SupportedPlatform::Windows,
                                                                   SupportedPlatform::Macos,
                                                                   SupportedPlatform::Linux}));
  EXPECT_EQ(e.resource_install_type, ResourceInstallType::DockBundle);
  EXPECT_EQ(e.package_type, ResourcePackageType::TarGz);
  EXPECT_EQ(e.fallback_install_type, PluginPackageInstallType::External);
  EXPECT_EQ(e.github_stars, 18446744073709551615ull);
  // An absent count would not compare equal to 0, so this also shows that zero is kept as a value.
  EXPECT_EQ(e.download_count_raw, 0u);
  // Stops the test here if the strategy is absent, because the next line dereferences it.
  ASSERT_TRUE(e.install_strategy);
  EXPECT_EQ(e.install_strategy->kind, PluginInstallStrategyKind::Hybrid);
  ASSERT_EQ(e.packages.size(), 1u);
  EXPECT_EQ(e.packages[0].os, SupportedPlatform::Macos);
  EXPECT_EQ(e.packages[0].file_type, PluginPackageFileType::TarXz);
  EXPECT_EQ(e.setup_actions[0].entry_role, "control_panel");
}

TEST(CatalogEntry, PositionalFormReadsLikeTheObjectForm) {
  auto object = json::read_json<PluginCatalogEntry>(kFullEntry);
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  // The written object lists its values in declared order, which is the order the positional form
  // expects. Only the keys are dropped.
  for (const auto& value : json::to_value(object)) values.push_back(value);
  // The number of fields in an entry. A new field changes it, along with the 54 in the length
  // messages below and the positions in their table.
  ASSERT_EQ(values.size(), 54u);
  EXPECT_EQ(json::read_json<PluginCatalogEntry>(values.dump()), object);
}

// Each enumeration's words, in the order of its values.
template <class E>
std::vector<std::string> words_of(std::size_t count) {
  std::vector<std::string> out;
  // Casting the index works only while the enumeration's values run from 0 without gaps. The count
  // is given by the caller, so a value added at the end stays unchecked until that count is
  // raised.
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::string(json::enum_word(static_cast<E>(i))));
    // Every word reads back as its own value.
    EXPECT_EQ(json::read_json<E>('"' + out.back() + '"'), static_cast<E>(i)) << out.back();
  }
  return out;
}

TEST(CatalogEnumerations, WriteTheirExactWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(words_of<SupportedPlatform>(3), (V{"windows", "macos", "linux"}));
  EXPECT_EQ(words_of<ResourceInstallType>(8),
            (V{"native_plugin", "script_file", "external_installer", "zip_extract",
               "browser_source_bundle", "dock_bundle", "theme_bundle", "manual_guide"}));
  EXPECT_EQ(words_of<ResourcePackageType>(14),
            (V{"zip", "tar.gz", "tar.xz", "exe", "msi", "pkg", "dmg", "deb", "rpm", "appimage",
               "url", "py", "lua", "unknown"}));
  // The same words as the first eleven above; "py", "lua" and "unknown" are not accepted for a
  // package. A rejection case below relies on this with "lua".
  EXPECT_EQ(words_of<PluginPackageFileType>(11),
            (V{"zip", "tar.gz", "tar.xz", "exe", "msi", "pkg", "dmg", "deb", "rpm", "appimage",
               "url"}));
  EXPECT_EQ(words_of<PluginPackageInstallType>(3), (V{"archive", "external", "guide"}));
  EXPECT_EQ(words_of<PluginInstallStrategyKind>(3),
            (V{"obs-plugin", "standalone-tool", "hybrid"}));
}

// These words are accepted for reading only. The list written above does not contain them, so an
// entry that used one is saved with the current word: "guide_only" comes back as "manual_guide".
TEST(CatalogEnumerations, OlderInstallTypeWordsReadAsTheirCurrentValues) {
  EXPECT_EQ(json::read_json<ResourceInstallType>(R"("obs_script")"), ResourceInstallType::ScriptFile);
  EXPECT_EQ(json::read_json<ResourceInstallType>(R"("custom_dock_bundle")"),
            ResourceInstallType::DockBundle);
  EXPECT_EQ(json::read_json<ResourceInstallType>(R"("guide_only")"),
            ResourceInstallType::ManualGuide);
}

// One text to read and the exact text that must be written for it.
struct RoundTrip {
  const char* name;
  std::string input;
  std::string expected;
};

// googletest finds this by the argument's type and uses it to show the parameter. No name
// generator is given, so the tests are only numbered, and this name is what identifies a failing
// case.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class CatalogEntryRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CatalogEntryRoundTrip, ReadsAndWritesBack) {
  EXPECT_EQ(through_entry(GetParam().input), GetParam().expected);
}

// Unknown keys are skipped even when repeated, and "ID" is unknown because letter case counts. The
// alternative spellings such as "supportedObsVersions" are read but written under the primary key.
// An enumeration value may be an object with one null member, so {"macos":null} equals "macos". An
// empty string is a value and does not become null. Records inside an entry may be arrays whose
// defaulted tail is left off: a package with 6 of its 8 values gets "recommended" false and empty
// "notes", and a strategy of [null] equals {}.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogEntryRoundTrip,
    ::testing::Values(
        RoundTrip{"RequiredKeysOnly", entry_text(""), kMinimalWritten},
        RoundTrip{"KeysInAnyOrder",
                  R"j({"packages":[],"accentTo":"#ffffff","accentFrom":"#000000",)j"
                  R"j("downloadCount":"12","lastUpdated":"2026-01-02","guideOnly":false,)j"
                  R"j("featured":false,"verified":false,"installNotes":[],"screenshots":[],)j"
                  R"j("iconKey":"motion","homepageUrl":"https://example.org/one",)j"
                  R"j("category":"Plugins","minOBSVersion":"0.0.0",)j"
                  R"j("supportedOBSVersions":"See official resource page",)j"
                  R"j("supportedPlatforms":[],"version":"1.0.0","author":"Someone",)j"
                  R"j("longDescription":"Long","description":"Desc","tagline":"Tag",)j"
                  R"j("name":"Example One","moduleName":"example-one","id":"example-one"})j",
                  kMinimalWritten},
        RoundTrip{"ReadOnlyKeysAreWrittenWithThePrimaryKeys",
                  entry_text(R"j("supportedObsVersions":"OBS 31.0.0+","minObsVersion":"31.0.0",)j"
                             R"j("maxObsVersion":"32.x")j",
                             {"supportedOBSVersions", "minOBSVersion"}),
                  minimal_with({{R"j("See official resource page","minOBSVersion":"0.0.0",)j"
                                 R"j("maxOBSVersion":null)j",
                                 R"j("OBS 31.0.0+","minOBSVersion":"31.0.0","maxOBSVersion":"32.x")j"}})},
        RoundTrip{"OlderInstallTypeWordsAreWrittenInTheirCurrentForm",
                  entry_text(R"j("resourceInstallType":"guide_only")j"),
                  minimal_with({{R"j("resourceInstallType":null)j",
                                 R"j("resourceInstallType":"manual_guide")j"}})},
        RoundTrip{"EnumerationAsObjectWithNull",
                  entry_text(R"j("supportedPlatforms":[{"macos":null},"linux"],)j"
                             R"j("fallbackInstallType":{"guide":null})j",
                             {"supportedPlatforms"}),
                  minimal_with({{R"j("supportedPlatforms":[])j",
                                 R"j("supportedPlatforms":["macos","linux"])j"},
                                {R"j("fallbackInstallType":null)j",
                                 R"j("fallbackInstallType":"guide")j"}})},
        RoundTrip{"NullOptionalsReadAsAbsent",
                  entry_text(R"j("installStrategy":null,"githubReleaseTag":null,)j"
                             R"j("resourceInstallType":null,"githubStars":null)j"),
                  kMinimalWritten},
        RoundTrip{"UnknownKeysAreSkippedWhereverTheyAre",
                  entry_text(R"j("extra":{"deep":[1,{"x":null}]},"extra":[true],"ID":"other",)j"
                             R"j("setupActions":[{"kind":"k","label":"l","description":"d",)j"
                             R"j("checksum":"abc"}])j"),
                  minimal_with({{R"j("setupActions":[])j",
                                 R"j("setupActions":[{"kind":"k","label":"l","description":"d",)j"
                                 R"j("entryRole":null}])j"}})},
        RoundTrip{"EmptyStringsStayEmptyStrings",
                  entry_text(R"j("id":"","sourceUrl":"")j", {"id"}),
                  minimal_with({{R"j("id":"example-one")j", R"j("id":"")j"},
                                {R"j("sourceUrl":null)j", R"j("sourceUrl":"")j"}})},
        RoundTrip{"PackageDefaultsAndExtraKeys",
                  entry_text(R"j("packages":[{"id":"p","os":"windows","label":"L",)j"
                             R"j("fileType":"url","installType":"guide","downloadUrl":"https://d",)j"
                             R"j("sha256":"ff"}],"packageType":"lua")j",
                             {"packages"}),
                  minimal_with({{R"j("packageType":null)j", R"j("packageType":"lua")j"},
                                {R"j("packages":[])j",
                                 R"j("packages":[{"id":"p","os":"windows","label":"L",)j"
                                 R"j("fileType":"url","installType":"guide",)j"
                                 R"j("downloadUrl":"https://d","recommended":false,"notes":[]}])j"}})},
        RoundTrip{"EmptyInstallStrategy",
                  entry_text(R"j("installStrategy":{})j"),
                  minimal_with({{R"j("installStrategy":null)j",
                                 R"j("installStrategy":{"kind":null,"moduleNameAliases":[],)j"
                                 R"j("binaryNameHints":[],"resourceDirHints":[]})j"}})},
        RoundTrip{"PartsInTheirPositionalForm",
                  entry_text(R"j("primaryEntryFiles":[["script","Script","main.lua"]],)j"
                             R"j("installStrategy":[null],)j"
                             R"j("setupActions":[["attach_script","Attach","Do it."]],)j"
                             R"j("packages":[["p","linux","L","deb","external","https://d"]])j",
                             {"packages"}),
                  minimal_with({{R"j("primaryEntryFiles":[])j",
                                 R"j("primaryEntryFiles":[{"role":"script","label":"Script",)j"
                                 R"j("relativePath":"main.lua"}])j"},
                                {R"j("setupActions":[])j",
                                 R"j("setupActions":[{"kind":"attach_script","label":"Attach",)j"
                                 R"j("description":"Do it.","entryRole":null}])j"},
                                {R"j("installStrategy":null,"packages":[])j",
                                 R"j("installStrategy":{"kind":null,"moduleNameAliases":[],)j"
                                 R"j("binaryNameHints":[],"resourceDirHints":[]},)j"
                                 R"j("packages":[{"id":"p","os":"linux","label":"L",)j"
                                 R"j("fileType":"deb","installType":"external",)j"
                                 R"j("downloadUrl":"https://d","recommended":false,"notes":[]}])j"}})}));

// --- rejections ------------------------------------------------------------------

struct Rejection {
  const char* name;
  std::string input;  // one '|' marks the character where the fault is reported
  // The message alone; the test appends the line and column worked out from the mark.
  std::string message;
};

void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

// The entry with `first` in front; `|` at the end marks the entry's closing brace.
std::string entry_marked_at_end(std::string_view first, const std::vector<std::string>& drop = {}) {
  // That a key is missing is known only when the object ends, so the reader reports it at the
  // closing brace. The mark goes just before the last character for that reason.
  std::string s = entry_text(first, drop);
  return s.insert(s.size() - 1, "|");
}

class CatalogEntryRejection : public ::testing::TestWithParam<Rejection> {};

TEST_P(CatalogEntryRejection, FailsWithTheReadersMessage) {
  auto input = marked(GetParam().input);
  // A case without a mark yields an empty position; stopping here names that mistake instead of
  // showing a puzzling difference between messages.
  ASSERT_FALSE(input.position.empty()) << "no fault mark";
  try {
    json::read_json<PluginCatalogEntry>(input.text);
    // Reached only if reading succeeded. It records a failure and returns from the test, so the
    // handler below is not involved.
    FAIL() << "read without error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
    EXPECT_EQ(e.inner_text(), GetParam().message + input.position);
  }
}

// Of several missing keys the first in declared order is named: with "packages" and "id" both
// gone, it is "id". A repeated key is an error even if both values are null, so presence is
// tracked apart from the value; a primary key and its alternative spelling count as the same key,
// reported under the primary name at the second occurrence. Having a default covers absence, not
// null. Counts must be written as plain integers, so 1e3 fails although its value is whole. The
// message for an unknown install type lists 11 words, the 8 current ones and 3 older ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogEntryRejection,
    ::testing::Values(
        Rejection{"FirstMissingRequiredKeyInDeclaredOrder",
                  entry_marked_at_end("", {"packages", "id"}), "missing field `id`"},
        Rejection{"KeyInOtherLetterCaseIsNotTheKey",
                  entry_marked_at_end(R"j("SupportedPlatforms":[])j", {"supportedPlatforms"}),
                  "missing field `supportedPlatforms`"},
        Rejection{"ReadOnlyKeyAfterItsPrimary",
                  entry_text(R"j("maxOBSVersion":null,|"maxObsVersion":"32.x")j"),
                  "duplicate field `maxOBSVersion`"},
        Rejection{"PrimaryKeyAfterItsReadOnlyKey",
                  entry_text(R"j("maxObsVersion":"32.x",|"maxOBSVersion":"33.x")j"),
                  "duplicate field `maxOBSVersion`"},
        Rejection{"OptionalKeyTwiceEvenWhenNull",
                  entry_text(R"j("githubRepo":null,|"githubRepo":null)j"),
                  "duplicate field `githubRepo`"},
        Rejection{"RequiredListNull", entry_text(R"j("packages":|null)j", {"packages"}),
                  "invalid type: null, expected a sequence"},
        Rejection{"DefaultedListNull", entry_text(R"j("searchTags":|null)j"),
                  "invalid type: null, expected a sequence"},
        Rejection{"DefaultedFlagNull", entry_text(R"j("downloadButtonPresent":|null)j"),
                  "invalid type: null, expected a boolean"},
        Rejection{"NegativeCount", entry_text(R"j("githubStars":|-1)j"),
                  "invalid value: integer `-1`, expected u64"},
        Rejection{"FractionalCount", entry_text(R"j("githubStars":|1.5)j"),
                  "invalid type: floating point `1.5`, expected u64"},
        Rejection{"CountWithExponent", entry_text(R"j("downloadCountRaw":|1e3)j"),
                  "invalid type: floating point `1e3`, expected u64"},
        Rejection{"PlatformInOtherLetterCase",
                  entry_text(R"j("supportedPlatforms":[|"Windows"])j", {"supportedPlatforms"}),
                  "unknown variant `Windows`, expected one of `windows`, `macos`, `linux`"},
        Rejection{"UnknownInstallTypeListsEveryAcceptedWord",
                  entry_text(R"j("resourceInstallType":|"plugin_bundle")j"),
                  "unknown variant `plugin_bundle`, expected one of `native_plugin`, `obs_script`, "
                  "`script_file`, `external_installer`, `zip_extract`, `browser_source_bundle`, "
                  "`custom_dock_bundle`, `dock_bundle`, `theme_bundle`, `guide_only`, "
                  "`manual_guide`"},
        Rejection{"PackageFileTypeIsNotAResourcePackageType",
                  entry_text(R"j("packages":[{"id":"p","os":"macos","label":"L","fileType":|"lua",)j"
                             R"j("installType":"archive","downloadUrl":"https://d"}])j",
                             {"packages"}),
                  "unknown variant `lua`, expected one of `zip`, `tar.gz`, `tar.xz`, `exe`, `msi`, "
                  "`pkg`, `dmg`, `deb`, `rpm`, `appimage`, `url`"},
        Rejection{"RequiredEnumerationNull",
                  entry_text(R"j("packages":[{"id":"p","os":|null,"label":"L","fileType":"zip",)j"
                             R"j("installType":"archive","downloadUrl":"https://d"}])j",
                             {"packages"}),
                  "expected value"},
        Rejection{"PackageRecommendedNull",
                  entry_text(R"j("packages":[{"id":"p","os":"macos","label":"L","fileType":"zip",)j"
                             R"j("installType":"archive","downloadUrl":"https://d",)j"
                             R"j("recommended":|null}])j",
                             {"packages"}),
                  "invalid type: null, expected a boolean"},
        Rejection{"PackageWithoutDownloadUrl",
                  entry_text(R"j("packages":[{"id":"p","os":"macos","label":"L","fileType":"zip",)j"
                             R"j("installType":"archive"|}])j",
                             {"packages"}),
                  "missing field `downloadUrl`"},
        Rejection{"PackageNamingItsOsTwice",
                  entry_text(R"j("packages":[{"id":"p","os":"macos",|"os":"linux"}])j",
                             {"packages"}),
                  "duplicate field `os`"},
        Rejection{"SetupActionWithoutDescription",
                  entry_text(R"j("setupActions":[{"kind":"k","label":"l"|}])j"),
                  "missing field `description`"},
        Rejection{"StrategyListNull",
                  entry_text(R"j("installStrategy":{"binaryNameHints":|null})j"),
                  "invalid type: null, expected a sequence"},
        Rejection{"PrimaryEntryFileWithTwoValues",
                  entry_text(R"j("primaryEntryFiles":[["script","Script"|]])j"),
                  "invalid length 2, expected struct PluginPrimaryEntryFile with 3 elements"},
        Rejection{"PackageWithFiveValues",
                  entry_text(R"j("packages":[["p","linux","L","deb","external"|]])j",
                             {"packages"}),
                  "invalid length 5, expected struct PluginPackage with 8 elements"},
        Rejection{"PartThatIsNoRecord",
                  entry_text(R"j("installStrategy":|"obs-plugin")j"),
                  "invalid type: string \"obs-plugin\", expected struct PluginInstallStrategy"},
        Rejection{"EntryThatIsNoRecord", "|true",
                  "invalid type: boolean `true`, expected struct PluginCatalogEntry"}));

// The positional form of a whole entry: every value up to `packages`.
class CatalogEntryPositional : public ::testing::Test {
 protected:
  // The full entry's values, cut to `count` (or with extra values added).
  std::string values(std::size_t count) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    // Starts from the full entry so that the values kept are valid for their fields. A failure is
    // then due to the number of values alone.
    for (const auto& value : json::to_value(json::read_json<PluginCatalogEntry>(kFullEntry))) {
      all.push_back(value);
    }
    while (all.size() > count) all.erase(all.size() - 1);
    while (all.size() < count) all.push_back(nullptr);
    // Written on one line without spaces, so the column of a fault is its offset plus one. A count
    // of 0 gives "[]".
    return all.dump();
  }

  std::string error_of(const std::string& text) {
    try {
      json::read_json<PluginCatalogEntry>(text);
    } catch (const AppError& e) {
      return e.inner_text();
    }
    // Returned when nothing was thrown, so that the comparison in the test fails with a readable
    // text.
    return "read without error";
  }
};

TEST_F(CatalogEntryPositional, FailsAtTheFirstLeftOffValueWithoutDefault) {
  // Values given, and the position of the first left-off field that has no
  // positional default: the defaulted lists and flag, `resourceInstallType`,
  // `packageType`, `managedExtractPath` and `installStrategy` may be left off.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {22, 23}, {24, 25}, {30, 32}, {42, 47}, {52, 53}, {53, 53}};
  // The number in the message is the zero-based position of the failing field, not the number of
  // values given. With 30 values, positions 30 and 31 are the two defaulted lists "searchTags" and
  // "preferredAssetPatterns", so reading fails at 32, "fallbackInstallType". With 42,
  // "managedExtractPath" and the four lists after it are passed over, and "statusNote" at 47
  // fails. That field may be null but may not be left off.
  for (const auto& [given, fails_at] : cases) {
    std::string text = values(given);
    EXPECT_EQ(error_of(text), "invalid length " + std::to_string(fails_at) +
                                  ", expected struct PluginCatalogEntry with 54 elements" +
                                  catalog_test::position_of(text, text.size() - 1))
        << given << " values";
  }
}

TEST_F(CatalogEntryPositional, FailsOnTooManyValues) {
  // One null too many. The text ends in "null]", so going back 5 characters gives the start of the
  // extra value, where the fault is reported, and not the closing bracket.
  std::string text = values(55);
  EXPECT_EQ(error_of(text), "invalid length 55, expected struct PluginCatalogEntry with 54 elements" +
                                catalog_test::position_of(text, text.size() - 5));
}

}  // namespace
}  // namespace kestrova::models
