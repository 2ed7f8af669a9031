/*
 * Tests the bootstrap command, which builds the page's opening reply from the state file, the
 * plugin folder and the catalog. It refreshes tracked records against the disk, saves them if
 * something changed, then loads the catalog and adds installations found by scanning. The tests
 * compare the reply with the stored state, because external finds appear in the reply alone.
 * Further down, merge_scan_candidate is run over a table of cases, and the command table is called
 * as the dispatcher would.
 */
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bootstrap_fixture.h"
#include "lib/dispatcher.h"
#include "support/local_server.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/json_write.h"
#include "utils/service_endpoints.h"

namespace {

using namespace bootstrap_fixture;
using kestrova::AppError;
using models::InstalledPluginStatus;
using models::InstallVerificationStatus;

// Keeps the order of the records, so a comparison checks sorting as well as membership.
std::vector<std::string> ids(const std::vector<models::InstalledPluginRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.plugin_id);
  return out;
}

// The catalog lists the plugins in an order that is not alphabetical, so a reply sorted by id
// cannot have taken its order from here.
class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    h.catalog = {entry("present-plugin", "present-plugin"), entry("gone-plugin", "gone-plugin"),
                 entry("move-transition", "move-transition")};
  }
  LibraryHome h;
};

// Tracked and present, tracked with its files gone, and installed by other
// means: the reply lists all three in id order; only the refreshed record
// reaches the state file.
TEST_F(Bootstrap, RefreshesTrackedInstallsAndListsExternalOnes) {
  h.touch(h.plugins() / "present-plugin.plugin" / "Contents" / "MacOS" / "present-plugin");
  h.touch(h.plugins() / "move-transition.plugin" / "Contents" / "MacOS" / "move-transition");
  const auto present = tracked("present-plugin", h.plugins(),
                               {"present-plugin.plugin/Contents/MacOS/present-plugin"});
  // No file is created for this record, which is what makes the refresh mark it as missing.
  const auto gone = tracked("gone-plugin", h.plugins(), {"gone-plugin.plugin/Contents/MacOS/gone"});
  auto state = h.state_with({present, gone});
  models::InstallHistoryEntry row;
  row.plugin_id = "gone-plugin";
  row.plugin_name = "Gone";
  row.message = "Installed.";
  row.timestamp = kEarlier;
  state.install_history = {row};
  h.save(state);

  const auto payload = cmd::bootstrap(h.app(), h.loader());

  EXPECT_EQ(payload.settings, state.settings);
  EXPECT_TRUE(payload.obs_detection.is_valid);
  EXPECT_EQ(payload.obs_detection.detected_path, h.support().string());
  EXPECT_EQ(payload.plugins, h.catalog);
  EXPECT_EQ(payload.install_history, state.install_history);
  EXPECT_EQ(payload.current_platform, "macos");
  EXPECT_EQ(payload.current_version, h.app().version);

  ASSERT_EQ(ids(payload.installed_plugins),
            (std::vector<std::string>{"gone-plugin", "move-transition", "present-plugin"}));
  // Starting from the saved record limits the refresh to three fields: both statuses and the time
  // of the check. Anything else that changed would fail the comparison.
  auto expected_gone = gone;
  expected_gone.status = InstalledPluginStatus::MissingFiles;
  expected_gone.verification_status = InstallVerificationStatus::MissingFiles;
  expected_gone.last_verified_at = kNow;
  EXPECT_EQ(payload.installed_plugins[0], expected_gone);
  const auto& external = payload.installed_plugins[1];
  EXPECT_FALSE(external.managed);
  EXPECT_EQ(external.install_method, models::InstallMethod::External);
  EXPECT_EQ(external.installed_files,
            (std::vector<std::string>{"move-transition.plugin/Contents/MacOS/move-transition"}));
  // The whole record is equal, so its last_verified_at is still kEarlier: a check that finds
  // nothing new does not move the time. Otherwise each start would rewrite the state file.
  EXPECT_EQ(payload.installed_plugins[2], present);

  const auto saved = h.stored();
  // Two records, not three: the external find was listed in the reply but must not become tracked
  // until it is adopted.
  EXPECT_EQ(saved.installed_plugins.size(), 2u);
  EXPECT_EQ(saved.installed_plugins.at("gone-plugin"), expected_gone);
  EXPECT_EQ(saved.installed_plugins.at("present-plugin"), present);
  EXPECT_EQ(saved.install_history, state.install_history);
}

TEST_F(Bootstrap, WritesNothingWhenNothingChanged) {
  h.touch(h.plugins() / "present-plugin.plugin" / "x");
  h.save(h.state_with({tracked("present-plugin", h.plugins(), {"present-plugin.plugin/x"})}));
  // This first run lets any refresh settle, so the second starts from a state that has nothing
  // left to change.
  cmd::bootstrap(h.app(), h.loader());
  // Stored in another layout: any rewrite would show.
  const std::string compact = kestrova::json::to_compact(h.stored());
  kestrova::testing::write_file(cmd::state_file_path(h.app()), compact);
  cmd::bootstrap(h.app(), h.loader());
  EXPECT_EQ(h.state_text(), compact);
}

TEST_F(Bootstrap, TheReplyIsCompactJsonInDeclaredOrder) {
  h.save(h.state_with({}));
  // ordered_json keeps keys in the order they were read, whereas the plain json type sorts them by
  // name and would hide the order being tested.
  const auto reply = nlohmann::ordered_json::parse(
      kestrova::json::to_compact(cmd::bootstrap(h.app(), h.loader())));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"settings", "obsDetection", "plugins", "installedPlugins",
                                      "installHistory", "currentPlatform", "currentVersion",
                                      "supportConfigured"}));
  EXPECT_TRUE(reply["installedPlugins"].is_array());
  EXPECT_EQ(reply["plugins"].size(), h.catalog.size());
}

// The support form needs to know before the user writes whether a request
// has a service to go to: a support base URL of its own or the update
// service's, from the environment or the build.
TEST_F(Bootstrap, TellsWhetherSupportRequestsHaveAService) {
  h.save(h.state_with({}));
  const auto& build = cmd::compiled_build_settings();
  // Without usable variables the answer depends on what was compiled in, so the expectation is
  // worked out from the build settings and holds for builds with and without a service.
  const bool built_in = build.support_base_url || build.update_base_url || build.default_update_origin;
  struct Case {
    std::optional<std::string> support;
    std::optional<std::string> update;
    bool configured;
  };
  // A value of blanks counts as unset and falls back to the build, while blanks around a real
  // address do not spoil it.
  for (const auto& c : {Case{" http://127.0.0.1:9/ ", std::nullopt, true},
                        Case{std::nullopt, "http://127.0.0.1:9", true},
                        Case{" ", std::nullopt, built_in}, Case{std::nullopt, std::nullopt, built_in}}) {
    // Both variables are set or cleared in every round, so values from the machine or from the
    // previous case cannot decide the result.
    kestrova::testing::ScopedEnv env;
    env.set(cmd::kSupportBaseUrlVar, c.support);
    env.set(cmd::kUpdateBaseUrlVar, c.update);
    EXPECT_EQ(cmd::bootstrap(h.app(), h.loader()).support_configured, c.configured)
        << c.support.value_or("(unset)") << " / " << c.update.value_or("(unset)");
  }
}

TEST_F(Bootstrap, AnUnreadableCatalogFailsAfterTheRefreshWasSaved) {
  h.save(h.state_with({tracked("gone-plugin", h.plugins(), {"gone.so"})}));
  // The first document is the valid curated one; the second holds an entry with nothing but an id,
  // so the failure comes from missing fields and not from broken JSON syntax.
  const kestrova::catalog::CatalogLoader broken = [] {
    return kestrova::catalog::parse_plugin_catalog(kestrova::catalog::curated_document(),
                                                   "[{\"id\": \"half-an-entry\"}]\n");
  };
  try {
    cmd::bootstrap(h.app(), broken);
    FAIL() << "bootstrap succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
    EXPECT_EQ(e.display().rfind("JSON error: ", 0), 0u) << e.display();
    // The message must give a position. The column is left open, as it depends on where the reader
    // notices the gap.
    EXPECT_NE(e.display().find(" at line 1 column "), std::string::npos) << e.display();
  }
  // The missing status is already on disk although the call threw, which fixes the order: the
  // refresh is saved before the catalog is loaded.
  EXPECT_EQ(h.stored().installed_plugins.at("gone-plugin").status,
            InstalledPluginStatus::MissingFiles);
}

TEST_F(Bootstrap, AnUnreadableStateFallsBackToDefaultsAndIsLeftAlone) {
  const fs::path state_file = cmd::state_file_path(h.app());
  // A folder stands where the state file belongs, so reading it fails with an I/O error. It is not
  // empty, so a plain remove could not clear it away unnoticed either.
  fs::create_directories(state_file / "in-the-way");
  ::testing::internal::CaptureStderr();
  const auto payload = cmd::bootstrap(h.app(), h.loader());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Falling back to a default desktop state during bootstrap: I/O error: "),
            std::string::npos)
      << err;
  EXPECT_EQ(payload.settings, models::AppSettings{});
  EXPECT_TRUE(payload.installed_plugins.empty());
  EXPECT_TRUE(payload.install_history.empty());
  // The lost state costs the user the settings and records, but the catalog is still offered.
  EXPECT_EQ(payload.plugins.size(), h.catalog.size());
  EXPECT_TRUE(fs::is_directory(state_file / "in-the-way"));
}

TEST_F(Bootstrap, WithoutAnObsPathNothingExternalIsListed) {
  h.touch(h.plugins() / "move-transition.plugin" / "Contents" / "MacOS" / "move-transition");
  // No state was saved, so obsPath is unset. The bundle on disk would match the catalog, which
  // leaves the missing path as the reason that nothing is listed.
  const auto payload = cmd::bootstrap(h.app(), h.loader());
  EXPECT_TRUE(payload.installed_plugins.empty());
  EXPECT_FALSE(fs::exists(cmd::state_file_path(h.app())));
}

// The shipped catalog, as the program reads it: every entry is listed and a
// bundle named after a catalog module is recognised.
TEST_F(Bootstrap, TheShippedCatalogIsListedWhole) {
  h.touch(h.plugins() / "move-transition.plugin" / "Contents" / "MacOS" / "move-transition");
  h.save(h.state_with({}));
  // Called without a loader, so the command reads the shipped catalog and the entries from SetUp
  // play no part.
  const auto payload = cmd::bootstrap(h.app());
  EXPECT_EQ(payload.plugins, kestrova::catalog::load_plugin_catalog());
  const auto listed = ids(payload.installed_plugins);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "move-transition"), listed.end());
}

// --- merging scan candidates ---------------------------------------------------------------

struct MergeCase {
  // Also becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  std::string name;
  std::function<void(models::InstalledPluginRecord&)> listed;  // nothing listed when null
  // Edits the candidate from base_candidate; null leaves it as it is.
  std::function<void(models::InstalledPluginRecord&)> candidate;
  // May be null only when listed is null too, since the test returns before calling it in that
  // case.
  std::function<void(models::InstalledPluginRecord&)> expected;  // applied to the listed record
};

// Lets googletest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const MergeCase& c) { return os << c.name; }

class MergeScanCandidate : public ::testing::TestWithParam<MergeCase> {};

// An external find for plugin "p". It differs from the listed record in location, files, download
// path, install method and managed flag, so the table can show which of these a merge takes over.
models::InstalledPluginRecord base_candidate() {
  auto c = tracked("p", "/found", {"found.plugin/bin"});
  c.managed = false;
  c.download_path = "/found/found.plugin/bin";
  c.install_method = models::InstallMethod::External;
  return c;
}

TEST_P(MergeScanCandidate, Merges) {
  const auto& c = GetParam();
  auto candidate = base_candidate();
  if (c.candidate) c.candidate(candidate);
  // An unrelated record comes first, so the merge has to find its partner by id and not by
  // position.
  std::vector<models::InstalledPluginRecord> list{tracked("other", "/elsewhere", {})};
  // The listed record starts out as missing and without files; a case edits it from there before
  // it joins the list.
  auto listed = tracked("p", "/tracked", {});
  listed.status = InstalledPluginStatus::MissingFiles;
  listed.verification_status = InstallVerificationStatus::MissingFiles;
  if (c.listed) {
    c.listed(listed);
    list.push_back(listed);
  }
  cmd::merge_scan_candidate(list, candidate);
  if (!c.listed) {
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], candidate);
    return;
  }
  ASSERT_EQ(list.size(), 2u);
  // Copied after the case's edits, so a field that the expectation does not name must come through
  // the merge untouched.
  auto expected = listed;
  c.expected(expected);
  EXPECT_EQ(list[1], expected);
}

// Serves both as an edit that keeps the starting record and as the expectation that a merge
// changes nothing.
void unchanged(models::InstalledPluginRecord&) {}

// A find may repair a missing record or complete a guided installer run, but it leaves an
// installed record alone. A manual step is completed only if its source is ExternalInstaller; the
// plain manual case keeps the Archive source from tracked and so stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, MergeScanCandidate,
    ::testing::Values(
        MergeCase{"UntrackedIsAppended", nullptr, nullptr, nullptr},
        MergeCase{"MissingWithoutFilesTakesTheFindings", unchanged, nullptr,
                  [](auto& r) {
                    // The record had no files, so it takes the found ones along with their
                    // location and download path. The managed flag and install method remain those
                    // of the listed record.
                    r.status = InstalledPluginStatus::Installed;
                    r.verification_status = InstallVerificationStatus::Verified;
                    r.installed_files = {"found.plugin/bin"};
                    r.install_location = "/found";
                    r.download_path = "/found/found.plugin/bin";
                  }},
        MergeCase{"MissingWithFilesTakesTheStatusOnly",
                  [](auto& r) { r.installed_files = {"old.plugin/bin"}; }, nullptr,
                  [](auto& r) {
                    // The record has its own file list, so files, location and download path are
                    // kept and the find merely proves the plugin present.
                    r.status = InstalledPluginStatus::Installed;
                    r.verification_status = InstallVerificationStatus::Verified;
                  }},
        MergeCase{"GuidedInstallerRunIsFoundInstalled",
                  [](auto& r) {
                    r.status = InstalledPluginStatus::ManualStep;
                    r.source_type = models::InstalledPluginSourceType::ExternalInstaller;
                    r.verification_status = InstallVerificationStatus::Unverified;
                  },
                  nullptr,
                  [](auto& r) {
                    // In contrast to the missing record above, the download path stays unset
                    // although the candidate carries one.
                    r.status = InstalledPluginStatus::Installed;
                    r.verification_status = InstallVerificationStatus::Verified;
                    r.installed_files = {"found.plugin/bin"};
                    r.install_location = "/found";
                  }},
        MergeCase{"GuidedInstallerRunAndAScriptCandidate",
                  [](auto& r) {
                    // The candidate is itself a manual step here, a sign that the work is still to
                    // be done, so it cannot complete the listed one.
                    r.status = InstalledPluginStatus::ManualStep;
                    r.source_type = models::InstalledPluginSourceType::ExternalInstaller;
                  },
                  [](auto& c) { c.status = InstalledPluginStatus::ManualStep; }, unchanged},
        MergeCase{"OtherManualStepIsKept",
                  [](auto& r) { r.status = InstalledPluginStatus::ManualStep; }, nullptr,
                  unchanged},
        MergeCase{"InstalledIsKept", [](auto& r) { r.status = InstalledPluginStatus::Installed; },
                  nullptr, unchanged}),
    [](const auto& p) { return p.param.name; });

// --- the command table ----------------------------------------------------------------------

TEST(StateCommands, AreBound) {
  // The catalog of this home stays empty, so the plugin count below can come only from the shipped
  // catalog that the bound handler loads.
  LibraryHome h;
  auto table = cmd::state_commands();
  std::vector<std::any> none;
  const auto reply = nlohmann::json::parse(kestrova::find_command(table, "bootstrap")->handler(h.app(), none));
  EXPECT_EQ(reply["plugins"].size(), kestrova::catalog::load_plugin_catalog().size());
  // std::any keeps the exact type it was given, so the id is wrapped as std::string; a bare
  // literal would be stored as a const char pointer.
  std::vector<std::any> args{std::string("move-transition")};
  try {
    kestrova::find_command(table, "adopt_installation")->handler(h.app(), args);
    FAIL() << "adopted without an installation";
  } catch (const AppError& e) {
    // Getting this refusal, and not an error about arguments, shows that the id reached the
    // command through the table.
    EXPECT_EQ(e.display(), "No adoptable external installation was detected for that plugin.");
  }
}

}  // namespace
