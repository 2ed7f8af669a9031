/*
 * Tests how a path typed by the user is turned into an OBS install location, and how the version
 * is read from a bundle's Info.plist. Each validation case builds its own home folder, derives the
 * typed path from it, and expects an app bundle, the support folder or an error that quotes the
 * input. The version tests run from whole plist files down to the bare text extraction, and the
 * last ones cover path normalising and the saved install scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/validate_obs/validate_obs.h"
#include "unit/detect_obs/obs_fixture.h"
#include "utils/errors.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = kestrova::commands;
using kestrova::AppError;
using kestrova::testing::write_file;
using obs_fixture::ObsHome;

// Follows the typed path directly, hence the leading space.
constexpr const char* kInvalidSuffix =
    " is not a valid OBS location: expected OBS.app or the obs-studio support folder in "
    "Library/Application Support";
constexpr const char* kBundleMessage =
    "OBS.app was found and macOS plugin installs can target your user plugin folder.";
constexpr const char* kSupportMessage =
    "OBS support files were validated and the user plugin folder is ready.";

// Bundle and SupportRoot succeed and differ in resolved path, kind and message; Invalid expects an
// AppError.
enum class Outcome { Bundle, SupportRoot, Invalid };

struct ValidationCase {
  std::string name;
  // Runs before input, so the files are in place when the path is validated.
  std::function<void(const ObsHome&)> arrange;
  std::function<std::string(const ObsHome&)> input;  // the path as the user typed it
  Outcome outcome;
  // A function rather than a path, because the home folder exists only once the test has made its
  // ObsHome. It is left empty for the other outcomes and must not be called there.
  std::function<fs::path(const ObsHome&)> bundle = {};  // resolved bundle for Outcome::Bundle
  // Unset means that no version may be reported, as for bundles made without a version entry.
  std::optional<std::string> version = {};
};

// Lets the test framework print a case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ValidationCase& c) { return os << c.name; }

void nothing(const ObsHome&) {}
void system_bundle(const ObsHome& h) { obs_fixture::make_bundle(h.system_bundle()); }
fs::path the_system_bundle(const ObsHome& h) { return h.system_bundle(); }

// The names become test names, so they must be unique and made of letters, digits or underscores.
// A bundle is recognised from paths at or below it, existing or not, whereas below the support
// folder only the plugins folder is accepted and "basic" is refused.
const std::vector<ValidationCase> kValidationCases = {
    {"BundleItself", system_bundle, [](auto& h) { return h.system_bundle().string(); },
     Outcome::Bundle, the_system_bundle},
    {"BundleWithTrailingSlash", system_bundle,
     [](auto& h) { return h.system_bundle().string() + "/"; }, Outcome::Bundle, the_system_bundle},
    {"MacOSFolderInsideBundle", system_bundle,
     [](auto& h) { return (h.system_bundle() / "Contents" / "MacOS").string(); }, Outcome::Bundle,
     the_system_bundle},
    {"ExecutableItself", system_bundle,
     [](auto& h) { return (h.system_bundle() / "Contents" / "MacOS" / "OBS").string(); },
     Outcome::Bundle, the_system_bundle},
    {"MissingFileInsideBundle", system_bundle,
     [](auto& h) { return (h.system_bundle() / "Contents" / "Resources" / "gone.txt").string(); },
     Outcome::Bundle, the_system_bundle},
    {"BundleVersionIsRead",
     [](auto& h) {
       obs_fixture::make_bundle(h.system_bundle(),
                                obs_fixture::xml_info_plist(obs_fixture::short_version_entry("30.2.3")));
     },
     [](auto& h) { return h.system_bundle().string(); }, Outcome::Bundle, the_system_bundle,
     "30.2.3"},
    {"ExecutableThatIsAFolder",
     [](auto& h) { fs::create_directories(h.user_bundle() / "Contents" / "MacOS" / "OBS"); },
     [](auto& h) { return h.user_bundle().string(); }, Outcome::Bundle,
     [](auto& h) { return h.user_bundle(); }},
    {"OtherBundleNameWithObsExecutable",
     [](auto& h) { obs_fixture::make_bundle(h.home() / "Tools" / "Studio.app"); },
     [](auto& h) { return (h.home() / "Tools" / "Studio.app" / "Contents").string(); },
     Outcome::Bundle, [](auto& h) { return h.home() / "Tools" / "Studio.app"; }},
    {"LinkToBundle",
     [](auto& h) {
       obs_fixture::make_bundle(h.system_bundle());
       // The link's name has no ".app" in it, so the bundle is found only by resolving the link;
       // the result must be the real bundle path.
       fs::create_directory_symlink(h.system_bundle(), h.home() / "obs-link");
     },
     [](auto& h) { return (h.home() / "obs-link").string(); }, Outcome::Bundle, the_system_bundle},
    {"LinkIntoBundle",
     [](auto& h) {
       obs_fixture::make_bundle(h.system_bundle());
       // The link lands inside the bundle, so after resolving it the search still has to go up to
       // the folder ending in ".app".
       fs::create_directory_symlink(h.system_bundle() / "Contents", h.home() / "contents-link");
     },
     [](auto& h) { return (h.home() / "contents-link").string(); }, Outcome::Bundle,
     the_system_bundle},
    {"AppFolderWithoutExecutable",
     [](auto& h) { fs::create_directories(h.user_bundle() / "Contents" / "MacOS"); },
     [](auto& h) { return (h.user_bundle() / "Contents" / "MacOS").string(); }, Outcome::Invalid},
    {"CapitalisedExtension",
     [](auto& h) { obs_fixture::make_bundle(h.home() / "Applications" / "OBS.APP"); },
     [](auto& h) { return (h.home() / "Applications" / "OBS.APP").string(); }, Outcome::Invalid},
    {"BundleNameThatIsAFile", [](auto& h) { write_file(h.user_bundle(), "not a folder"); },
     [](auto& h) { return h.user_bundle().string(); }, Outcome::Invalid},
    {"ExecutableLinkToNothing",
     [](auto& h) {
       fs::create_directories(h.user_bundle() / "Contents" / "MacOS");
       // The executable exists as a name but leads nowhere, which isn't enough. A plain folder
       // called OBS in the same place does pass, in ExecutableThatIsAFolder.
       fs::create_symlink(h.home() / "gone", h.user_bundle() / "Contents" / "MacOS" / "OBS");
     },
     [](auto& h) { return h.user_bundle().string(); }, Outcome::Invalid},
    {"SupportFolder", [](auto& h) { fs::create_directories(h.support()); },
     [](auto& h) { return h.support().string(); }, Outcome::SupportRoot},
    {"SupportFolderNotCreatedYet", nothing, [](auto& h) { return h.support().string(); },
     Outcome::SupportRoot},
    {"PluginsFolderWithTrailingSlash", [](auto& h) { fs::create_directories(h.plugins()); },
     [](auto& h) { return h.plugins().string() + "/"; }, Outcome::SupportRoot},
    {"MissingPluginsFolderWithTrailingSlash", nothing,
     [](auto& h) { return h.plugins().string() + "/"; }, Outcome::SupportRoot},
    {"MissingSupportFolderWithInnerDot", nothing,
     [](auto& h) {
       // The folder doesn't exist, so there is nothing on disk to resolve and the inner dot has to
       // be ignored when the path is compared.
       return (h.home() / "Library" / "." / "Application Support" / "obs-studio").string();
     },
     Outcome::SupportRoot},
    {"LinkToSupportFolder",
     [](auto& h) {
       fs::create_directories(h.support());
       // Accepted through the link, but the result names the real support folder.
       fs::create_directory_symlink(h.support(), h.home() / "obs-support");
     },
     [](auto& h) { return (h.home() / "obs-support").string(); }, Outcome::SupportRoot},
    {"SupportFolderWithInfoPlist",
     [](auto& h) {
       // A plist inside the support folder supplies a version without turning the folder into a
       // bundle.
       write_file(h.support() / "Contents" / "Info.plist",
                  obs_fixture::xml_info_plist(obs_fixture::short_version_entry("29.1")));
     },
     [](auto& h) { return h.support().string(); }, Outcome::SupportRoot, {}, "29.1"},
    {"FolderInsideSupportFolder", [](auto& h) { fs::create_directories(h.support() / "basic"); },
     [](auto& h) { return (h.support() / "basic").string(); }, Outcome::Invalid},
    {"UnrelatedFolderNamedAsTyped", [](auto& h) { fs::create_directories(h.home() / "Videos"); },
     [](auto& h) { return (h.home() / "Videos").string() + "/./"; }, Outcome::Invalid},
    {"EmptyPath", nothing, [](auto&) { return std::string(); }, Outcome::Invalid},
};

class ValidateObsPath : public ::testing::TestWithParam<ValidationCase> {};

// The error, or each field of the location, is checked against what the case's outcome demands.
TEST_P(ValidateObsPath, ResolvesOrRejects) {
  const auto& c = GetParam();
  ObsHome h;
  c.arrange(h);
  // Kept exactly as typed, since the error must repeat it.
  const std::string input = c.input(h);

  if (c.outcome == Outcome::Invalid) {
    try {
      cmd::validate_obs_path(h.app(), input);
      FAIL() << "validation passed";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Message);
      // The path is quoted unchanged, so "Videos/./" keeps its ending. For empty input the message
      // starts with the suffix's space.
      EXPECT_EQ(e.display(), input + kInvalidSuffix);
    }
    return;
  }

  const auto location = cmd::validate_obs_path(h.app(), input);
  // Bundle or support folder, the target is the user's plugin folder, even in cases where it
  // hasn't been created.
  EXPECT_EQ(location.install_target_path, h.plugins());
  EXPECT_EQ(location.install_target_label, "OBS user plugin folder");
  EXPECT_TRUE(location.is_supported);
  // Compares optionals, so a version that appears where none is expected fails too.
  EXPECT_EQ(location.obs_version, c.version);
  if (c.outcome == Outcome::Bundle) {
    EXPECT_EQ(location.resolved_path, c.bundle(h));
    EXPECT_EQ(location.validation_kind, "macos-app-bundle");
    EXPECT_EQ(location.message, kBundleMessage);
  } else {
    // Typing the plugins folder also resolves to the support folder above it.
    EXPECT_EQ(location.resolved_path, h.support());
    EXPECT_EQ(location.validation_kind, "macos-support-root");
    EXPECT_EQ(location.message, kSupportMessage);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ValidateObsPath, ::testing::ValuesIn(kValidationCases),
                         [](const auto& p) { return p.param.name; });

// Without a home folder there is no plugin folder to offer, so even a real
// bundle fails, and so does a path that would otherwise be merely invalid.
TEST(ValidateObsPathWithoutHome, EveryPathFailsWithTheHomeText) {
  ObsHome h;
  obs_fixture::make_bundle(h.system_bundle());
  fs::create_directories(h.support());
  // Built while the home folder is still set; the last path doesn't exist and would otherwise get
  // the invalid-location text.
  const std::vector<fs::path> inputs = {h.system_bundle(), h.system_bundle() / "Contents",
                                        h.support(), h.home() / "elsewhere"};
  // An empty home path is how the application represents an unknown home folder here.
  h.app().folders.home.clear();
  for (const auto& input : inputs) {
    try {
      cmd::validate_obs_path(h.app(), input);
      // Records the failure and goes on, so the remaining inputs are still tried.
      ADD_FAILURE() << input << " validated";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Message);
      // The home folder's message wins over the invalid-location one, so the path isn't blamed for
      // it.
      EXPECT_EQ(e.display(), "Home directory could not be resolved.") << input;
    }
  }
}

// --- version of the bundle ----------------------------------------------------

struct VersionCase {
  std::string name;
  // An empty string is different: it gives an Info.plist with nothing in it.
  std::optional<std::string> info_plist;  // nothing: no Info.plist at all
  std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const VersionCase& c) { return os << c.name; }

std::string xml_with(std::string_view entries) { return obs_fixture::xml_info_plist(entries); }
// The text goes into the XML as it stands, so a case must write entities itself, as "30.0 &amp;
// beta" does.
std::string xml_short(std::string_view v) { return xml_with(obs_fixture::short_version_entry(v)); }

// Only CFBundleShortVersionString at the top level, holding a non-empty string, counts; a nested
// one, a number or CFBundleVersion gives no version. The text then goes through the same
// shortening as in ExtractVersion, so " 30.2.3 (Apple Silicon)" gives "30.2.3" while " 31 " keeps
// its spaces. XML that breaks off after the version still yields it, and a byte that isn't UTF-8
// becomes U+FFFD.
const std::vector<VersionCase> kVersionCases = {
    {"PlainVersion", xml_short("30.2.3"), "30.2.3"},
    {"VersionWithSpaceAndNote", xml_short(" 30.2.3 (Apple Silicon)"), "30.2.3"},
    {"FiveGroupsGiveFirstFour", xml_short("1.2.3.4.5"), "1.2.3.4"},
    {"BareWordUnchanged", xml_short("nightly"), "nightly"},
    {"SingleGroupUnchanged", xml_short(" 31 "), " 31 "},
    {"OnlySpaceUnchanged", xml_short("  "), "  "},
    {"EmptyString", xml_short(""), std::nullopt},
    {"EscapedText", xml_short("30.0 &amp; beta"), "30.0"},
    {"NonUtf8BytesReplaced", xml_short("caf\xE9"), "caf\xEF\xBF\xBD"},
    {"OnlyBundleVersion",
     xml_with("\t<key>CFBundleVersion</key>\n\t<string>30.1.0</string>\n"), std::nullopt},
    {"ShortVersionNotAString",
     xml_with("\t<key>CFBundleShortVersionString</key>\n\t<integer>30</integer>\n"),
     std::nullopt},
    {"ShortVersionOnlyInNestedDict",
     xml_with("\t<key>Nested</key>\n\t<dict>\n" + obs_fixture::short_version_entry("30.0.0") +
              "\t</dict>\n"),
     std::nullopt},
    {"BinaryPlist", obs_fixture::binary_info_plist("30.2.3"), "30.2.3"},
    {"BinaryPlistBareWord", obs_fixture::binary_info_plist("dev build"), "dev build"},
    {"BrokenXmlStillNamesTheVersion",
     "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>\n  "
     "<string>30.1.2</string><key>",
     "30.1.2"},
    {"NotAPropertyList", "garbage\x01\x02", std::nullopt},
    {"EmptyFile", "", std::nullopt},
    {"NoInfoPlist", std::nullopt, std::nullopt},
};

class DetectObsVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DetectObsVersion, ReadsTheShortVersionString) {
  const auto& c = GetParam();
  kestrova::testing::TempDir dir;
  const fs::path bundle = dir.path() / "OBS.app";
  // An unset plist makes a bundle without the file, so a missing file and an empty one are tested
  // apart.
  obs_fixture::make_bundle(bundle, c.info_plist);
  EXPECT_EQ(cmd::detect_obs_version(bundle), c.expected);
}

INSTANTIATE_TEST_SUITE_P(InfoPlists, DetectObsVersion, ::testing::ValuesIn(kVersionCases),
                         [](const auto& p) { return p.param.name; });

// The path exists but can't be read as a file; this must end as no version, not as an exception.
TEST(DetectObsVersionFile, InfoPlistThatIsAFolderGivesNoVersion) {
  kestrova::testing::TempDir dir;
  fs::create_directories(dir.path() / "OBS.app" / "Contents" / "Info.plist");
  EXPECT_EQ(cmd::detect_obs_version(dir.path() / "OBS.app"), std::nullopt);
}

// A version needs at least two groups joined by dots, so in "build 7 of 30.1" the lone 7 is passed
// over, and a fifth group is cut off. Without a match the text comes back whole, including its
// spaces. The literals are split after the byte escapes because a following digit or letter such
// as "b" would be read as part of the escape.
TEST(ExtractVersion, TakesTwoToFourDigitGroupsElseTheTextAsGiven) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"30.2.3", "30.2.3"},
      {"v31.0.0-beta1", "31.0.0"},
      {"1.2.3.4.5", "1.2.3.4"},
      {"build 7 of 30.1", "30.1"},
      {"\xC2\xA0" "30.0\xE3\x80\x80", "30.0"},
      {"\xE3\x80\x80" "beta\xC2\xA0", "\xE3\x80\x80" "beta\xC2\xA0"},
      {" 31 ", " 31 "},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(cmd::extract_version(text), expected) << text;
}

// --- small pieces ---------------------------------------------------------------

TEST(Normalize, ResolvesLinksAndLeavesMissingPathsAlone) {
  kestrova::testing::TempDir dir;
  fs::create_directories(dir.path() / "real" / "inner");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");

  // The link in the middle is replaced by the folder it leads to.
  EXPECT_EQ(cmd::normalize(dir.path() / "link" / "inner"), dir.path() / "real" / "inner");
  EXPECT_EQ(cmd::normalize(dir.path() / "real" / "." / "inner" / ".."), dir.path() / "real");
  // Joining an empty part adds a trailing separator, which must survive as well.
  const fs::path missing = dir.path() / "link" / "missing" / "";
  // Compares the raw text, because path equality would overlook differences such as a doubled
  // separator. The link stays unresolved too, since the whole path doesn't exist.
  EXPECT_EQ(cmd::normalize(missing).native(), missing.native());
}

TEST(ApplySavedInstallScope, ReturnsTheLocationWhateverTheScope) {
  ObsHome h;
  obs_fixture::make_bundle(h.system_bundle(), xml_short("30.2.3"));
  const auto location = cmd::validate_obs_path(h.app(), h.system_bundle());
  // Includes an empty scope and one outside the usual pair, so an unexpected saved value must not
  // change the location or throw.
  for (const std::string scope : {"user", "system", "", "portable"}) {
    kestrova::models::AppSettings settings;
    settings.install_scope = scope;
    EXPECT_EQ(cmd::apply_saved_install_scope(location, settings), location) << scope;
  }
}

}  // namespace
