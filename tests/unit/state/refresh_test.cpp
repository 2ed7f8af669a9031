/*
 * Checks what bootstrap does to an already tracked plugin record when the files on disk, the
 * catalog entry or the OBS version disagree with what was saved. Each refresh case is a row of
 * data: one function shapes the record before it is stored, bootstrap runs, and another function
 * turns a copy of the stored record into the expected result. The returned payload is compared in
 * every case, and the state file must hold either the new record or its old text. Two smaller
 * groups call the theme version rule and the candidate path rule directly, without a home folder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap_fixture.h"

namespace {

using namespace bootstrap_fixture;
using models::InstalledPluginRecord;
using models::InstalledPluginSourceType;
using models::InstalledPluginStatus;
using models::InstallKind;
using models::InstallVerificationStatus;
using Adjust = std::function<void(InstalledPluginRecord&)>;

// One tracked record "subject" in the plugin folder, refreshed by bootstrap.
struct RefreshCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::optional<std::string> obs_version;  // an OBS.app with this version, else the support folder
  std::function<void(models::PluginCatalogEntry&)> entry;
  // Applied to the record that tracked() builds without files, before it is saved.
  Adjust before;
  std::vector<std::string> on_disk;  // files created below the plugin folder
  Adjust after;                      // applied to the record as it was before
  // True when the refreshed record must reach the state file; false when that file's text must
  // stay exactly the same.
  bool saved;
};

// GoogleTest prints parameters through this operator, so a failure shows the case name and not raw
// bytes.
std::ostream& operator<<(std::ostream& os, const RefreshCase& c) { return os << c.name; }

void no_change(InstalledPluginRecord&) {}
void themes(models::PluginCatalogEntry& e) { e.category = "Themes"; }
void plugins(models::PluginCatalogEntry&) {}

// The list is captured by value because the returned function runs long after the call that built
// it.
Adjust files(std::vector<std::string> list) {
  return [list](InstalledPluginRecord& r) { r.installed_files = list; };
}

// Runs a first and b second, so where both set the same field, b wins.
Adjust then(Adjust a, Adjust b) {
  return [a, b](InstalledPluginRecord& r) {
    a(r);
    b(r);
  };
}

// The change for files newly found gone: both status fields and a fresh check time. Compare
// missing(), which leaves last_verified_at as it was.
void becomes_missing(InstalledPluginRecord& r) {
  r.status = InstalledPluginStatus::MissingFiles;
  r.verification_status = InstallVerificationStatus::MissingFiles;
  r.last_verified_at = kNow;
}

void manual_step(InstalledPluginRecord& r) { r.status = InstalledPluginStatus::ManualStep; }
// Serves as a starting state and, for a manual step whose files are gone, as the expected change
// that keeps the old check time.
void missing(InstalledPluginRecord& r) {
  r.status = InstalledPluginStatus::MissingFiles;
  r.verification_status = InstallVerificationStatus::MissingFiles;
}

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, OfOneRecord) {
  const auto& c = GetParam();
  LibraryHome h;
  h.catalog = {entry("subject", "subject-module", c.entry)};
  std::optional<std::string> obs_path;
  if (c.obs_version) {
    h.make_bundle(*c.obs_version);
    // With a bundle the settings point at OBS.app, which gives bootstrap a version to read.
    // Without one obs_path stays empty and state_with() gets no path.
    obs_path = h.bundle().string();
  }
  for (const auto& f : c.on_disk) h.touch(h.plugins() / f);
  auto record = tracked("subject", h.plugins(), {});
  c.before(record);
  h.save(h.state_with({record}, obs_path));
  // Read after the save and before bootstrap, so that the cases with nothing to write can compare
  // the whole text and notice a change in any part of the state.
  const std::string text_before = h.state_text();

  const auto payload = cmd::bootstrap(h.app(), h.loader());

  // Starts from the record as saved, so a field that `after` does not touch must come back
  // unchanged.
  auto expected = record;
  c.after(expected);
  ASSERT_EQ(payload.installed_plugins.size(), 1u);
  EXPECT_EQ(payload.installed_plugins[0], expected);
  if (c.saved) {
    EXPECT_EQ(h.stored().installed_plugins.at("subject"), expected);
  } else {
    EXPECT_EQ(h.state_text(), text_before);
  }
}

// One lost file is enough: with "a.so" and "b.so" listed and only "a.so" on disk, the whole record
// becomes missing. An absolute path or one with ".." counts as missing even though the file it
// leads to exists. A record already marked missing is not written again, so its check time does
// not move at each start.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, Refresh,
    ::testing::Values(
        RefreshCase{"PresentAndVerifiedIsLeftAlone",
                    {},
                    plugins,
                    files({"a.so"}),
                    {"a.so"},
                    no_change,
                    false},
        RefreshCase{"NoFilesAndNeverVerifiedIsVerifiedNow",
                    {},
                    plugins,
                    [](auto& r) {
                      // With no files listed there is nothing that could be missing, so a record
                      // never checked before becomes Verified at the current time.
                      r.verification_status.reset();
                      r.last_verified_at.reset();
                    },
                    {},
                    [](auto& r) {
                      r.verification_status = InstallVerificationStatus::Verified;
                      r.last_verified_at = kNow;
                    },
                    true},
        RefreshCase{"FilesGoneAreMissing",
                    {},
                    plugins,
                    files({"a.so", "b.so"}),
                    {"a.so"},
                    becomes_missing,
                    true},
        RefreshCase{"AbsoluteFileCountsMissing",
                    {},
                    plugins,
                    [](auto& r) { r.installed_files = {r.install_location + "/a.so"}; },
                    {"a.so"},
                    becomes_missing,
                    true},
        RefreshCase{"ParentComponentCountsMissing",
                    {},
                    plugins,
                    files({"../plugins/a.so"}),
                    {"a.so"},
                    becomes_missing,
                    true},
        RefreshCase{"ScriptFileBesideItsFolderIsPresent",
                    {},
                    plugins,
                    then(files({"clock.lua"}),
                         [](auto& r) {
                           // The location becomes plugins/clock while the file lies at
                           // plugins/clock.lua. The path plugins/clock/clock.lua does not exist,
                           // so only the look beside the folder, which script records get, can
                           // find it.
                           r.install_location += "/clock";
                           r.source_type = InstalledPluginSourceType::Script;
                           missing(r);
                         }),
                    {"clock.lua"},
                    [](auto& r) {
                      // A record marked missing recovers once its files are found: status,
                      // verification and check time are all renewed.
                      r.status = InstalledPluginStatus::Installed;
                      r.verification_status = InstallVerificationStatus::Verified;
                      r.last_verified_at = kNow;
                    },
                    true},
        RefreshCase{"MissingStaysMissingUnwritten",
                    {},
                    plugins,
                    then(files({"a.so"}), missing),
                    {},
                    no_change,
                    false},
        RefreshCase{"ManualStepPresentIsVerifiedAndKeepsItsTime",
                    {},
                    plugins,
                    then(files({"setup.lua"}), then(manual_step,
                                                    [](auto& r) {
                                                      // Finding the file raises the verification to
                                                      // Verified, but the status stays ManualStep and the
                                                      // earlier check time is kept.
                                                      r.verification_status =
                                                          InstallVerificationStatus::Unverified;
                                                    })),
                    {"setup.lua"},
                    [](auto& r) { r.verification_status = InstallVerificationStatus::Verified; },
                    true},
        RefreshCase{"ManualStepWithoutFilesIsUnverified",
                    {},
                    plugins,
                    then(manual_step, [](auto& r) { r.last_verified_at.reset(); }),
                    {},
                    [](auto& r) {
                      // Without files there is no proof that the user finished the step, so the
                      // result is Unverified and not Verified as for an installed plugin. The time
                      // is filled in because it was empty.
                      r.verification_status = InstallVerificationStatus::Unverified;
                      r.last_verified_at = kNow;
                    },
                    true},
        RefreshCase{"ManualStepMissingBecomesMissing",
                    {},
                    plugins,
                    then(files({"setup.lua"}), manual_step),
                    {},
                    missing,
                    true},
        RefreshCase{"LegacyThemeNeedsTheThemePicker",
                    "30.2.0",
                    themes,
                    files({"dark.qss"}),
                    {"dark.qss"},
                    [](auto& r) {
                      // A .qss file directly in the install folder, with no .obt file, is a legacy
                      // theme from OBS 30.2.0 on, and the user has to finish it by hand. The
                      // file's presence does not make it Verified. The cases below take away one
                      // condition each (version, top-level file, no .obt, theme entry) and expect
                      // no change; a legacy theme already marked missing also stays as it is.
                      r.status = InstalledPluginStatus::ManualStep;
                      r.install_kind = InstallKind::Guided;
                      r.verification_status = InstallVerificationStatus::Unverified;
                    },
                    true},
        RefreshCase{"OlderObsKeepsTheTheme",
                    "30.1.2",
                    themes,
                    files({"dark.qss"}),
                    {"dark.qss"},
                    no_change,
                    false},
        RefreshCase{"LegacyThemeMissingStaysUnwritten",
                    "30.2.0",
                    themes,
                    then(files({"dark.qss"}), missing),
                    {},
                    no_change,
                    false},
        RefreshCase{"QssInAFolderIsNoLegacyTheme",
                    "30.2.0",
                    themes,
                    files({"themes/dark.qss"}),
                    {"themes/dark.qss"},
                    no_change,
                    false},
        RefreshCase{"ThemeWithObtIsNoLegacyTheme",
                    "30.2.0",
                    themes,
                    files({"dark.qss", "dark/dark.obt"}),
                    {"dark.qss", "dark/dark.obt"},
                    no_change,
                    false},
        RefreshCase{"CapitalisedResourceTypeIsNoTheme",
                    "30.2.0",
                    [](auto& e) { e.resource_type = "Theme"; },
                    files({"dark.qss"}),
                    {"dark.qss"},
                    no_change,
                    false}),
    [](const auto& p) { return p.param.name; });

// --- the OBS version that wants .obt/.ovt themes ------------------------------------------

struct VersionCase {
  std::optional<std::string> version;
  // Whether this version counts as using theme descriptors.
  bool modern;
};

class ThemeDescriptorVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ThemeDescriptorVersion, Decides) {
  EXPECT_EQ(cmd::obs_version_uses_theme_descriptors(GetParam().version), GetParam().modern)
      << GetParam().version.value_or("(none)");
}

// The limit is 30.2.0 in semantic version order: 30.2.0-beta1 sorts before it and is refused,
// while 30.2.1-rc.1 sorts after it and build metadata does not count. Leading lower-case "v"s and
// outer spaces are dropped, but a capital "V" is not. Text that does not parse gives false: two
// parts, a leading zero, or a number too large for an integer.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, ThemeDescriptorVersion,
    ::testing::Values(VersionCase{std::nullopt, false}, VersionCase{"30.2.0", true},
                      VersionCase{"30.1.2", false}, VersionCase{"31.0.0", true},
                      VersionCase{"v30.2.0", true}, VersionCase{"vv 30.2.1 ", true},
                      VersionCase{"V30.2.0", false}, VersionCase{"30.2.0-beta1", false},
                      VersionCase{"30.2.1-rc.1", true}, VersionCase{"30.2.0+build.5", true},
                      VersionCase{"30.2", false}, VersionCase{"030.2.0", false},
                      VersionCase{"99999999999999999999.0.0", false}));

// --- candidate paths of a tracked file --------------------------------------------------------

TEST(TrackedPathCandidates, ScriptsAlsoLookBesideTheirFolder) {
  // The trailing slash matters: the folder beside must come out as /obs/scripts, not as
  // /obs/scripts/clock again.
  auto script = tracked("s", "/obs/scripts/clock/", {});
  script.source_type = InstalledPluginSourceType::Script;
  // The path inside the folder comes first and the one beside it second. The "." component is
  // kept, as the candidates are joined and not normalised.
  EXPECT_EQ(cmd::tracked_path_candidates(script, "./clock.lua"),
            (std::vector<fs::path>{"/obs/scripts/clock/./clock.lua", "/obs/scripts/./clock.lua"}));
  const auto plugin = tracked("p", "/obs/plugins", {});
  EXPECT_EQ(cmd::tracked_path_candidates(plugin, "a/b.so"),
            (std::vector<fs::path>{"/obs/plugins/a/b.so"}));
  // An absolute path gives no candidate, even one below the install location.
  EXPECT_TRUE(cmd::tracked_path_candidates(plugin, "/obs/plugins/a.so").empty());
  // A ".." component is refused wherever it stands, not only at the start.
  EXPECT_TRUE(cmd::tracked_path_candidates(plugin, "a/../../x").empty());
  // A relative install location would depend on the working directory, so it yields nothing
  // either.
  EXPECT_TRUE(cmd::tracked_path_candidates(tracked("r", "relative/place", {}), "a.so").empty());
}

}  // namespace
