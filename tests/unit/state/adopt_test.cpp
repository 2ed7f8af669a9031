/*
 * Covers adopt_installation, which turns a plugin found in the OBS folder into a managed record.
 * Each test prepares a temporary home, saves a state if it needs one, runs the command and
 * compares both the returned record and the stored state. The refusals check that the state file
 * is neither created nor altered, and a plugin already tracked comes back before the catalog is
 * loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap_fixture.h"
#include "models/catalog.h"
#include "utils/errors.h"

namespace {

using namespace bootstrap_fixture;
using kestrova::AppError;

constexpr const char* kNotDetected =
    "No adoptable external installation was detected for that plugin.";

// Gives each test a fresh home and catalog, since googletest builds a new fixture object for every
// test.
class Adopt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two entries share the id; the first names the history row.
    h.catalog = {entry("move-transition", "move-transition", [](auto& e) { e.name = "Move"; }),
                 entry("move-transition", "move-transition",
                       [](auto& e) { e.name = "Move (second listing)"; })};
  }
  // Returns the text of the AppError so that the caller can compare it. An adoption that succeeds
  // is recorded as a failure and yields an empty string, which lets the rest of the test run on.
  std::string expect_rejected(const std::string& plugin_id, const kestrova::catalog::CatalogLoader& loader) {
    try {
      cmd::adopt_installation(h.app(), plugin_id, loader);
    } catch (const AppError& e) {
      return e.display();
    }
    ADD_FAILURE() << "adopted " << plugin_id;
    return {};
  }
  LibraryHome h;
};

TEST_F(Adopt, AFoundInstallationBecomesAManagedRecordWithAHistoryRow) {
  h.touch(h.plugins() / "move-transition.plugin" / "Contents" / "MacOS" / "move-transition");
  // The bundle says which version it is; the catalog's 1.2.3 is newer.
  kestrova::testing::write_file(h.plugins() / "move-transition.plugin" / "Contents" / "Info.plist",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>CFBundleShortVersionString</key><string>1.1.0</string></dict></plist>\n");
  // state_with also sets obsPath to the support folder; without it the installation would not be
  // detected, as the refusal test below shows.
  h.save(h.state_with({}));

  const auto adopted = cmd::adopt_installation(h.app(), "move-transition", h.loader());
  EXPECT_EQ(adopted.installed_version, "1.1.0");

  EXPECT_EQ(adopted.plugin_id, "move-transition");
  EXPECT_TRUE(adopted.managed);
  EXPECT_EQ(adopted.install_method, models::InstallMethod::Managed);
  EXPECT_EQ(adopted.installed_at, kNow);
  EXPECT_EQ(adopted.status, models::InstalledPluginStatus::Installed);
  EXPECT_EQ(adopted.source_type, models::InstalledPluginSourceType::Archive);
  EXPECT_EQ(adopted.install_location, h.plugins().string());
  // The two files are the bundle's binary and its Info.plist, the same count that the history row
  // must carry.
  EXPECT_EQ(adopted.installed_files.size(), 2u);
  EXPECT_EQ(adopted.verification_status, models::InstallVerificationStatus::Verified);

  const auto state = h.stored();
  // The caller's record and the stored one must agree in full, so the command may not adjust one
  // after saving the other.
  EXPECT_EQ(state.installed_plugins.at("move-transition"), adopted);
  ASSERT_EQ(state.install_history.size(), 1u);
  const auto& row = state.install_history.back();
  EXPECT_EQ(row.plugin_id, "move-transition");
  EXPECT_EQ(row.plugin_name, "Move");
  EXPECT_EQ(row.version, "1.1.0");
  EXPECT_EQ(row.action, models::InstallHistoryAction::Adopt);
  EXPECT_TRUE(row.managed);
  EXPECT_EQ(row.install_location, h.plugins().string());
  EXPECT_EQ(row.message, "The existing OBS installation was adopted into managed state.");
  EXPECT_EQ(row.timestamp, kNow);
  EXPECT_EQ(row.file_count, 2u);
  EXPECT_EQ(row.backup_root, std::nullopt);
  EXPECT_EQ(row.verification_status, models::InstallVerificationStatus::Verified);

  // From now on bootstrap shows the tracked record, and writes nothing.
  const std::string text = h.state_text();
  const auto payload = cmd::bootstrap(h.app(), h.loader());
  ASSERT_EQ(payload.installed_plugins.size(), 1u);
  EXPECT_EQ(payload.installed_plugins[0], adopted);
  EXPECT_EQ(h.state_text(), text);
}

TEST_F(Adopt, AnAlreadyTrackedPluginIsReturnedAsItIs) {
  // The record names a file that this test never creates. Getting it back unchanged shows that
  // adoption does not verify a tracked plugin again.
  const auto record = tracked("move-transition", h.plugins(), {"elsewhere.so"});
  h.save(h.state_with({record}));
  const std::string text = h.state_text();
  // Not even the catalog is read.
  const kestrova::catalog::CatalogLoader broken = [] {
    return kestrova::catalog::parse_plugin_catalog("[", "[]");
  };
  EXPECT_EQ(cmd::adopt_installation(h.app(), "move-transition", broken), record);
  EXPECT_EQ(h.state_text(), text);
}

TEST_F(Adopt, NothingFoundIsRefusedAndNothingWritten) {
  h.touch(h.plugins() / "something-else.plugin" / "bin");
  EXPECT_EQ(expect_rejected("move-transition", h.loader()), kNotDetected);  // no obsPath
  EXPECT_FALSE(fs::exists(cmd::state_file_path(h.app())));

  // With obsPath now set there is a folder to search, yet the unrelated bundle in it must not
  // match, and the refusal reads the same.
  h.save(h.state_with({}));
  const std::string text = h.state_text();
  EXPECT_EQ(expect_rejected("move-transition", h.loader()), kNotDetected);
  EXPECT_EQ(h.state_text(), text);
}

TEST_F(Adopt, AnUnreadableCatalogIsRefusedWithItsText) {
  h.save(h.state_with({}));
  const kestrova::catalog::CatalogLoader broken = [] {
    return kestrova::catalog::parse_plugin_catalog("[] trailing", "[]");
  };
  // Finding the prefix at position 0 means that the text starts with it; the parser's wording
  // after it is left open.
  EXPECT_EQ(expect_rejected("move-transition", broken).rfind("JSON error: ", 0), 0u);
}

}  // namespace
