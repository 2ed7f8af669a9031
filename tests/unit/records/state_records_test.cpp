/*
 * Pins the exact JSON of the application's state, request and reply records. Records that are read
 * as well as written go through through<T>(), which parses a text and writes it back compact, so
 * one string comparison covers accepted input, filled-in defaults, key order and number format.
 * Records that are only written are built in code by a WriteCase closure and compared in the same
 * way. The shared constants and helper functions hold the expected texts, so a change to a
 * record's keys, defaults or order has to be made there too. The closing tests cover the pretty
 * and sorted forms, invalid UTF-8 and the words of enumerations.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "models/state.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace kestrova::models {
namespace {

// Reads the text as a T and writes it back compact.
template <class T>
std::string through(std::string_view text) {
  // Nothing here catches a failed read, so the exception reaches GoogleTest and fails the case.
  return json::to_compact(json::read_json<T>(text));
}

// The j delimiter is needed because the language value contains )" which would end a plain raw
// string. The text lists all 15 settings in written order, each with the value it takes when the
// input lacks its key.
const std::string kDefaultSettings =
    R"j({"obsPath":null,"setupCompleted":false,"launchOnStartup":true,"minimizeToTray":false,)j"
    R"j("language":"English (US)","autoDetectObsVersion":true,"installScope":"user",)j"
    R"j("theme":"dark","accentColor":"purple","autoUpdatePlugins":true,"betaUpdates":false,)j"
    R"j("desktopNotifications":true,"releaseNotifications":true,"developerNews":false,)j"
    R"j("developerMode":false})j";

// Gives the default text with one fragment changed. The fragment must occur in the defaults:
// otherwise find returns npos and replace throws std::out_of_range.
std::string settings_with(const std::string& from, const std::string& to) {
  std::string s = kDefaultSettings;
  // Only the first occurrence is replaced, so callers pass the key along with its value.
  // "theme":"dark" to "theme":"light" changes that one setting, and the two texts may differ in
  // length.
  s.replace(s.find(from), from.size(), to);
  return s;
}

// A tracked record with only its required keys, as written back.
std::string minimal_record(const std::string& id) {
  // Holds 15 keys against the 8 of minimal_record_input(): managed is filled in as true and the
  // other six as null. The id is pasted in without escaping, so it must not contain quotes or
  // backslashes.
  return R"j({"pluginId":")j" + id +
         R"j(","installedVersion":"1.0","installedAt":"t","managed":true,)j"
         R"j("installLocation":"/p","installedFiles":[],"status":"installed",)j"
         R"j("sourceType":"archive","installKind":"full","packageId":null,"downloadPath":null,)j"
         R"j("installMethod":null,"backup":null,"verificationStatus":null,"lastVerifiedAt":null})j";
}

// The input that belongs to minimal_record(): with the same id, reading this text and writing it
// back must give that one.
std::string minimal_record_input(const std::string& id) {
  return R"j({"pluginId":")j" + id +
         R"j(","installedVersion":"1.0","installedAt":"t","installLocation":"/p",)j"
         R"j("installedFiles":[],"status":"installed","sourceType":"archive","installKind":"full"})j";
}

// run hides the record type behind a plain function signature, so cases for different records can
// share one fixture and one test body.
struct RoundTrip {
  const char* name;
  std::function<std::string(std::string_view)> run;
  std::string input;
  std::string expected;
};

// Keeps the long JSON texts out of the parameter description that GoogleTest prints.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class RecordRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Compares text, not parsed values, so a moved key or a different number format fails even when
// the meaning is the same.
TEST_P(RecordRoundTrip, ReadsAndWritesBack) {
  EXPECT_EQ(GetParam().run(GetParam().input), GetParam().expected);
}

// Supplies the suffix of the test name. Names must be unique within one instantiation, but may
// recur under another prefix such as Settings or State.
std::string param_name(const ::testing::TestParamInfo<RoundTrip>& info) {
  return info.param.name;
}

// An array fills the fields by position: ["/o",true] sets obsPath and setupCompleted and leaves
// the other 13 at their defaults. An unknown key may appear twice, with any value, without being
// refused as a duplicate. In EveryKeySet developerMode comes first in the input and last in the
// output, and the empty theme stays empty instead of turning into "dark".
INSTANTIATE_TEST_SUITE_P(
    Settings, RecordRoundTrip,
    ::testing::Values(
        RoundTrip{"EmptyObjectIsDefaults", through<AppSettings>, "{}", kDefaultSettings},
        RoundTrip{"OnlyObsPath", through<AppSettings>, R"j({"obsPath":"/Applications/OBS.app"})j",
                  settings_with(R"j("obsPath":null)j", R"j("obsPath":"/Applications/OBS.app")j")},
        RoundTrip{"ObsPathNull", through<AppSettings>, R"j({"obsPath":null})j", kDefaultSettings},
        RoundTrip{"EveryKeySet", through<AppSettings>,
                  R"j({"developerMode":true,"obsPath":"/o","setupCompleted":true,)j"
                  R"j("launchOnStartup":false,"minimizeToTray":true,"language":"Deutsch",)j"
                  R"j("autoDetectObsVersion":false,"installScope":"system","theme":"",)j"
                  R"j("accentColor":"blue","autoUpdatePlugins":false,"betaUpdates":true,)j"
                  R"j("desktopNotifications":false,"releaseNotifications":false,)j"
                  R"j("developerNews":true})j",
                  R"j({"obsPath":"/o","setupCompleted":true,"launchOnStartup":false,)j"
                  R"j("minimizeToTray":true,"language":"Deutsch","autoDetectObsVersion":false,)j"
                  R"j("installScope":"system","theme":"","accentColor":"blue",)j"
                  R"j("autoUpdatePlugins":false,"betaUpdates":true,"desktopNotifications":false,)j"
                  R"j("releaseNotifications":false,"developerNews":true,"developerMode":true})j"},
        RoundTrip{"UnknownKeysDropped", through<AppSettings>,
                  R"j({"fontSize":{"a":[1,{"b":null}]},"theme":"light","fontSize":2})j",
                  settings_with(R"j("theme":"dark")j", R"j("theme":"light")j")},
        RoundTrip{"PositionalStopsEarly", through<AppSettings>, R"j(["/o",true])j",
                  settings_with(R"j("obsPath":null,"setupCompleted":false)j",
                                R"j("obsPath":"/o","setupCompleted":true)j")},
        RoundTrip{"EscapedKeyMatches", through<AppSettings>, R"j({"th\u0065me":"x"})j",
                  settings_with(R"j("theme":"dark")j", R"j("theme":"x")j")}),
    param_name);

// Plugin ids are sorted by byte value, so "B" (0x42) comes before "a" (0x61) and "b" (0x62). The
// id "a-plugin" occurs twice, first with record x and then with record a, and the later one is
// kept: map keys may repeat. The positional state [{}] supplies only the settings, as an empty
// object, and the plugins and history become empty.
INSTANTIATE_TEST_SUITE_P(
    State, RecordRoundTrip,
    ::testing::Values(
        RoundTrip{"OnlySettings", through<PersistedState>, R"j({"settings":{}})j",
                  R"j({"settings":)j" + kDefaultSettings +
                      R"j(,"installedPlugins":{},"installHistory":[]})j"},
        RoundTrip{"PluginsInByteOrderLaterIdWins", through<PersistedState>,
                  R"j({"settings":{},"installedPlugins":{"b-plugin":)j" +
                      minimal_record_input("b") + R"j(,"a-plugin":)j" + minimal_record_input("x") +
                      R"j(,"B-plugin":)j" + minimal_record_input("B") + R"j(,"a-plugin":)j" +
                      minimal_record_input("a") + "}}",
                  R"j({"settings":)j" + kDefaultSettings + R"j(,"installedPlugins":{"B-plugin":)j" +
                      minimal_record("B") + R"j(,"a-plugin":)j" + minimal_record("a") +
                      R"j(,"b-plugin":)j" + minimal_record("b") + R"j(},"installHistory":[]})j"},
        RoundTrip{"PositionalState", through<PersistedState>, R"j([{}])j",
                  R"j({"settings":)j" + kDefaultSettings +
                      R"j(,"installedPlugins":{},"installHistory":[]})j"}),
    param_name);

// Serves as both input and expected output, so its keys must stand in written order. Every
// nullable field has a value and managed is false, unlike the default, so a field that was lost on
// the way would change the text.
const std::string kFullRecord =
    R"j({"pluginId":"p","installedVersion":"2.1","installedAt":"2025-03-01T09:15:42.517+00:00",)j"
    R"j("managed":false,"installLocation":"/plugins","installedFiles":["p.plugin/a","p.plugin/b"],)j"
    R"j("status":"manual-step","sourceType":"external-installer","installKind":"guided",)j"
    R"j("packageId":"mac","downloadPath":"/d/p.pkg","installMethod":"installer",)j"
    R"j("backup":{"backupRoot":"/b","overwrittenFiles":["x"],"createdFiles":["y"]},)j"
    R"j("verificationStatus":"missing-files","lastVerifiedAt":"2025-03-02T00:00:00+00:00"})j";

// An enumeration may also be given as an object with one member, the word, whose value is null.
// {"installed":null} reads as "installed". The eleven positional values run from pluginId to
// downloadPath, with managed in fourth place even though it may be left out of an object. The four
// fields after them become null.
INSTANTIATE_TEST_SUITE_P(
    Tracked, RecordRoundTrip,
    ::testing::Values(
        RoundTrip{"RequiredOnlyReadsManagedAndNulls", through<InstalledPluginRecord>,
                  minimal_record_input("p"), minimal_record("p")},
        RoundTrip{"EveryKey", through<InstalledPluginRecord>, kFullRecord, kFullRecord},
        RoundTrip{"EnumerationAsOneMemberObject", through<InstalledPluginRecord>,
                  R"j({"pluginId":"p","installedVersion":"1.0","installedAt":"t",)j"
                  R"j("installLocation":"/p","installedFiles":[],"status":{"installed":null},)j"
                  R"j("sourceType":{"archive":null},"installKind":"full"})j",
                  minimal_record("p")},
        RoundTrip{"PositionalElevenValues", through<InstalledPluginRecord>,
                  R"j(["p","1.0","t",true,"/p",[],"installed","archive","full",null,null])j",
                  minimal_record("p")},
        RoundTrip{"BackupWithOnlyRoot", through<InstallBackupRecord>, R"j({"backupRoot":"/b"})j",
                  R"j({"backupRoot":"/b","overwrittenFiles":[],"createdFiles":[]})j"},
        RoundTrip{"BackupPositional", through<InstallBackupRecord>, R"j(["/b"])j",
                  R"j({"backupRoot":"/b","overwrittenFiles":[],"createdFiles":[]})j"}),
    param_name);

// The expected text for two inputs: an object without its four nullable keys, and an array that
// spells out all eleven values with null in those places.
const std::string kHistoryRow =
    R"j({"pluginId":"p","pluginName":"P","version":null,"action":"adopt","managed":false,)j"
    R"j("installLocation":null,"message":"Adopted","timestamp":"t","fileCount":0,)j"
    R"j("backupRoot":null,"verificationStatus":null})j";

// 18446744073709551615 is 2^64 - 1. It doesn't fit a signed 64-bit integer and a double can't hold
// it exactly, so getting the same digits back shows that the count stays an unsigned integer all
// the way.
INSTANTIATE_TEST_SUITE_P(
    History, RecordRoundTrip,
    ::testing::Values(
        RoundTrip{"OptionalsAbsent", through<InstallHistoryEntry>,
                  R"j({"pluginId":"p","pluginName":"P","action":"adopt","managed":false,)j"
                  R"j("message":"Adopted","timestamp":"t","fileCount":0})j",
                  kHistoryRow},
        RoundTrip{"LargestFileCount", through<InstallHistoryEntry>,
                  R"j({"pluginId":"p","pluginName":"P","version":"1","action":"uninstall",)j"
                  R"j("managed":true,"installLocation":"/l","message":"m","timestamp":"t",)j"
                  R"j("fileCount":18446744073709551615,"backupRoot":"/b",)j"
                  R"j("verificationStatus":"verified"})j",
                  R"j({"pluginId":"p","pluginName":"P","version":"1","action":"uninstall",)j"
                  R"j("managed":true,"installLocation":"/l","message":"m","timestamp":"t",)j"
                  R"j("fileCount":18446744073709551615,"backupRoot":"/b",)j"
                  R"j("verificationStatus":"verified"})j"},
        RoundTrip{"PositionalAllEleven", through<InstallHistoryEntry>,
                  R"j(["p","P",null,"adopt",false,null,"Adopted","t",0,null,null])j", kHistoryRow}),
    param_name);

// overwrite is null when the request doesn't say, which keeps "not given" apart from an explicit
// false.
const std::string kRequest =
    R"j({"pluginId":"p","packageId":null,"overwrite":null,"githubAssetName":null,)j"
    R"j("githubAssetUrl":null})j";

// The unknown key "extra" is dropped without an error. The positional case gives all five values
// in key order.
INSTANTIATE_TEST_SUITE_P(
    Request, RecordRoundTrip,
    ::testing::Values(
        RoundTrip{"OnlyPluginId", through<InstallRequest>, R"j({"pluginId":"p","extra":1})j",
                  kRequest},
        RoundTrip{"PositionalFive", through<InstallRequest>,
                  R"j(["p","mac",true,"a.zip","https://h/a.zip"])j",
                  R"j({"pluginId":"p","packageId":"mac","overwrite":true,"githubAssetName":"a.zip",)j"
                  R"j("githubAssetUrl":"https://h/a.zip"})j"}),
    param_name);

// Records that are only written: every key present, none as null, [] for
// empty lists.
struct WriteCase {
  const char* name;
  // Builds the record and writes it in one go, so each case can use its own type without a
  // template.
  std::function<std::string()> write;
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class RecordWrite : public ::testing::TestWithParam<WriteCase> {};

// The expected text names every key, so a key that is left out when its value is empty fails here
// just like one in the wrong place.
TEST_P(RecordWrite, WritesEveryKeyInOrder) { EXPECT_EQ(GetParam().write(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Replies, RecordWrite,
    ::testing::Values(
        WriteCase{"InstallResponseWithFlagsOnly",
                  [] {
                    // Only three members are set. The rest of the text therefore pins the record's
                    // own initial values: false for the other flags and null for the absent
                    // values.
                    InstallResponse r;
                    r.success = true;
                    r.message = "Done";
                    r.requires_restart = true;
                    return json::to_compact(r);
                  },
                  R"j({"success":true,"code":null,"message":"Done","installedPlugin":null,)j"
                  R"j("manualInstallerPath":null,"downloadPath":null,"installerStarted":false,)j"
                  R"j("canOpenInstallerManually":false,"requiresRestart":true,"conflicts":null,)j"
                  R"j("reviewPlan":null,"selectedAssetName":null,"selectedAssetReason":null,)j"
                  R"j("githubReleaseUrl":null})j"},
        WriteCase{"InstallResponseWithReviewPlan",
                  [] {
                    InstallResponse r;
                    r.code = "REVIEW_REQUIRED";
                    // A list that is present but empty is written as [], while the case above
                    // leaves conflicts unset and gets null. Readers of the reply can tell the two
                    // apart.
                    r.conflicts = std::vector<std::string>{};
                    // Aggregate initialization follows the declaration order of the members. In
                    // the last argument the outer braces are the list and the inner ones its
                    // single item.
                    r.review_plan = InstallReviewPlan{InstallReviewDetectedKind::StandaloneTool,
                                                      "s", "n", {{"a/b", "/x/b", "why"}}};
                    return json::to_compact(r);
                  },
                  R"j({"success":false,"code":"REVIEW_REQUIRED","message":"","installedPlugin":null,)j"
                  R"j("manualInstallerPath":null,"downloadPath":null,"installerStarted":false,)j"
                  R"j("canOpenInstallerManually":false,"requiresRestart":false,"conflicts":[],)j"
                  R"j("reviewPlan":{"detectedKind":"standalone-tool","summary":"s","nextAction":"n",)j"
                  R"j("items":[{"sourcePath":"a/b","proposedDestination":"/x/b","reason":"why"}]},)j"
                  R"j("selectedAssetName":null,"selectedAssetReason":null,"githubReleaseUrl":null})j"},
        WriteCase{"ProgressEvent",
                  [] {
                    // The empty braces leave detail without a value, which is written as null. The
                    // arguments depend on member order, so swapping two members of the same type
                    // would compile and only show in the text.
                    return json::to_compact(
                        InstallProgressEvent{"p", "completed", 100, "Installed", {}, true});
                  },
                  R"j({"pluginId":"p","stage":"completed","progress":100,"message":"Installed",)j"
                  R"j("detail":null,"terminal":true})j"},
        WriteCase{"ReleaseWithoutAcceptedAsset",
                  [] {
                    // The four empty braces stand for two absent values, written as null, and two
                    // empty lists. One of the lists then receives the rejected asset, while
                    // alternativeAssets stays [].
                    GitHubReleaseInfo r{"o/r", "v1", "v1", "https://h/r", {}, {}, {}, {}};
                    r.rejected_assets.push_back({"src.tar.gz", "source archive"});
                    return json::to_compact(r);
                  },
                  R"j({"repo":"o/r","releaseName":"v1","tagName":"v1","releaseUrl":"https://h/r",)j"
                  R"j("publishedAt":null,"selectedAsset":null,"alternativeAssets":[],)j"
                  R"j("rejectedAssets":[{"name":"src.tar.gz","reason":"source archive"}]})j"},
        WriteCase{"AssetWithNegativeScore",
                  [] {
                    // The score is signed and keeps its minus sign. The file type's word is
                    // "tar.xz", with a dot, where other enumeration words here use hyphens.
                    return json::to_compact(GitHubReleaseAssetOption{
                        "a.tar.xz", "https://h/a", "GitHub release archive",
                        PluginPackageFileType::TarXz, PluginPackageInstallType::Archive, -40, "r"});
                  },
                  R"j({"name":"a.tar.xz","downloadUrl":"https://h/a","label":"GitHub release archive",)j"
                  R"j("fileType":"tar.xz","installType":"archive","score":-40,"reason":"r"})j"},
        WriteCase{"DetectionState",
                  [] {
                    ObsDetectionState d;
                    d.platform = "macos";
                    d.message = "Not found";
                    // The other two flags, isValid and isSupported, are left alone and must come
                    // out false.
                    d.requires_manual_selection = true;
                    d.checked_paths = {"/Applications/OBS.app"};
                    return json::to_compact(d);
                  },
                  R"j({"platform":"macos","storedPath":null,"detectedPath":null,"obsVersion":null,)j"
                  R"j("installTargetPath":null,"installTargetLabel":null,"validationKind":null,)j"
                  R"j("isValid":false,"isSupported":false,"requiresManualSelection":true,)j"
                  R"j("message":"Not found","checkedPaths":["/Applications/OBS.app"]})j"},
        WriteCase{"BootstrapWithCatalogEntries",
                  [] {
                    BootstrapPayload b;
                    // Creates two default entries. Their ids are then made different so that each
                    // has its own text to search for below.
                    b.plugins.resize(2);
                    b.plugins[0].id = "x";
                    b.plugins[1].id = "y";
                    b.current_platform = "macos";
                    b.current_version = "0.1.0";
                    b.obs_detection.platform = "macos";
                    std::string s = json::to_compact(b);
                    // Only the frame: the entries' own form is tested with the catalog.
                    for (const auto& e : b.plugins) {
                      // In compact form an entry has the same text alone as inside the payload,
                      // because there is no indentation that depends on depth. That lets find
                      // locate it and put {x} or {y} in its place. If the texts differed, find
                      // would return npos and replace would throw.
                      std::string written = json::to_compact(e);
                      s.replace(s.find(written), written.size(), "{" + e.id + "}");
                    }
                    // Drops all that comes before the plugin list, so this case checks nothing of
                    // that part. The comma and the opening quote in the search text keep it from
                    // matching "installedPlugins".
                    return s.substr(s.find(",\"plugins\""));
                  },
                  R"j(,"plugins":[{x},{y}],"installedPlugins":[],)j"
                  R"j("installHistory":[],"currentPlatform":"macos","currentVersion":"0.1.0",)j"
                  R"j("supportConfigured":true})j"},
        WriteCase{"ActionAndUninstall",
                  [] {
                    // Three texts are joined so that one case shows the values present, the same
                    // record with path and count as null, and the uninstall reply.
                    return json::to_compact(DesktopActionResponse{"Cleared", "/c", 3}) +
                           json::to_compact(DesktopActionResponse{"Reset", {}, {}}) +
                           json::to_compact(UninstallPluginResponse{true, "Removed", 4, 1});
                  },
                  R"j({"message":"Cleared","path":"/c","count":3})j"
                  R"j({"message":"Reset","path":null,"count":null})j"
                  R"j({"success":true,"message":"Removed","removedFiles":4,"removedDirectories":1})j"},
        WriteCase{"UpdateSnapshot",
                  [] {
                    AppUpdateSnapshot s;
                    s.status = "available";
                    s.current_version = "0.1.0";
                    s.update_channel = "stable";
                    // The ull suffix makes the literal unsigned, as the value is too large for a
                    // signed 64-bit type. It must be written digit for digit, not in
                    // floating-point form.
                    s.selected_asset_size = 18446744073709551615ull;
                    return json::to_compact(s);
                  },
                  R"j({"status":"available","message":"","currentVersion":"0.1.0",)j"
                  R"j("latestVersion":null,"minimumSupportedVersion":null,"releaseNotes":null,)j"
                  R"j("publishedAt":null,"updateChannel":"stable","releaseTag":null,)j"
                  R"j("releaseUrl":null,"selectedAssetName":null,"selectedAssetReason":null,)j"
                  R"j("selectedAssetUrl":null,"selectedAssetSize":18446744073709551615,)j"
                  R"j("manualFallbackName":null,"manualFallbackReason":null,)j"
                  R"j("manualFallbackUrl":null,"manualFallbackSize":null})j"},
        WriteCase{"UpdateProgress",
                  [] {
                    // The percentage is passed in, not computed by the record. The cases are an
                    // unknown total, 5 of 20 bytes as 25.0, and a total of zero with NaN. A whole
                    // percentage keeps its ".0", and NaN is written as null because JSON has no
                    // such number.
                    return json::to_compact(AppUpdateProgressEvent{"downloading", 10, {}, {}, "m"}) +
                           json::to_compact(AppUpdateProgressEvent{"downloading", 5, 20, 25.0, "m"}) +
                           json::to_compact(AppUpdateProgressEvent{
                               "downloading", 5, 0, std::numeric_limits<double>::quiet_NaN(), "m"});
                  },
                  R"j({"stage":"downloading","downloadedBytes":10,"totalBytes":null,)j"
                  R"j("progressPercent":null,"message":"m"})j"
                  R"j({"stage":"downloading","downloadedBytes":5,"totalBytes":20,)j"
                  R"j("progressPercent":25.0,"message":"m"})j"
                  R"j({"stage":"downloading","downloadedBytes":5,"totalBytes":0,)j"
                  R"j("progressPercent":null,"message":"m"})j"}),
    [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

TEST(StateFile, PrettyFormHasTwoSpaceIndent) {
  PersistedState s;
  InstalledPluginRecord r;
  r.plugin_id = "p";
  r.installed_files = {"a"};
  s.installed_plugins["p"] = r;
  std::string text = json::to_pretty(s);
  // These checks look for fragments, so new settings don't disturb them as long as obsPath stays
  // first. Each level adds two spaces.
  EXPECT_NE(text.find("{\n  \"settings\": {\n    \"obsPath\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"installedPlugins\": {\n    \"p\": {\n      \"pluginId\": \"p\","),
            std::string::npos);
  // The file name sits four levels deep, under the root, installedPlugins, the plugin id and
  // installedFiles, which gives 4 * 2 = 8 spaces. The closing bracket goes back to 6.
  EXPECT_NE(text.find("\"installedFiles\": [\n        \"a\"\n      ],"), std::string::npos);
  // An empty list stays on one line in pretty form, and no comma follows the last key.
  EXPECT_NE(text.find("\n  \"installHistory\": []\n}"), std::string::npos);
  // The indented text must read back as an equal state, so whitespace carries no meaning for the
  // reader.
  EXPECT_EQ(json::read_json<PersistedState>(text), s);
}

TEST(StateFile, DiagnosticsFormSortsKeysAtEveryDepth) {
  InstalledPluginRecord r;
  r.plugin_id = "p";
  // The nested record shows that sorting reaches inner objects: createdFiles comes before
  // overwrittenFiles, the reverse of the order in which the writer puts them.
  r.backup = InstallBackupRecord{"/b", {"o"}, {"c"}};
  // Sorting applies to the tree made by to_value(), so this form has the same keys and values as
  // the compact one and differs only in key order. Null values are kept.
  std::string text = json::dump_sorted(json::to_value(r));
  EXPECT_EQ(text,
            R"j({"backup":{"backupRoot":"/b","createdFiles":["c"],"overwrittenFiles":["o"]},)j"
            R"j("downloadPath":null,"installKind":"full","installLocation":"","installMethod":null,)j"
            R"j("installedAt":"","installedFiles":[],"installedVersion":"","lastVerifiedAt":null,)j"
            R"j("managed":true,"packageId":null,"pluginId":"p","sourceType":"archive",)j"
            R"j("status":"installed","verificationStatus":null})j");
}

TEST(StateFile, TextThatIsNotUtf8IsWrittenWithReplacement) {
  // The byte 0xFF can't occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the
  // write goes on, where a strict dump by nlohmann-json would throw.
  InstallReviewItem item{"a\xff", "b", "c"};
  EXPECT_EQ(json::to_compact(item),
            "{\"sourcePath\":\"a\xEF\xBF\xBD\",\"proposedDestination\":\"b\",\"reason\":\"c\"}");
}

TEST(Enumerations, WordsAndDisplayNames) {
  // An enumeration value has two texts: the hyphenated word used in JSON, and the display name,
  // which is spelled like the enumerator.
  EXPECT_EQ(json::enum_word(InstalledPluginSourceType::StandaloneTool), "standalone-tool");
  EXPECT_EQ(display_name(InstalledPluginSourceType::ExternalInstaller), "ExternalInstaller");
  InstallHistoryAction a{};
  // The lookup reports success through its return value and puts the result in the second
  // argument. It is case-sensitive, so "repair" is found and "Repair" is not.
  EXPECT_TRUE(json::enum_from_word("repair", a));
  EXPECT_EQ(a, InstallHistoryAction::Repair);
  EXPECT_FALSE(json::enum_from_word("Repair", a));
}

}  // namespace
}  // namespace kestrova::models
