// Each road of an install, end to end against the local fakes: release
// assets, curated archives and installers, resource-page scripts, themes,
// managed-tools bundles and applications, review-only packages.
#include <gtest/gtest.h>

#include "commands/install_plugin/script.h"
#include "commands/settings/uninstall.h"
#include "support/immutable.h"
#include "support/small_disk.h"
#include "unit/install_plugin/install_fixture.h"
#include "utils/errors.h"

namespace kestrova::install_test {
namespace {

using models::InstalledPluginSourceType;
using models::InstalledPluginStatus;
using models::PluginPackageFileType;
using models::PluginPackageInstallType;

// Four archive entries but three files: the folder entry installs no file of its own, so records
// and history count three. The binary sits at index 1, and the full-disk test replaces items[1] by
// position, so reordering this list would make it overwrite the wrong entry.
std::vector<ArchiveItem> plugin_bundle_items() {
  // The first literal is split after \x7f on purpose. A hex escape takes as many hex digits as
  // follow it, and E is one, so "\x7fELF" written in one piece would be read as the out-of-range
  // escape \x7fE.
  return {ArchiveItem::dir("Plug.plugin/"),
          ArchiveItem::file("Plug.plugin/Contents/MacOS/plug", "\x7f" "ELF binary", 0755),
          ArchiveItem::file("Plug.plugin/Contents/Info.plist", "<plist/>"),
          ArchiveItem::file("Plug.plugin/Contents/Resources/locale/en-US.ini", "Name=Plug")};
}

// Kept in byte order (Info.plist, MacOS, Resources), because the tests compare it directly with
// files_below. Lists that come from a record, a conflict or a backup are sorted first, so their
// own order is not part of what is tested.
const std::vector<std::string> kBundleFiles = {"Plug.plugin/Contents/Info.plist", "Plug.plugin/Contents/MacOS/plug",
                                               "Plug.plugin/Contents/Resources/locale/en-US.ini"};

// An entry whose one Mac package is /pkg/<file> on the fake web; what that
// path serves is up to the test.
models::PluginCatalogEntry entry_with_package(InstallEnv& env, const std::string& id, const std::string& package_id,
                                              PluginPackageInstallType install_type, PluginPackageFileType file_type,
                                              const std::string& file) {
  // The returned entry is not in the catalog yet. Callers may still set a category, module name or
  // install type on it, and then have to pass it to env.add_entry and register the download under
  // the same /pkg/ path.
  auto entry = base_entry(id);
  entry.packages = {package(package_id, install_type, file_type, env.web.url("/pkg/" + file))};
  return entry;
}

// GoogleTest builds a new fixture object for each test, so the fake web, folders, state and
// recorded events start over each time. Within one test they accumulate, which is why the tests
// that install more than once take counts or snapshots between runs.
class InstallRoadTest : public ::testing::Test {
 protected:
  InstallEnv env;
};

// --- release assets ---------------------------------------------------------------------

struct ReleaseCase {
  // Becomes the suffix of the generated test name, where GoogleTest accepts only letters, digits
  // and underscores. The asset's own file name, with its dots and dashes, could not serve for
  // that.
  const char* name;
  ArchiveFormat format;
  // Used three ways: as the asset name in the release listing, as the last part of the download
  // path, and as the name expected in the reply. Its macos part is what sets it apart from the
  // Windows asset listed beside it.
  const char* asset;
};

// The first base supplies env and the second supplies GetParam, so this single test body runs once
// for each archive format given to the instantiation below.
class ReleaseAssetTest : public InstallRoadTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Follows a release install from asset choice to the final record. The reply, the files on disk,
// the stored record, the history row and the events are compared with one another, so a change to
// one of these outputs usually needs a matching change in the others.
TEST_P(ReleaseAssetTest, InstallsThePluginBundleIntoThePluginFolder) {
  const ReleaseCase& c = GetParam();
  env.store_obs();
  auto entry = base_entry("plug");
  entry.github_repo = "o/r";
  env.add_entry(entry);
  // The Windows asset comes first in the listing, so picking the first entry would fail this test.
  // Nothing is registered for its download path, and the request count checked further down proves
  // that it was not fetched either.
  env.web.file("/repos/o/r/releases/latest",
               release_json({{"plug-1.0.0-windows-x64.zip", env.web.url("/dl/windows.zip")},
                             {c.asset, env.web.url(std::string("/dl/") + c.asset)}}));
  env.web.file(std::string("/dl/") + c.asset, archive_bytes(c.format, plugin_bundle_items()));

  const auto reply = env.install("plug");

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(reply.code, std::nullopt);
  EXPECT_EQ(reply.message, "Plugin plug was installed successfully.");
  EXPECT_TRUE(reply.requires_restart);
  EXPECT_EQ(reply.selected_asset_name, c.asset);
  // Only the presence of a reason is checked here. Its exact words are tied down later, where the
  // first event's detail has to contain the same text as the reply.
  EXPECT_NE(reply.selected_asset_reason, std::nullopt);
  EXPECT_EQ(reply.github_release_url, kReleasePage);
  EXPECT_EQ(env.web.count("/dl/windows.zip"), 0);

  EXPECT_EQ(files_below(env.plugins()), kBundleFiles);
  // The archive stores this file with mode 0755. Masking with owner_exec checks just that bit, so
  // the umask of the machine running the test cannot change the result, while an unpack or copy
  // step that drops the mode is caught.
  EXPECT_EQ(fs::status(env.plugins() / "Plug.plugin/Contents/MacOS/plug").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // A local copy of the state, which has to outlive the record and row references taken from it
  // below.
  const auto state = env.state();
  ASSERT_EQ(state.installed_plugins.count("plug"), 1u);
  const auto& record = state.installed_plugins.at("plug");
  // The record in the reply and the one read back from the state must be equal in full, so the
  // field checks that follow hold for what the caller receives as well as for what is stored.
  EXPECT_EQ(record, *reply.installed_plugin);
  EXPECT_EQ(record.install_location, env.plugins().string());
  auto files = record.installed_files;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, kBundleFiles);
  EXPECT_EQ(record.status, InstalledPluginStatus::Installed);
  EXPECT_EQ(record.source_type, InstalledPluginSourceType::Archive);
  EXPECT_EQ(record.install_kind, models::InstallKind::Full);
  EXPECT_EQ(record.install_method, models::InstallMethod::Managed);
  EXPECT_EQ(record.package_id, std::nullopt);
  EXPECT_EQ(record.download_path, std::nullopt);
  EXPECT_EQ(record.backup, std::nullopt);
  EXPECT_EQ(record.verification_status, models::InstallVerificationStatus::Verified);
  // An exact timestamp can be expected because the run takes its time from the test's clock, which
  // another test here moves forward by hand, and not from the system clock.
  EXPECT_EQ(record.installed_at, "2026-03-04T05:06:07+00:00");

  ASSERT_EQ(state.install_history.size(), 1u);
  const auto& row = state.install_history[0];
  EXPECT_EQ(row.action, models::InstallHistoryAction::Install);
  EXPECT_EQ(row.message, "Managed OBS plugin install completed and verification passed.");
  EXPECT_EQ(row.file_count, 3u);
  EXPECT_EQ(row.plugin_name, "Plugin plug");

  // The order of the stages is part of the contract. Other roads differ from this list: a script
  // has no extracting or inspecting stage, and an installer goes through verifying and
  // launching-installer and ends in manual.
  EXPECT_EQ(env.stages("plug"), (std::vector<std::string>{"preparing", "downloading", "extracting", "inspecting",
                                                          "installing", "completed"}));
  const auto events = env.events("plug");
  expect_one_terminal_event(events, "completed");
  // A run that picked a release asset starts at progress 5 and names the asset in its first event.
  // A curated archive starts at 4 with a general text, as the next test expects.
  EXPECT_EQ(events.front()["progress"], 5);
  EXPECT_EQ(events.front()["detail"],
            "Selected asset: " + std::string(c.asset) + ". Reason: " + *reply.selected_asset_reason);
  EXPECT_EQ(events.back()["message"], "Plugin plug installed successfully");
  EXPECT_EQ(events.back()["detail"], "Restart OBS Studio so the new plugin loads cleanly.");
  EXPECT_TRUE(env.leftovers().empty());
}

// The lambda turns the case name into the test suffix, giving names such as
// Formats/ReleaseAssetTest.InstallsThePluginBundleIntoThePluginFolder/TarXz. Two cases with the
// same name would be rejected, since the suffixes have to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Formats, ReleaseAssetTest,
                         ::testing::Values(ReleaseCase{"TarXz", ArchiveFormat::TarXz, "plug-1.0.0-macos-arm64.tar.xz"},
                                           ReleaseCase{"Zip", ArchiveFormat::Zip, "plug-1.0.0-macos-arm64.zip"}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- curated packages --------------------------------------------------------------------

TEST_F(InstallRoadTest, CuratedArchiveIsTheRecommendedMacPackage) {
  env.store_obs();
  auto entry = base_entry("curated");
  // The expected package is listed last, so list order cannot explain the choice. "win" is ruled
  // out by its platform, and "mac-other" differs from "mac" in that it passes false as the last
  // argument. Content is registered for the chosen package alone.
  entry.packages = {
      package("win", PluginPackageInstallType::Archive, PluginPackageFileType::Zip, env.web.url("/pkg/win.zip"),
              models::SupportedPlatform::Windows),
      package("mac-other", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
              env.web.url("/pkg/other.zip"), models::SupportedPlatform::Macos, false),
      package("mac", PluginPackageInstallType::Archive, PluginPackageFileType::TarXz,
              env.web.url("/pkg/curated-1.0.0.tar.xz"))};
  env.add_entry(entry);
  env.web.file("/pkg/curated-1.0.0.tar.xz", archive_bytes(ArchiveFormat::TarXz, plugin_bundle_items()));

  const auto reply = env.install("curated");

  ASSERT_TRUE(reply.success) << reply.message;
  // The asset name and the release page belong to GitHub releases. A curated package leaves both
  // unset and is identified by package_id in the record instead, the reverse of the release test
  // above.
  EXPECT_EQ(reply.selected_asset_name, std::nullopt);
  EXPECT_EQ(reply.github_release_url, std::nullopt);
  EXPECT_EQ(files_below(env.plugins()), kBundleFiles);
  EXPECT_EQ(env.state().installed_plugins.at("curated").package_id, "mac");
  const auto events = env.events("curated");
  EXPECT_EQ(events.front()["progress"], 4);
  EXPECT_EQ(events.front()["detail"], "Creating a temporary workspace and validating your OBS folders.");
  EXPECT_EQ(env.stages("curated"), (std::vector<std::string>{"preparing", "downloading", "extracting", "inspecting",
                                                             "installing", "completed"}));
  expect_one_terminal_event(events, "completed");
  EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(InstallRoadTest, CuratedPkgIsSavedToDownloadsAndHandedToTheOpener) {
  // An external package is not unpacked by the install. It is downloaded into the installers
  // folder and handed to the desktop opener, so what remains to be checked is the saved file, the
  // call to the opener and a record that claims no files.
  env.add_entry(entry_with_package(env, "vendor", "mac-pkg", PluginPackageInstallType::External,
                                   PluginPackageFileType::Pkg, "vendor-installer.pkg"));
  env.web.file("/pkg/vendor-installer.pkg", std::string(300'000, 'x'));

  // No OBS location is needed for an installer.
  const auto reply = env.install("vendor");

  ASSERT_TRUE(reply.success) << reply.message;
  const fs::path installer = env.installers() / "vendor-installer.pkg";
  EXPECT_EQ(fs::file_size(installer), 300'000u);
  EXPECT_EQ(files_below(env.installers()), std::vector<std::string>{"vendor-installer.pkg"});
  // The fake desktop lists what it was asked to open. Comparing the whole list shows that exactly
  // one thing was opened and that it was the installer itself and not its folder.
  EXPECT_EQ(env.t.desktop.opened(), std::vector<std::string>{installer.string()});
  EXPECT_EQ(reply.message, "Plugin vendor downloaded and its installer was opened.");
  EXPECT_EQ(reply.download_path, installer.string());
  EXPECT_EQ(reply.manual_installer_path, installer.string());
  EXPECT_TRUE(reply.can_open_installer_manually);
  EXPECT_TRUE(reply.installer_started);

  // The system's installer decides where the plugin's files go, so the record cannot list them. It
  // is therefore unmanaged, has an empty file list, stays unverified and waits in ManualStep; its
  // location is the folder that holds the download.
  const auto record = env.state().installed_plugins.at("vendor");
  EXPECT_EQ(record.status, InstalledPluginStatus::ManualStep);
  EXPECT_EQ(record.source_type, InstalledPluginSourceType::ExternalInstaller);
  EXPECT_EQ(record.install_kind, models::InstallKind::Guided);
  EXPECT_EQ(record.install_method, models::InstallMethod::Installer);
  EXPECT_EQ(record.package_id, "mac-pkg");
  EXPECT_FALSE(record.managed);
  EXPECT_TRUE(record.installed_files.empty());
  EXPECT_EQ(record.install_location, env.installers().string());
  EXPECT_EQ(record.verification_status, models::InstallVerificationStatus::Unverified);
  EXPECT_EQ(env.state().install_history.back().message,
            "macOS will open the package next. Approve any Gatekeeper prompts, finish the installer, then restart "
            "OBS if needed.");

  EXPECT_EQ(env.stages("vendor"),
            (std::vector<std::string>{"preparing", "downloading", "verifying", "launching-installer", "manual"}));
  const auto events = env.events("vendor");
  expect_one_terminal_event(events, "manual");
  EXPECT_EQ(events.front()["progress"], 5);
  EXPECT_EQ(events.back()["message"], "Package mac-pkg downloaded");
}

// --- resource pages ---------------------------------------------------------------------

// A resource page names its download as it likes; only an installer's own
// name gets the file handed to the opener, whatever type the server declared.
TEST_F(InstallRoadTest, ResourcePageFileThatIsNotAnInstallerStaysInItsFolder) {
  // Both names run in the same environment. Each gets its own plugin id, so its events and its
  // record can be looked up separately, but the opener's list and the installers folder carry over
  // from the first round to the second.
  for (const std::string name : {"Gradient Source Installer.terminal", "gradient.desktop"}) {
    SCOPED_TRACE(name);
    const std::string id = name.ends_with(".desktop") ? "gradient-desktop" : "gradient-terminal";
    auto entry = base_entry(id);
    entry.guide_only = true;
    entry.manual_install_url = env.web.url("/resources/" + id + "/download");
    env.add_entry(entry);
    // The handler stays registered after this round of the loop, so it captures a copy of the
    // name. A reference would dangle as soon as the loop variable is destroyed.
    env.web.on("/resources/" + id + "/download", [name](const httplib::Request&, httplib::Response& res) {
      // The quotes are needed because the first name contains spaces. The content type set next
      // claims a disk image, which contradicts the file name on purpose: if the declared type
      // decided, the shell script would be handed to the opener.
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      res.set_content("#!/bin/sh\necho owned\n", "application/x-apple-diskimage");
    });
    const std::size_t opened_before = env.t.desktop.opened().size();

    const auto reply = env.install(id);

    ASSERT_TRUE(reply.success) << reply.message;
    const fs::path file = env.installers() / name;
    EXPECT_TRUE(fs::is_regular_file(file));
    // One more call to the opener is expected, and its argument is the folder. The user gets to
    // see where the file lies without the file itself being started, which is also why both
    // installer flags are false and the installer path is unset.
    const auto opened = env.t.desktop.opened();
    ASSERT_EQ(opened.size(), opened_before + 1);
    EXPECT_EQ(opened.back(), env.installers().string());
    EXPECT_FALSE(reply.installer_started);
    EXPECT_FALSE(reply.can_open_installer_manually);
    EXPECT_EQ(reply.manual_installer_path, std::nullopt);
    const std::string handoff = env.state().install_history.back().message;
    EXPECT_TRUE(handoff.starts_with("The file " + file.string() + " was not opened: its name does not end in an "
                                    "installer type that this system opens to install"))
        << handoff;
    EXPECT_EQ(env.events(id).back()["detail"], handoff);
  }
}

TEST_F(InstallRoadTest, ResourcePageScriptGoesToTheScriptsFolderWithAttachInstructions) {
  env.store_obs();
  auto entry = base_entry("my-script");
  entry.guide_only = true;
  entry.manual_install_url = env.web.url("/resources/my-script.12/download");
  env.add_entry(entry);
  // The page offers two links, and the script has to be picked out from them. The request count
  // for /docs/readme at the end proves that the other link was not followed.
  env.web.page("/resources/my-script.12/download",
               R"(<html><a href="/files/tool.lua">Download</a><a href="/docs/readme">Docs</a></html>)");
  // Served as text/plain, a type that says nothing about Lua, so the declared type cannot be what
  // marks the file as an OBS script.
  env.web.file("/files/tool.lua", "obs = obslua\n", "text/plain");

  const auto reply = env.install("my-script");

  ASSERT_TRUE(reply.success) << reply.message;
  // The script gets a folder named after the plugin id. The record splits the same path in two:
  // install_location is the scripts root and installed_files holds my-script/tool.lua relative to
  // it, so joining both must give this path again.
  const fs::path script = env.scripts() / "my-script" / "tool.lua";
  EXPECT_EQ(testing::read_file(script), "obs = obslua\n");
  EXPECT_EQ(reply.code, std::nullopt);
  EXPECT_EQ(reply.message, "Plugin my-script was installed as an OBS Script at " + script.string() +
                               ". In OBS, open Tools -> Scripts, click \"+\", and select that exact file.");
  EXPECT_EQ(reply.download_path, script.string());
  const auto record = env.state().installed_plugins.at("my-script");
  EXPECT_EQ(record.install_location, env.scripts().string());
  EXPECT_EQ(record.installed_files, std::vector<std::string>{"my-script/tool.lua"});
  // The copy is complete, hence the kind Full, but OBS does not run the script until the user
  // attaches it under Tools, hence ManualStep. The final stage is still completed, because the
  // install run itself has nothing left to do.
  EXPECT_EQ(record.status, InstalledPluginStatus::ManualStep);
  EXPECT_EQ(record.source_type, InstalledPluginSourceType::Script);
  EXPECT_EQ(record.install_kind, models::InstallKind::Full);
  EXPECT_EQ(env.state().install_history.back().message,
            "OBS script copied successfully. Attach it in OBS from " + script.string() + ".");

  EXPECT_EQ(env.stages("my-script"), (std::vector<std::string>{"preparing", "downloading", "installing", "completed"}));
  const auto events = env.events("my-script");
  expect_one_terminal_event(events, "completed");
  EXPECT_EQ(events.front()["progress"], 4);
  EXPECT_EQ(events.back()["message"], "Plugin my-script copied into OBS scripts");
  EXPECT_EQ(events.back()["detail"], commands::build_script_attach_instructions(script));
  EXPECT_EQ(env.web.count("/docs/readme"), 0);
  EXPECT_TRUE(env.leftovers().empty());
}

// --- themes -----------------------------------------------------------------------------

models::PluginCatalogEntry theme_entry(InstallEnv& env, const std::string& id, const std::vector<ArchiveItem>& items) {
  // Registers the archive on the fake web as well, unlike entry_with_package alone, but still
  // leaves adding the entry to the caller. The file name and the path both come from the id, so
  // two themes in one test need different ids.
  auto entry = entry_with_package(env, id, "theme-zip", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                                  id + ".zip");
  // Set after the shared helper has built a plain zip package. The package looks the same as a
  // plugin's, so the category is what the catalog entry itself says about the download being a
  // theme.
  entry.category = "Themes";
  env.web.file("/pkg/" + id + ".zip", archive_bytes(ArchiveFormat::Zip, items));
  return entry;
}

TEST_F(InstallRoadTest, ThemeGoesToTheThemeFolder) {
  LogCapture log;
  env.store_obs("31.0.0");
  env.add_entry(theme_entry(env, "dark",
                            {ArchiveItem::file("Dark.obt", "@OBSThemeMeta {}"),
                             ArchiveItem::file("Dark.ovt", "@OBSThemeVariant {}"),
                             ArchiveItem::file("Dark/bg.png", "PNG")}));

  const auto reply = env.install("dark");

  ASSERT_TRUE(reply.success) << reply.message;
  // The theme's files land directly in the themes folder with their relative paths kept. Dark.ovt
  // sorts before Dark/bg.png because a dot comes just before a slash in byte order.
  EXPECT_EQ(files_below(env.themes()), (std::vector<std::string>{"Dark.obt", "Dark.ovt", "Dark/bg.png"}));
  EXPECT_EQ(reply.message, "Plugin dark was installed as an OBS theme into " + env.themes().string() +
                               ". Open OBS Settings -> General to select it.");
  // A theme is picked in the OBS settings, so no restart is asked for, unlike the plugin bundle,
  // whose reply sets this flag.
  EXPECT_FALSE(reply.requires_restart);
  const auto record = env.state().installed_plugins.at("dark");
  EXPECT_EQ(record.status, InstalledPluginStatus::Installed);
  EXPECT_EQ(record.install_location, env.themes().string());
  EXPECT_EQ(env.state().install_history.back().message, "Managed OBS theme install completed and verification passed.");
  const auto events = env.events("dark");
  expect_one_terminal_event(events, "completed");
  EXPECT_EQ(env.first_event("dark", "extracting")["detail"], "Unpacking the theme archive into a temporary workspace.");
  EXPECT_EQ(env.first_event("dark", "inspecting")["detail"],
            "Checking whether the archive matches a safe OBS theme layout before anything is copied.");
  EXPECT_EQ(events.back()["detail"], reply.message);
  EXPECT_TRUE(log.has("INFO", "theme archive accepted: plugin=dark destination=" + env.themes().string() + " files=3"))
      << log.text();
}

TEST_F(InstallRoadTest, LegacyQssThemeForARecentObsIsAGuidedStep) {
  LogCapture log;
  // The leading v is stored on purpose. The message and the log line below both show 31.0.0, so
  // the version has to be normalized before it is compared or printed.
  env.store_obs("v31.0.0");
  env.add_entry(theme_entry(env, "old-theme", {ArchiveItem::file("Old.qss", "QWidget {}")}));

  const auto reply = env.install("old-theme");

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(reply.message, "Plugin old-theme was installed as an OBS theme into " + env.themes().string() +
                               ", but this package only includes a legacy .qss theme. OBS 31.0.0 expects .obt/.ovt "
                               "theme files for the theme picker. The theme may not appear in OBS. Review the "
                               "source page for an updated package or manual instructions.");
  const auto record = env.state().installed_plugins.at("old-theme");
  // The .qss file is copied and tracked, and the reply is a success, but this OBS version may not
  // list the theme. The record therefore says ManualStep, Guided and Unverified, where the modern
  // theme above ends as Installed.
  EXPECT_EQ(record.status, InstalledPluginStatus::ManualStep);
  EXPECT_EQ(record.install_kind, models::InstallKind::Guided);
  EXPECT_EQ(record.verification_status, models::InstallVerificationStatus::Unverified);
  EXPECT_EQ(env.events("old-theme").back()["message"], "Plugin old-theme installed with follow-up required");
  EXPECT_TRUE(log.has("WARN", "theme install requires follow-up: plugin=old-theme obs_version=Some(\"31.0.0\") "
                              "destination=" + env.themes().string() + " tracked_files=1"))
      << log.text();
}

TEST_F(InstallRoadTest, ThemeWithAnExecutableGoesToReview) {
  LogCapture log;
  env.store_obs();
  // Sneaky.qss alone would be accepted as a legacy theme, as the previous test shows. It is
  // setup.exe that turns the whole archive away, and the theme file is not copied on its own
  // either.
  env.add_entry(theme_entry(env, "sneaky", {ArchiveItem::file("Sneaky.qss", "QWidget {}"),
                                            ArchiveItem::file("setup.exe", "MZ")}));
  // Taken after store_obs, which changes the state itself. Comparing the complete text later
  // catches any write by the install, including a history row, and not just a new plugin record.
  const std::string before = env.state_text();

  const auto reply = env.install("sneaky");

  EXPECT_EQ(reply.code, "REVIEW_REQUIRED");
  ASSERT_TRUE(reply.review_plan);
  EXPECT_EQ(reply.message, reply.review_plan->summary);
  EXPECT_TRUE(files_below(env.themes()).empty());
  EXPECT_EQ(env.state_text(), before);
  expect_one_terminal_event(env.events("sneaky"), "review");
  EXPECT_TRUE(log.has("INFO", "theme archive requires review: plugin=sneaky summary=" + reply.message)) << log.text();
}

// --- managed tools ----------------------------------------------------------------------

TEST_F(InstallRoadTest, BrowserSourceBundleGoesToManagedToolsAsAGuidedStep) {
  auto entry = entry_with_package(env, "overlay-kit", "bundle", PluginPackageInstallType::Archive,
                                  PluginPackageFileType::Zip, "overlay.zip");
  entry.resource_install_type = models::ResourceInstallType::BrowserSourceBundle;
  // Names the page the user has to load in OBS. The value is index.html without its archive
  // folder, matching where the file ends up once overlay-kit/macos/ has been stripped.
  entry.primary_entry_files = {{"overlay", "Overlay page", "index.html"}};
  env.add_entry(entry);
  env.web.file("/pkg/overlay.zip", archive_bytes(ArchiveFormat::Zip,
                                                 {ArchiveItem::file("overlay-kit/macos/index.html", "<html/>"),
                                                  ArchiveItem::file("overlay-kit/macos/app.js", "go()"),
                                                  ArchiveItem::file("overlay-kit/README.md", "read me")}));

  // A tool never needs the OBS location.
  const auto reply = env.install("overlay-kit");

  ASSERT_TRUE(reply.success) << reply.message;
  const fs::path folder = env.tools() / "overlay-kit";
  // The content of the macos folder becomes the root of the tool folder:
  // overlay-kit/macos/index.html arrives as index.html. README.md lies outside that folder and is
  // left behind.
  EXPECT_EQ(files_below(folder), (std::vector<std::string>{"app.js", "index.html"}));
  EXPECT_EQ(reply.message, "Plugin overlay-kit was installed into " + folder.string() +
                               ". Review the installed files and complete the OBS setup steps from the plugin "
                               "details page.");
  EXPECT_EQ(reply.download_path, folder.string());
  EXPECT_FALSE(reply.requires_restart);
  const auto record = env.state().installed_plugins.at("overlay-kit");
  EXPECT_EQ(record.status, InstalledPluginStatus::ManualStep);
  EXPECT_EQ(record.install_kind, models::InstallKind::Guided);
  EXPECT_EQ(record.source_type, InstalledPluginSourceType::StandaloneTool);
  EXPECT_EQ(record.download_path, folder.string());
  EXPECT_EQ(record.install_location, folder.string());
  EXPECT_EQ(env.state().install_history.back().message,
            "Managed bundle install completed. Follow-up OBS setup is still required.");
  expect_one_terminal_event(env.events("overlay-kit"), "completed");
}

TEST_F(InstallRoadTest, ApplicationArchiveGoesToItsModuleFolder) {
  auto entry = entry_with_package(env, "companion", "app", PluginPackageInstallType::Archive,
                                  PluginPackageFileType::Zip, "companion.zip");
  // Differs from the id by its capital C, which lets the test tell the two apart: the folder
  // checked below is named Companion after the module, while the record is still stored under the
  // id companion.
  entry.module_name = "Companion";
  env.add_entry(entry);
  env.web.file("/pkg/companion.zip",
               archive_bytes(ArchiveFormat::Zip, {ArchiveItem::file("dist/Tool.app/Contents/MacOS/Tool", "bin", 0755),
                                                  ArchiveItem::file("dist/Tool.app/Contents/Info.plist", "<plist/>")}));

  const auto reply = env.install("companion");

  ASSERT_TRUE(reply.success) << reply.message;
  // The dist/ wrapper is dropped and Tool.app is kept whole, since the .app folder is the
  // application. With nothing left for the user to do, the record is Installed and Full, in
  // contrast to the browser source bundle above.
  EXPECT_EQ(files_below(env.tools() / "Companion"),
            (std::vector<std::string>{"Tool.app/Contents/Info.plist", "Tool.app/Contents/MacOS/Tool"}));
  EXPECT_EQ(reply.message, "Plugin companion was installed into the managed desktop tools library.");
  const auto record = env.state().installed_plugins.at("companion");
  EXPECT_EQ(record.status, InstalledPluginStatus::Installed);
  EXPECT_EQ(record.install_kind, models::InstallKind::Full);
  EXPECT_EQ(env.state().install_history.back().message,
            "Managed desktop tool install completed and verification passed.");
}

// --- review and refusals ----------------------------------------------------------------

TEST_F(InstallRoadTest, UnclearPackageGoesToReviewAndWritesNothing) {
  // The OBS location is stored so that its absence cannot be what stops the run. The outcome then
  // depends on the archive alone, whose .bin and .dat files match no known layout.
  env.store_obs();
  env.add_entry(entry_with_package(env, "unclear", "zip", PluginPackageInstallType::Archive,
                                   PluginPackageFileType::Zip, "unclear.zip"));
  env.web.file("/pkg/unclear.zip", archive_bytes(ArchiveFormat::Zip, {ArchiveItem::file("stuff/blob.bin", "?"),
                                                                      ArchiveItem::file("stuff/more.dat", "?")}));
  const std::string before = env.state_text();

  const auto reply = env.install("unclear");

  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, "REVIEW_REQUIRED");
  ASSERT_TRUE(reply.review_plan);
  EXPECT_EQ(reply.message, reply.review_plan->summary);
  EXPECT_EQ(env.state_text(), before);
  EXPECT_TRUE(files_below(env.plugins()).empty());
  // Stronger than an empty listing: the tools folder must not even have been created. Deciding on
  // a destination has to come before any folder is made.
  EXPECT_FALSE(fs::exists(env.tools()));
  EXPECT_EQ(env.stages("unclear"), (std::vector<std::string>{"preparing", "downloading", "extracting", "inspecting",
                                                             "review"}));
  expect_one_terminal_event(env.events("unclear"), "review");
  EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(InstallRoadTest, ConflictThenOverwriteKeepsABackupAndReplacesThePreviousOne) {
  env.store_obs();
  env.add_entry(entry_with_package(env, "again", "mac", PluginPackageInstallType::Archive,
                                   PluginPackageFileType::TarXz, "again.tar.xz"));
  env.web.file("/pkg/again.tar.xz", archive_bytes(ArchiveFormat::TarXz, plugin_bundle_items()));
  // This first install puts the files in place that the second one collides with. The state text
  // and the event count taken right after it are the baseline for what the refused run may change.
  ASSERT_TRUE(env.install("again").success);
  const std::string after_first = env.state_text();
  const std::size_t first_events = env.events("again").size();

  // Without overwrite: the conflict names every file and changes nothing.
  const auto conflict = env.install("again");
  EXPECT_FALSE(conflict.success);
  EXPECT_EQ(conflict.code, "FILE_CONFLICT");
  EXPECT_EQ(conflict.message,
            "Installing Plugin again would overwrite files that already exist in OBS user plugin folder.");
  ASSERT_TRUE(conflict.conflicts);
  auto conflicts = *conflict.conflicts;
  std::sort(conflicts.begin(), conflicts.end());
  EXPECT_EQ(conflicts, kBundleFiles);
  EXPECT_EQ(env.state_text(), after_first);
  // Events of both runs are kept under the same plugin id, and the first run ended with a terminal
  // event of its own. Cutting off the first first_events entries leaves those of the refused run
  // alone.
  const auto all_events = env.events("again");
  const std::vector<json> second_run(all_events.begin() + static_cast<std::ptrdiff_t>(first_events),
                                     all_events.end());
  expect_one_terminal_event(second_run, "");
  EXPECT_TRUE(env.leftovers().empty());

  // With overwrite: the old files are saved and the history says repair.
  testing::write_file(env.plugins() / "Plug.plugin/Contents/Info.plist", "changed by the user");
  auto request = request_for("again");
  request.overwrite = true;
  const auto repaired = env.install(request);
  ASSERT_TRUE(repaired.success) << repaired.message;
  // Copied before the next install, so the checks below still see the record of the first
  // overwrite, with its backup folder, after the stored record has moved on.
  const auto state = env.state();
  const auto& record = state.installed_plugins.at("again");
  ASSERT_TRUE(record.backup);
  auto overwritten = record.backup->overwritten_files;
  std::sort(overwritten.begin(), overwritten.end());
  EXPECT_EQ(overwritten, kBundleFiles);
  // Backups keep replaced files apart from newly added ones. All three bundle files were already
  // there, so this overwrite created none and the second list is empty.
  EXPECT_TRUE(record.backup->created_files.empty());
  const fs::path first_backup = record.backup->backup_root;
  EXPECT_EQ(first_backup.parent_path(), env.backups() / "again");
  // The backup holds what was on disk just before the overwrite, here the user's edit, and not the
  // content that the first install wrote. The plugin folder is back to the packaged content in the
  // next check.
  EXPECT_EQ(testing::read_file(first_backup / "Plug.plugin/Contents/Info.plist"), "changed by the user");
  EXPECT_EQ(testing::read_file(env.plugins() / "Plug.plugin/Contents/Info.plist"), "<plist/>");
  ASSERT_EQ(state.install_history.size(), 2u);
  EXPECT_EQ(state.install_history[1].action, models::InstallHistoryAction::Repair);
  EXPECT_EQ(state.install_history[1].backup_root, record.backup->backup_root);

  // A later install replaces the record; the earlier backup folder goes.
  env.t.clock->set(testing::sample_time() + std::chrono::seconds(5));
  // The request still has overwrite set, so this run goes through and makes its own backup, five
  // seconds later on the test's clock. One backup per plugin is kept: the new folder has to differ
  // from the first, and the first has to be gone.
  ASSERT_TRUE(env.install(request).success);
  const auto newer = env.state().installed_plugins.at("again");
  ASSERT_TRUE(newer.backup);
  EXPECT_NE(fs::path(newer.backup->backup_root), first_backup);
  EXPECT_FALSE(fs::exists(first_backup));
  EXPECT_TRUE(fs::exists(newer.backup->backup_root));
}

TEST_F(InstallRoadTest, WithoutAStoredObsLocationTheArchiveStopsAfterInspection) {
  // No store_obs call here. The location is checked only after inspection, because the content
  // decides whether it is needed at all: tools and applications install without it, as the tests
  // above show.
  env.add_entry(entry_with_package(env, "no-obs", "mac", PluginPackageInstallType::Archive,
                                   PluginPackageFileType::Zip, "no-obs.zip"));
  env.web.file("/pkg/no-obs.zip", archive_bytes(ArchiveFormat::Zip, plugin_bundle_items()));

  const auto reply = env.install("no-obs");

  EXPECT_EQ(reply.code, "OBS_PATH_INVALID");
  EXPECT_EQ(reply.message, "OBS Studio is not configured yet. Finish setup before installing plugins.");
  EXPECT_EQ(env.stages("no-obs"),
            (std::vector<std::string>{"preparing", "downloading", "extracting", "inspecting", "error"}));
  expect_one_terminal_event(env.events("no-obs"), "error");
  EXPECT_TRUE(env.state().installed_plugins.empty());
  EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(InstallRoadTest, ArchiveThatFailsToUnpackIsAnErrorWithoutTerminalEvent) {
  env.store_obs();
  env.add_entry(entry_with_package(env, "broken", "mac", PluginPackageInstallType::Archive,
                                   PluginPackageFileType::Zip, "broken.zip"));
  env.web.file("/pkg/broken.zip", "this is not a zip archive at all");
  const std::string before = env.state_text();

  // Written as try and catch because the kind of error is checked as well as the fact that it is
  // thrown. FAIL returns from the test at once, so the checks below run only after the expected
  // exception.
  try {
    env.install("broken");
    FAIL() << "expected the install to fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Archive) << e.display();
  }
  expect_one_terminal_event(env.events("broken"), "");
  EXPECT_EQ(env.state_text(), before);
  // The run left through an exception, and its entry in the registry must still have been
  // released. The state text and the leftovers check cover the other two things a broken run could
  // leave behind.
  EXPECT_FALSE(env.registry.is_running("broken"));
  EXPECT_TRUE(env.leftovers().empty());
}

// Names beyond ASCII, unpacked under the C locale: every file the install
// writes is recorded under its exact name on disk, so uninstalling removes
// them all.
TEST_F(InstallRoadTest, NamesBeyondAsciiAreRecordedAsWrittenAndUninstalled) {
  env.store_obs();
  env.add_entry(entry_with_package(env, "names", "mac", PluginPackageInstallType::Archive,
                                   PluginPackageFileType::Zip, "names.zip"));
  // Two ways of storing an accented name. In code page 437 the byte 82 stands for é, so the first
  // name must arrive as été.ini; it is not valid UTF-8. The second already holds the UTF-8 bytes
  // C3 A9 and must arrive unchanged.
  auto items = plugin_bundle_items();
  items.push_back(ArchiveItem::file("Plug.plugin/Contents/Resources/locale/\x82t\x82.ini", "cp437"));
  items.push_back(ArchiveItem::file("Plug.plugin/Contents/Resources/caf\xC3\xA9.txt", "utf-8"));
  std::string zip = archive_bytes(ArchiveFormat::Zip, items);
  // With the UTF-8 flag cleared, the zip no longer says how its names are encoded, so the reader
  // has to tell the two apart by their bytes. This must happen before the archive is registered on
  // the fake web.
  testing::set_zip_utf8_flag(zip, false);
  env.web.file("/pkg/names.zip", zip);
  testing::ScopedLocale c_locale("C");

  const auto reply = env.install("names");

  ASSERT_TRUE(reply.success) << reply.message;
  const auto on_disk = files_below(env.plugins());
  EXPECT_NE(std::find(on_disk.begin(), on_disk.end(), "Plug.plugin/Contents/Resources/locale/\xC3\xA9t\xC3\xA9.ini"),
            on_disk.end());
  EXPECT_NE(std::find(on_disk.begin(), on_disk.end(), "Plug.plugin/Contents/Resources/caf\xC3\xA9.txt"),
            on_disk.end());
  auto recorded = env.state().installed_plugins.at("names").installed_files;
  std::sort(recorded.begin(), recorded.end());
  // Equality in both directions: no recorded name without a file and no file without a record.
  // Uninstall works from the record, so a name that differs by one byte would leave its file
  // behind, which the last check would notice.
  EXPECT_EQ(recorded, on_disk);

  commands::uninstall_plugin(env.app(), "names");
  EXPECT_TRUE(files_below(env.plugins()).empty());
}

TEST_F(InstallRoadTest, DownloadThatFailsIsANetworkErrorAndLeavesNothing) {
  // An external package, so no OBS location is needed and the 404 is the single cause of failure.
  // The error text must carry the status, and neither a file, a record nor a call to the opener
  // may remain.
  env.add_entry(entry_with_package(env, "gone", "mac", PluginPackageInstallType::External,
                                   PluginPackageFileType::Dmg, "gone.dmg"));
  env.web.status("/pkg/gone.dmg", 404);

  try {
    env.install("gone");
    FAIL() << "expected the install to fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Network);
    EXPECT_NE(e.display().find("404 Not Found"), std::string::npos) << e.display();
  }
  EXPECT_TRUE(files_below(env.installers()).empty());
  EXPECT_TRUE(env.t.desktop.opened().empty());
  EXPECT_TRUE(env.state().installed_plugins.empty());
}

TEST_F(InstallRoadTest, ShortBodyLeavesNoPartialInstallerBehind) {
  env.add_entry(entry_with_package(env, "short", "mac", PluginPackageInstallType::External,
                                   PluginPackageFileType::Pkg, "short.pkg"));
  // An earlier download under the same name. The failed run must not replace or shorten it, which
  // would happen if the new body were written straight to the final path.
  testing::write_file(env.installers() / "short.pkg", "an earlier complete download");
  // Announces more bytes than it sends.
  env.web.on("/pkg/short.pkg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        200'000, "application/octet-stream",
        [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The body is announced as 200,000 bytes and sent in chunks of 50,000. Chunks go out at
          // offsets 0 and 50,000; at offset 100,000 the provider returns false and the transfer
          // breaks off, so the client gets half of what was announced.
          if (offset >= 100'000) return false;
          std::string chunk(50'000, 'p');
          sink.write(chunk.data(), chunk.size());
          return true;
        });
  });

  EXPECT_THROW(env.install("short"), AppError);
  // One file in the folder means that no partly written download lies beside the old one, whatever
  // name it might have had. The next check shows that the old content is intact.
  EXPECT_EQ(files_below(env.installers()), std::vector<std::string>{"short.pkg"});
  EXPECT_EQ(testing::read_file(env.installers() / "short.pkg"), "an earlier complete download");
  EXPECT_TRUE(env.t.desktop.opened().empty());
}

}  // namespace
}  // namespace kestrova::install_test

namespace kestrova::install_test {
namespace {

// A framework's relative links and a versioned library link survive the whole
// road from either archive kind: unpacked, copied, recorded and verified as
// links, and removed by uninstall as links, never through them; the Finder's
// metadata files of the bundle stay out of OBS's folder.
class BundleLinkRoadTest : public InstallRoadTest, public ::testing::WithParamInterface<ArchiveFormat> {};

// Installs a bundle with links, checks each link's stored target, then uninstalls it. A copy that
// follows links would still give readable files, so the targets themselves are compared and not
// just the content.
TEST_P(BundleLinkRoadTest, LinksArriveAsLinksAndLeaveAsLinks) {
  const ArchiveFormat format = GetParam();
  const bool zip = format == ArchiveFormat::Zip;
  env.store_obs();
  env.add_entry(entry_with_package(env, "linked", "mac", PluginPackageInstallType::Archive,
                                   zip ? PluginPackageFileType::Zip : PluginPackageFileType::TarXz,
                                   zip ? "linked.zip" : "linked.tar.xz"));
  auto items = plugin_bundle_items();
  const std::string fw = "Plug.plugin/Contents/Frameworks/Bar.framework/";
  items.push_back(ArchiveItem::file(fw + "Versions/A/Bar", "bar code", 0755));
  items.push_back(ArchiveItem::symlink(fw + "Versions/Current", "A"));
  // A link through another link: Bar points to Versions/Current/Bar, and Current points to A, so
  // it resolves to Versions/A/Bar. It works only if both links arrive with their relative targets
  // unchanged.
  items.push_back(ArchiveItem::symlink(fw + "Bar", "Versions/Current/Bar"));
  items.push_back(ArchiveItem::file("Plug.plugin/Contents/MacOS/libfoo.4.10.0.dylib", "foo"));
  items.push_back(ArchiveItem::symlink("Plug.plugin/Contents/MacOS/libfoo.4.dylib", "libfoo.4.10.0.dylib"));
  items.push_back(ArchiveItem::file("Plug.plugin/Contents/._Info.plist", "apple double"));
  items.push_back(ArchiveItem::file("Plug.plugin/.DS_Store", "finder"));
  env.web.file(zip ? "/pkg/linked.zip" : "/pkg/linked.tar.xz", archive_bytes(format, items));

  const auto reply = env.install("linked");
  ASSERT_TRUE(reply.success) << reply.message;
  const fs::path bundle = env.plugins() / "Plug.plugin/Contents";
  EXPECT_EQ(fs::read_symlink(bundle / "Frameworks/Bar.framework/Versions/Current"), "A");
  EXPECT_EQ(fs::read_symlink(bundle / "Frameworks/Bar.framework/Bar"), "Versions/Current/Bar");
  // Reads through both links, which proves that the chain resolves in the installed location and
  // not just that the link texts match.
  EXPECT_EQ(testing::read_file(bundle / "Frameworks/Bar.framework/Bar"), "bar code");
  EXPECT_EQ(fs::read_symlink(bundle / "MacOS/libfoo.4.dylib"), "libfoo.4.10.0.dylib");
  EXPECT_FALSE(fs::exists(bundle / "._Info.plist"));
  EXPECT_FALSE(fs::exists(env.plugins() / "Plug.plugin/.DS_Store"));

  const auto record = env.state().installed_plugins.at("linked");
  EXPECT_EQ(record.verification_status, models::InstallVerificationStatus::Verified);
  // Refers into the local record, taken before the uninstall, so its size can still be compared
  // with the number of removed entries afterwards.
  const auto& files = record.installed_files;
  for (const char* link : {"Plug.plugin/Contents/Frameworks/Bar.framework/Versions/Current",
                           "Plug.plugin/Contents/Frameworks/Bar.framework/Bar",
                           "Plug.plugin/Contents/MacOS/libfoo.4.dylib"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), link), files.end()) << link;
  }

  const auto removed = commands::uninstall_plugin(env.app(), "linked");
  EXPECT_TRUE(removed.success);
  // Links count as entries of their own. The archive gives eight: three bundle files, the
  // framework binary, the versioned library and three links; the two Finder files are not
  // installed and so are not counted.
  EXPECT_EQ(removed.removed_files, files.size());
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as existing. A plain fs::exists on the path would report such a link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env.plugins() / "Plug.plugin")));
}

// The plugins folder on a 2 MiB disk that a recording keeps nearly full: an
// overwrite whose new binary does not fit fails, and the tracked plugin, its
// record and the disk all stay as they were.
TEST_F(InstallRoadTest, OverwriteOnAFullDiskKeepsTheInstalledPluginWholeAndTracked) {
  env.store_obs();
  // Mounted over the plugins folder before the first install, so the plugin's files really live on
  // the small disk. Where mounting is not allowed the test is skipped, since the folder would then
  // have the space of the normal disk.
  testing::SmallDisk disk(env.plugins(), "2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  env.add_entry(entry_with_package(env, "mt", "mac", PluginPackageInstallType::Archive,
                                   PluginPackageFileType::TarXz, "mt.tar.xz"));
  const std::string old_binary(800000, 'o');
  auto items = plugin_bundle_items();
  items[1] = ArchiveItem::file("Plug.plugin/Contents/MacOS/plug", old_binary, 0755);
  env.web.file("/pkg/mt.tar.xz", archive_bytes(ArchiveFormat::TarXz, items));
  ASSERT_TRUE(env.install("mt").success);
  const std::string tracked = env.state_text();

  // Old and new binary come to 2,000,000 bytes together, while the disk holds 2,097,152. That
  // leaves under 100,000 bytes for everything else, so the recording written below is what makes
  // the overwrite run out of space.
  items[1] = ArchiveItem::file("Plug.plugin/Contents/MacOS/plug", std::string(1200000, 'n'), 0755);
  env.web.file("/pkg/mt.tar.xz", archive_bytes(ArchiveFormat::TarXz, items));
  // Written after the first install, which has to succeed, and before the overwrite, which has to
  // fail.
  testing::SmallDisk::fill(disk.path() / "recording.mov", 300000);
  auto request = request_for("mt");
  request.overwrite = true;
  const auto reply = env.install(request);

  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, "INSTALL_FAILED");
  EXPECT_NE(reply.message.find("No space left on device"), std::string::npos) << reply.message;
  EXPECT_NE(reply.message.find("Changes from this run were rolled back."), std::string::npos) << reply.message;
  // The old binary is compared in full, so a truncated or half-replaced file fails here. The
  // listing that follows also rules out temporary files left inside the bundle.
  EXPECT_EQ(testing::read_file(env.plugins() / "Plug.plugin/Contents/MacOS/plug"), old_binary);
  EXPECT_EQ(files_below(env.plugins() / "Plug.plugin"),
            (std::vector<std::string>{"Contents/Info.plist", "Contents/MacOS/plug", "Contents/Resources/locale/en-US.ini"}));
  EXPECT_EQ(env.state_text(), tracked);
  // The failed run may have saved old files before it ran out of space. Rolling back includes
  // removing that backup, since the restored record does not refer to it.
  EXPECT_FALSE(fs::exists(env.backups() / "mt"));
}

// --- a state file that cannot be written ------------------------------------------------

enum class StateBlocker { ReadOnlyDisk, LockedFile, FullDisk };

struct StateCase {
  const char* label;
  StateBlocker blocker;
  // With {state} and {folder} for the paths.
  std::string message;
  // Tells whether the blocker can be noticed before the download. It is true for the full disk
  // alone, where the failure shows up when the journal is written; the test turns it into an
  // expected request count of 1 or 0.
  bool downloaded;
};

// GoogleTest finds this function through the parameter's namespace and uses it to show the case in
// its output. Without it, a struct it cannot print is shown as raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

class UnwritableStateTest : public InstallRoadTest, public ::testing::WithParamInterface<StateCase> {};

// The configuration folder (which holds state.json and the runs' journals)
// is a small tmpfs. An install that could not be recorded is refused before
// its download when that can be known (a read-only disk, a locked state
// file); on a full disk the run stops at its journal, before its first
// change, so a second try finds nothing in its way. Each reply names the
// file or folder and the reason ({journal}: the run's journal, whose name
// ends in random letters).
TEST_P(UnwritableStateTest, NoUntrackedFilesAreLeft) {
  const StateCase& c = GetParam();
  // Mounted before store_obs, so that the state file is created on the small disk. Mounting
  // afterwards would hide a file already written to the folder underneath.
  testing::SmallDisk disk(env.app().folders.config, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  env.store_obs();
  env.add_entry(entry_with_package(env, "sv", "mac", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                                   "sv.zip"));
  env.web.file("/pkg/sv.zip", archive_bytes(ArchiveFormat::Zip, plugin_bundle_items()));
  const fs::path state = commands::state_file_path(env.app());
  const std::string before = env.state_text();
  // Created for all three cases but set only for the locked file. The paths and the state text are
  // taken before the blocker is applied, because from then on the setup could not write either.
  testing::Immutable locked(state);
  switch (c.blocker) {
    case StateBlocker::ReadOnlyDisk:
      ASSERT_TRUE(disk.set_read_only(true));
      break;
    case StateBlocker::LockedFile:
      if (!locked.set()) GTEST_SKIP() << "the immutable attribute cannot be set here";
      break;
    case StateBlocker::FullDisk:
      testing::SmallDisk::fill(disk.path() / "filler");
      break;
  }
  // The parameter is shared and const, so the placeholders are filled in on a copy. One occurrence
  // of each key is replaced, which suffices because no message contains the same key twice;
  // {journal} is left in place for the comparison below.
  std::string message = c.message;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{state}", state.string()},
                                   {"{folder}", state.parent_path().string()}}) {
    if (auto at = message.find(key); at != std::string::npos) message.replace(at, key.size(), value);
  }

  const auto reply = env.install("sv");

  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, "INSTALL_FAILED");
  // Only the full-disk message has this part. The text is split around the placeholder: the head
  // ends in install-sv- and the tail starts with .journal, and the random letters between them are
  // not compared.
  if (const auto at = message.find("{journal}"); at != std::string::npos) {
    const std::string head = message.substr(0, at);
    const std::string tail = message.substr(at + std::string_view("{journal}").size());
    EXPECT_TRUE(reply.message.starts_with(head) && reply.message.ends_with(tail)) << reply.message;
  } else {
    EXPECT_EQ(reply.message, message);
  }
  EXPECT_EQ(env.web.count("/pkg/sv.zip"), c.downloaded ? 1 : 0);
  EXPECT_EQ(files_below(env.plugins()), std::vector<std::string>{});
  // files_below lists files, so an empty bundle folder might escape the previous check. This one
  // makes sure that not even the folder was created.
  EXPECT_FALSE(fs::exists(env.plugins() / "Plug.plugin"));
  EXPECT_EQ(env.state_text(), before);
  expect_one_terminal_event(env.events("sv"), "error");
  EXPECT_EQ(env.leftovers(), std::vector<std::string>{});

  // Once the state file can be written again, the same install goes through.
  locked.clear();
  disk.set_read_only(false);
  fs::remove(disk.path() / "filler");
  const auto retry = env.install("sv");
  ASSERT_TRUE(retry.success) << retry.message;
  EXPECT_EQ(files_below(env.plugins()), kBundleFiles);
  EXPECT_EQ(env.state().installed_plugins.count("sv"), 1u);
}

// The blockers differ in where the run stops and which path is named. A read-only disk is reported
// for the folder and a locked file for the state file itself, both before the download; a full
// disk is reported for the journal, after the download but before the first change.
INSTANTIATE_TEST_SUITE_P(
    Blockers, UnwritableStateTest,
    ::testing::Values(
        StateCase{"read_only_disk", StateBlocker::ReadOnlyDisk,
                  "Plugin sv was not installed because the install could not be recorded in Kestrova's state file: "
                  "I/O error: Could not write to {folder}: Read-only file system (os error 30). Nothing was "
                  "downloaded or changed.",
                  false},
        StateCase{"locked_state_file", StateBlocker::LockedFile,
                  "Plugin sv was not installed because the install could not be recorded in Kestrova's state file: "
                  "I/O error: Could not write to {state}: Operation not permitted (os error 1). Nothing was "
                  "downloaded or changed.",
                  false},
        StateCase{"full_disk", StateBlocker::FullDisk,
                  "Plugin sv was not installed because its journal could not be written: I/O error: Could not write "
                  "the journal {folder}/journals/install-sv-{journal}.journal: No space left on device (os error 28). "
                  "Nothing was changed.",
                  true}),
    [](const auto& p) { return std::string(p.param.label); });

// Shares the prefix Formats with the release asset suite without a clash, because the full test
// name also contains the suite name. The lambda is needed for readable names; by default the
// suffix would be the parameter's index.
INSTANTIATE_TEST_SUITE_P(Formats, BundleLinkRoadTest, ::testing::Values(ArchiveFormat::Zip, ArchiveFormat::TarXz),
                         [](const auto& p) { return p.param == ArchiveFormat::Zip ? "zip" : "tar_xz"; });

}  // namespace
}  // namespace kestrova::install_test
