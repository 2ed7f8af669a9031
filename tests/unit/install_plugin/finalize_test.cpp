// The finalizers' own rules: history actions, backup records, the legacy
// theme test, the tool texts, installer hand-off and script installs.
#include <gtest/gtest.h>

#include "commands/install_plugin/external.h"
#include "commands/install_plugin/finalize.h"
#include "commands/install_plugin/script.h"
#include "unit/install_plugin/install_fixture.h"
#include "utils/errors.h"

namespace kestrova::install_test {
namespace {

using models::InstalledPluginStatus;
using models::PluginPackageFileType;

// --- history action and backup record --------------------------------------------------

TEST(HistoryActionTest, InstallRepairOrUpdate) {
  using models::InstallHistoryAction;
  // Each record is a copy of an earlier one with one field changed. `missing` thus also carries
  // the old version 0.9.0, which lets its case show which of the two differences wins.
  models::InstalledPluginRecord same;
  same.installed_version = "1.0.0";
  models::InstalledPluginRecord older = same;
  older.installed_version = "0.9.0";
  models::InstalledPluginRecord missing = older;
  missing.status = InstalledPluginStatus::MissingFiles;
  // Same version in another spelling. It is expected to count as an update, so the comparison is
  // on the version text: "v1.0.0" is not equal to "1.0.0".
  models::InstalledPluginRecord spelled = same;
  spelled.installed_version = "v1.0.0";

  EXPECT_EQ(commands::infer_install_history_action(std::nullopt, "1.0.0"), InstallHistoryAction::Install);
  EXPECT_EQ(commands::infer_install_history_action(same, "1.0.0"), InstallHistoryAction::Repair);
  EXPECT_EQ(commands::infer_install_history_action(older, "1.0.0"), InstallHistoryAction::Update);
  // The version differs as it does for `older`, but missing files take precedence and make this a
  // repair.
  EXPECT_EQ(commands::infer_install_history_action(missing, "1.0.0"), InstallHistoryAction::Repair);
  EXPECT_EQ(commands::infer_install_history_action(spelled, "1.0.0"), InstallHistoryAction::Update);
}

TEST(BackupRecordTest, NoneWithoutABackupFolderElseTheSessionsFiles) {
  commands::CopySessionOutcome outcome;
  outcome.copied = {"a", "b", "c"};
  outcome.created = {"a", "c"};
  // Copied and created files alone do not make a record. Without a backup folder there is nothing
  // to restore from, so the result is empty.
  EXPECT_EQ(commands::build_install_backup_record(outcome), std::nullopt);

  outcome.backup_folder = "/data/install-backups/p/20260304-050607";
  // Each overwritten item holds the target, its saved copy and the relative path. The record keeps
  // just the relative path "b"; "a" and "c" had no earlier file and are listed as created.
  outcome.overwritten = {{"/t/b", "/data/install-backups/p/20260304-050607/b", "b"}};
  const auto record = commands::build_install_backup_record(outcome);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->backup_root, "/data/install-backups/p/20260304-050607");
  EXPECT_EQ(record->overwritten_files, std::vector<std::string>{"b"});
  EXPECT_EQ(record->created_files, (std::vector<std::string>{"a", "c"}));
}

// --- themes ------------------------------------------------------------------------------

struct LegacyCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite and use
  // only letters, digits and underscores.
  const char* name;
  std::vector<std::string> files;
  // The OBS version as text, or empty when it is not known. An unknown or unreadable version is
  // expected to give false.
  std::optional<std::string> version;
  bool legacy;
};

class LegacyThemeTest : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyThemeTest, Decides) {
  EXPECT_EQ(commands::is_legacy_theme_install(GetParam().files, GetParam().version), GetParam().legacy);
}

// The cases mark out the rule. A .qss file must lie at the top level, in any letter case, and no
// .obt or .ovt may appear at any depth. The version line runs between 30.1.2 and 30.2.0: "v30.2.0"
// passes, while 30.2.0-beta1 sorts before the release and fails. "30.2" has no third part and is
// treated like no version.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyThemeTest,
    ::testing::Values(LegacyCase{"TopQssRecentObs", {"Dark.qss", "Dark/bg.png"}, "31.0.0", true},
                      LegacyCase{"OlderObs", {"Dark.qss"}, "30.1.2", false},
                      LegacyCase{"NoVersion", {"Dark.qss"}, std::nullopt, false},
                      LegacyCase{"LeadingV", {"Dark.qss"}, "v30.2.0", true},
                      LegacyCase{"PreRelease", {"Dark.qss"}, "30.2.0-beta1", false},
                      LegacyCase{"TwoPartVersion", {"Dark.qss"}, "30.2", false},
                      LegacyCase{"WithVariant", {"Dark.qss", "Dark.ovt"}, "31.0.0", false},
                      LegacyCase{"NestedDescriptor", {"Dark.qss", "Dark/x.OBT"}, "31.0.0", false},
                      LegacyCase{"QssOnlyInAFolder", {"Dark/Dark.qss"}, "31.0.0", false},
                      LegacyCase{"CapitalExtension", {"DARK.QSS"}, "31.0.0", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LegacyThemeTest, FollowUpMessageNamesTheVersionOrRecentBuilds) {
  auto entry = base_entry("t");
  entry.name = "Dark";
  EXPECT_EQ(commands::build_legacy_theme_followup_message("/themes", entry, std::string("31.0.0")),
            "Dark was installed as an OBS theme into /themes, but this package only includes a legacy .qss theme. "
            "OBS 31.0.0 expects .obt/.ovt theme files for the theme picker. The theme may not appear in OBS. Review "
            "the source page for an updated package or manual instructions.");
  // Without a version the sentence speaks of recent builds instead. The spaces at both ends of the
  // searched text check that it is joined properly to the sentences around it.
  EXPECT_NE(commands::build_legacy_theme_followup_message("/themes", entry, std::nullopt)
                .find(" Recent OBS builds expect .obt/.ovt theme files for the theme picker. "),
            std::string::npos);
}

// --- tools ----------------------------------------------------------------------------------

struct ToolCase {
  // One catalog entry shape and the outcome it must lead to. The follow-up steps, install type and
  // key files are copied into the entry; the status and reply are what the test expects back.
  const char* name;
  std::vector<std::string> followup_steps;
  std::optional<models::ResourceInstallType> install_type;
  std::vector<std::string> key_files;  // relative paths
  InstalledPluginStatus status;
  // {dest} stands for the tool folder.
  std::string reply;
};

class ToolTextTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolTextTest, RecordsAndRepliesByTheEntry) {
  const ToolCase& c = GetParam();
  InstallEnv env;
  auto entry = base_entry("tool");
  entry.name = "Tool";
  entry.obs_followup_steps.assign(c.followup_steps.begin(), c.followup_steps.end());
  entry.resource_install_type = c.install_type;
  for (const auto& f : c.key_files) entry.primary_entry_files.push_back({"page", f, f});
  testing::TempDir source;
  testing::write_file(source.path() / "a.html", "a");
  testing::write_file(source.path() / "b.html", "b");
  // The folder comes from the same function the install code offers for it, so the expected texts
  // follow its layout instead of repeating it.
  const fs::path dest = commands::managed_tool_folder(env.app(), entry);
  std::atomic<bool> flag{false};

  // Takes a list of source and destination pairs, here a single one that places the whole source
  // folder in `dest`. The flag stays false, so no cancellation interferes.
  const auto reply = commands::finalize_standalone_operations_install(
      env.app(), entry, {{source.path(), dest}}, dest, false, std::string("pkg"), flag);

  ASSERT_TRUE(reply.success) << reply.message;
  std::string expected = c.reply;
  // Replaces the placeholders one by one until none is found; 6 is the length of "{dest}". The
  // case FollowUpWithKeyFiles goes round three times, once for the folder and once for each of its
  // two key files.
  for (std::size_t at; (at = expected.find("{dest}")) != std::string::npos;) {
    expected.replace(at, 6, dest.string());
  }
  EXPECT_EQ(reply.message, expected);
  const auto state = env.state();
  const auto& record = state.installed_plugins.at("tool");
  EXPECT_EQ(record.status, c.status);
  // The install kind follows from the status: a tool that leaves the user a manual step is
  // recorded as guided, any other case here as full.
  EXPECT_EQ(record.install_kind, c.status == InstalledPluginStatus::ManualStep ? models::InstallKind::Guided
                                                                              : models::InstallKind::Full);
  EXPECT_EQ(record.verification_status, models::InstallVerificationStatus::Verified);
  EXPECT_EQ(record.package_id, "pkg");
  EXPECT_EQ(record.download_path, dest.string());
  // The last event has to carry the same text as the reply, so the progress view and the command
  // result cannot disagree.
  EXPECT_EQ(env.events("tool").back()["detail"], expected);
}

// Either follow-up steps or the dock bundle type is enough to require a manual step. Key files
// show up in the text only together with follow-up steps: the dock bundle has one and its message
// leaves it out. With neither, the tool counts as installed and the message names no folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolTextTest,
    ::testing::Values(
        ToolCase{"FollowUpWithKeyFiles", {"Add a browser source"}, std::nullopt, {"a.html", "b.html"},
                 InstalledPluginStatus::ManualStep,
                 "Tool was extracted into {dest}. Complete the OBS setup steps using the installed files. Key "
                 "files: {dest}/a.html | {dest}/b.html."},
        ToolCase{"FollowUpWithoutKeyFiles", {"Add a dock"}, std::nullopt, {}, InstalledPluginStatus::ManualStep,
                 "Tool was extracted into {dest}. Complete the OBS setup steps using the installed files."},
        ToolCase{"DockBundleWithKeyFiles", {}, models::ResourceInstallType::DockBundle, {"a.html"},
                 InstalledPluginStatus::ManualStep,
                 "Tool was installed into {dest}. Review the installed files and complete the OBS setup steps from "
                 "the plugin details page."},
        ToolCase{"PlainApplication", {}, std::nullopt, {}, InstalledPluginStatus::Installed,
                 "Tool was installed into the managed desktop tools library."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ToolFolderTest, ModuleNameMustBeOneFolderName) {
  InstallEnv env;
  // None of these names is a single folder inside the tools library. The empty name and "." would
  // mean the library itself, ".." its parent, and "a/b" a nested path, so an install could land on
  // or outside other tools' files.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    auto entry = base_entry("x");
    entry.module_name = bad;
    EXPECT_THROW(commands::managed_tool_folder(env.app(), entry), AppError) << bad;
  }
  EXPECT_TRUE(fs::is_directory(env.tools()));
}

// --- installers -----------------------------------------------------------------------------

enum class Opens { File, Folder, Nothing };

// One downloaded file and what the hand-off may do with it. File name and declared type are
// separate inputs because they can contradict each other, and several cases do so deliberately.
struct HandOffCase {
  const char* name;
  std::string file_name;
  std::optional<PluginPackageFileType> type;
  Opens opens;
  // The guidance for an opened installer or AppImage; empty for a Windows
  // installer and for a file that is not opened.
  std::string guidance;
};

#ifdef __APPLE__
// There are just two expectations, so every build that is not for Apple uses the Linux ones.
constexpr bool kLinuxBuild = false;
#else
constexpr bool kLinuxBuild = true;
#endif

// Expected for .dmg, .pkg and .mpkg on both builds, because those endings are in the list of
// openable types on Linux as well.
constexpr const char* kMacGuidance =
    "macOS will open the package next. Approve any Gatekeeper prompts, finish the installer, then restart OBS if "
    "needed.";
constexpr const char* kLinuxGuidance =
    "Your Linux package is ready. Open it with your package manager to finish the guided install.";

class HandOffTest : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOffTest, OpensOnlyInstallersThisSystemOpensAndSaysWhatHappened) {
  const HandOffCase& c = GetParam();
  InstallEnv env;
  // All cases write the same content, so the outcome can depend only on the file name and the
  // declared type.
  const fs::path installer = env.installers() / c.file_name;
  testing::write_file(installer, "installer");
  const auto entry = base_entry("vendor");

  const auto reply = commands::finalize_external_download(env.app(), entry, "Installer (macOS)", installer,
                                                          std::nullopt, c.type);

  ASSERT_TRUE(reply.success);
  const std::string path = installer.string();
  // Decided by the declared type alone. These files are not opened in this test, and neither is
  // their folder.
  const bool windows = c.type == PluginPackageFileType::Exe || c.type == PluginPackageFileType::Msi;
  // Opening the folder does not count as starting the installer, even though something was opened.
  const bool started = c.opens == Opens::File;
  std::vector<std::string> opened;
  if (c.opens == Opens::File) opened.push_back(path);
  if (c.opens == Opens::Folder) opened.push_back(env.installers().string());
  EXPECT_EQ(env.t.desktop.opened(), opened);
  EXPECT_TRUE(fs::exists(installer));
  EXPECT_EQ(reply.installer_started, started);
  EXPECT_EQ(reply.message, started ? "Plugin vendor downloaded and its installer was opened."
                                   : "Plugin vendor downloaded successfully, but the installer could not be "
                                     "started automatically.");
  // The page may offer to open the file by hand if it is a Windows installer or was already opened
  // as an installer. When just the folder was opened no manual path is given, though
  // `download_path` still tells where the file is.
  EXPECT_EQ(reply.can_open_installer_manually, windows || started);
  EXPECT_EQ(reply.manual_installer_path, windows || started ? std::optional<std::string>(path) : std::nullopt);
  EXPECT_EQ(reply.download_path, path);

  const std::string endings = kLinuxBuild ? ".pkg, .mpkg, .dmg, .deb, .rpm" : ".pkg, .mpkg, .dmg";
  // Works out the one explanation that must appear in the events and in the history. The Windows
  // text comes first because those cases also have empty guidance and would otherwise fall into
  // the branch for names that are not opened.
  std::string handoff = c.guidance;
  if (windows) {
    // The launch error brings its own full stop and the surrounding sentence adds another, so the
    // exact match contains two.
    handoff = "The installer was downloaded to " + path +
              ", but it could not be started automatically: Automatic Windows installer launch is only "
              "available on Windows.. Use \u201cOpen installer manually\u201d to continue.";
  } else if (handoff.empty()) {
    handoff = "The file " + path + " was not opened: its name does not end in an installer type that this system "
              "opens to install (" + endings + "). Its folder was opened instead; check the file before you open "
              "it yourself.";
  }
  const auto events = env.events("vendor");
  expect_one_terminal_event(events, "manual");
  EXPECT_EQ(events.front()["stage"], "verifying");
  EXPECT_EQ(events.front()["progress"], 94);
  EXPECT_EQ(events.front()["message"], "Verifying Installer (macOS)");
  EXPECT_EQ(events.front()["detail"], "Checking that the downloaded installer exists at " + path + ".");
  // The Windows cases go from verifying straight to manual, as no launch is announced for a file
  // that is not opened.
  const std::vector<std::string> stages =
      windows ? std::vector<std::string>{"verifying", "manual"}
              : std::vector<std::string>{"verifying", "launching-installer", "manual"};
  EXPECT_EQ(env.stages("vendor"), stages);
  if (!windows) {
    const auto launching = env.first_event("vendor", "launching-installer");
    EXPECT_EQ(launching["detail"], handoff);
    // The message follows the guidance, not what is opened. For v.AppImage the folder is opened,
    // yet there is guidance, so the message still reads "Opening Installer (macOS)".
    EXPECT_EQ(launching["message"], c.guidance.empty() ? "Opening the folder of Installer (macOS)"
                                                       : "Opening Installer (macOS)");
  }
  EXPECT_EQ(events.back()["message"], "Installer (macOS) downloaded");
  EXPECT_EQ(events.back()["detail"], handoff);
  // The history entry keeps the same explanation, so the user can find it again after the events
  // are gone.
  EXPECT_EQ(env.state().install_history.back().message, handoff);
}

using T = PluginPackageFileType;

// The last extension decides: "installer.dmg.jar" is a .jar and gets its folder opened, and
// capitals as in .PKG make no difference. A .deb is opened only on the Linux build. An AppImage is
// not opened even under its proper name, but that name earns it its own guidance, which "v.sh"
// declared as AppImage does not get.
INSTANTIATE_TEST_SUITE_P(
    Types, HandOffTest,
    ::testing::Values(
        HandOffCase{"Dmg", "v.dmg", T::Dmg, Opens::File, kMacGuidance},
        HandOffCase{"PkgInCapitals", "Plugin Setup.PKG", T::Pkg, Opens::File, kMacGuidance},
        HandOffCase{"Mpkg", "v.mpkg", T::Pkg, Opens::File, kMacGuidance},
        HandOffCase{"Deb", "v.deb", T::Deb, kLinuxBuild ? Opens::File : Opens::Folder,
                    kLinuxBuild ? kLinuxGuidance : ""},
        HandOffCase{"AppImage", "v.AppImage", T::AppImage, Opens::Folder,
                    "The AppImage was downloaded. Open the folder, mark it executable if needed, and launch it from "
                    "there."},
        // a resource page's installer: only its name can tell
        HandOffCase{"NoTypePkg", "Setup.pkg", std::nullopt, Opens::File,
                    "Finish the vendor flow to complete installation."},
        HandOffCase{"NoTypeOtherName", "v.bin", std::nullopt, Opens::Folder, ""},
        HandOffCase{"NoTypeTerminal", "Gradient Source Installer.terminal", std::nullopt, Opens::Folder, ""},
        // a declared type does not make a runnable file an installer
        HandOffCase{"DmgNamedTerminal", "Gradient Source Installer.terminal", T::Dmg, Opens::Folder, ""},
        HandOffCase{"DmgNamedDesktop", "gradient.desktop", T::Dmg, Opens::Folder, ""},
        HandOffCase{"PkgNamedCommand", "install.command", T::Pkg, Opens::Folder, ""},
        HandOffCase{"DmgNamedJar", "installer.dmg.jar", T::Dmg, Opens::Folder, ""},
        HandOffCase{"AppImageNamedOtherwise", "v.sh", T::AppImage, Opens::Folder, ""},
        HandOffCase{"Exe", "v.exe", T::Exe, Opens::Nothing, ""},
        HandOffCase{"Msi", "v.msi", T::Msi, Opens::Nothing, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HandOffFailureTest, MissingFileOrOpenerFailureRecordsNothing) {
  InstallEnv env;
  const auto entry = base_entry("vendor");
  const fs::path missing = env.installers() / "gone.pkg";
  // A try block is used because the message is checked as well as the throw. FAIL() is reached if
  // nothing was thrown; it returns from the test and is not itself caught below.
  try {
    commands::finalize_external_download(env.app(), entry, "pkg", missing, std::nullopt, PluginPackageFileType::Pkg);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(),
              "The installer download finished, but the file could not be found at " + missing.string() + ".");
  }
  // A folder with an installer's name exists and has the right ending, so it passes a plain
  // existence check. It needs its own refusal and gets a different message from the missing file.
  fs::create_directories(env.installers() / "folder.pkg");
  try {
    commands::finalize_external_download(env.app(), entry, "pkg", env.installers() / "folder.pkg", std::nullopt,
                                         PluginPackageFileType::Pkg);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "The downloaded installer path is not a file: " + (env.installers() / "folder.pkg").string() + ".");
  }
  testing::write_file(env.installers() / "ok.pkg", "x");
  // Makes the test desktop report a failure on opening. The file itself is in order this time, so
  // the error can only come from the opening step and has to reach the caller unchanged.
  env.t.desktop.open_error = "Could not start xdg-open: No such file";
  try {
    commands::finalize_external_download(env.app(), entry, "pkg", env.installers() / "ok.pkg", std::nullopt,
                                         PluginPackageFileType::Pkg);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    EXPECT_EQ(e.display(), "Could not start xdg-open: No such file");
  }
  // A failed opener must not cost the user the download, so the file stays.
  EXPECT_TRUE(fs::exists(env.installers() / "ok.pkg"));
  // The state is still empty after all three attempts. An install is thus recorded only after the
  // opening has worked; saving earlier would leave a record of a hand-off that did not happen.
  EXPECT_EQ(env.state_text(), "");
  expect_one_terminal_event(env.events("vendor"), "");
}

TEST(HandOffFailureTest, CancelPendingAfterTheDownloadRemovesTheInstaller) {
  testing::TempDir dir;
  const fs::path installer = dir.path() / "x.pkg";
  testing::write_file(installer, "x");
  std::atomic<bool> flag{false};
  // With the flag clear the call does nothing: no exception, and the installer stays in place.
  EXPECT_NO_THROW(commands::cancel_before_opening_download(flag, installer));
  EXPECT_TRUE(fs::exists(installer));
  flag = true;
  try {
    commands::cancel_before_opening_download(flag, installer);
    FAIL();
  } catch (const AppError& e) {
    // The kind matters as well as the text, because it tells a cancellation apart from an ordinary
    // error message.
    EXPECT_EQ(e.kind(), AppError::Kind::Canceled);
    EXPECT_EQ(e.display(), "The download was canceled and the downloaded file was removed.");
  }
  EXPECT_FALSE(fs::exists(installer));
  // Nothing to delete is still a cancellation.
  EXPECT_THROW(commands::cancel_before_opening_download(flag, installer), AppError);
}

TEST(HandOffFailureTest, ReplacingAManagedInstallDeletesItsBackup) {
  InstallEnv env;
  // A backup left by an earlier managed install. It must exist on disk for its removal to prove
  // anything.
  const fs::path old_backup = env.backups() / "vendor" / "20260101-000000";
  testing::write_file(old_backup / "file", "saved");
  models::PersistedState state;
  models::InstalledPluginRecord previous;
  previous.plugin_id = "vendor";
  previous.installed_version = "0.9.0";
  // Ties the folder to the saved record. The finalizer can learn about the old backup only through
  // the record it replaces.
  previous.backup = models::InstallBackupRecord{old_backup.string(), {"file"}, {}};
  state.installed_plugins["vendor"] = previous;
  // Saved to disk beforehand because the finalizer gets the application handle and not this
  // `state` object.
  commands::save_state(env.app(), state);
  testing::write_file(env.installers() / "v.pkg", "x");

  // The plugin moves from a managed install to an external installer. The new record has no
  // backup, so once it replaces the old one nothing would refer to the old folder any more, and it
  // is deleted.
  ASSERT_TRUE(commands::finalize_external_download(env.app(), base_entry("vendor"), "pkg", env.installers() / "v.pkg",
                                                   std::string("p"), PluginPackageFileType::Pkg)
                  .success);
  EXPECT_FALSE(fs::exists(old_backup));
  const auto saved = env.state();
  // The earlier record had version 0.9.0, which differs from the version of the entry, so the
  // history shows an update and not a first install.
  EXPECT_EQ(saved.install_history.back().action, models::InstallHistoryAction::Update);
  EXPECT_EQ(saved.installed_plugins.at("vendor").backup, std::nullopt);
}

// --- scripts --------------------------------------------------------------------------------

TEST(ScriptAttachTest, EightLinesWithThePathTwice) {
  // The path contains spaces and must appear as it is both times, without quotes or escapes, so
  // that the user can copy it.
  EXPECT_EQ(commands::build_script_attach_instructions("/Users/me/OBS Scripts/my tool.lua"),
            "Installed OBS Script:\n/Users/me/OBS Scripts/my tool.lua\n\nEnable it in OBS:\n1. Open OBS\n"
            "2. Go to Tools -> Scripts\n3. Click \"+\"\n4. Select this file: /Users/me/OBS Scripts/my tool.lua");
}

// Shared setup for installing one script file. The tests steer it through the members: the
// download's content, the entry's module name, the cancel flag and the event hook.
class ScriptInstallTest : public ::testing::Test {
 protected:
  ScriptInstallTest() {
    env.store_obs();
    testing::write_file(download.path() / "tool.lua", "-- v1");
    // Names the subfolder of the scripts library, so the script ends up at my-script/tool.lua.
    entry.module_name = "my-script";
  }
  // Runs the install with the current members, so a test can change the download or the entry
  // between two calls and install again.
  models::InstallResponse install(bool overwrite) {
    return commands::install_script_file(env.app(), entry, download.path() / "tool.lua", "tool.lua", overwrite, flag);
  }

  InstallEnv env;
  testing::TempDir download;
  models::PluginCatalogEntry entry = base_entry("script");
  std::atomic<bool> flag{false};
};

TEST_F(ScriptInstallTest, ReinstallConflictsWithoutOverwriteAndRepairsWithIt) {
  ASSERT_TRUE(install(false).success);
  const fs::path script = env.scripts() / "my-script" / "tool.lua";
  // Paths are recorded relative to the scripts library, including the module folder, and the
  // conflict and backup lists below use the same form.
  EXPECT_EQ(env.state().installed_plugins.at("script").installed_files, std::vector<std::string>{"my-script/tool.lua"});
  const std::string after_first = env.state_text();

  // The file from the first install is now in the way. A conflict is an answer with a code and a
  // list, not an exception, so that the page can ask the user and call again with overwrite.
  const auto conflict = install(false);
  EXPECT_EQ(conflict.code, "FILE_CONFLICT");
  EXPECT_EQ(conflict.conflicts, std::vector<std::string>{"my-script/tool.lua"});
  EXPECT_EQ(conflict.message,
            "Installing Plugin script would overwrite files that already exist in your managed OBS scripts library.");
  EXPECT_EQ(env.state_text(), after_first);

  // Gives the installed file content that neither download has. The backup must hold this edit; if
  // it held "-- v1", the user's change would be lost.
  testing::write_file(script, "-- edited by the user");
  testing::write_file(download.path() / "tool.lua", "-- v2");
  ASSERT_TRUE(install(true).success);
  const auto state = env.state();
  const auto& record = state.installed_plugins.at("script");
  ASSERT_TRUE(record.backup);
  EXPECT_EQ(record.backup->overwritten_files, std::vector<std::string>{"my-script/tool.lua"});
  EXPECT_EQ(testing::read_file(fs::path(record.backup->backup_root) / "my-script/tool.lua"), "-- edited by the user");
  EXPECT_EQ(testing::read_file(script), "-- v2");
  // The record exists and the version is the same, so overwriting counts as a repair even though
  // the file content changed.
  EXPECT_EQ(state.install_history.back().action, models::InstallHistoryAction::Repair);
  EXPECT_EQ(state.install_history.back().backup_root, record.backup->backup_root);

  // The next install deletes that backup once its own record is saved.
  env.t.clock->set(testing::sample_time() + std::chrono::seconds(3));
  // The clock was moved on so that this run does not share its time with the previous backup.
  // `record` points into the state loaded before this install and therefore still names the older
  // backup folder, which must now be gone.
  ASSERT_TRUE(install(true).success);
  EXPECT_FALSE(fs::exists(record.backup->backup_root));
}

TEST_F(ScriptInstallTest, CancelBeforeVerificationRollsBack) {
  // Raises the cancel flag from inside the install, at the "installing" stage, so the cancellation
  // falls before verification and there may be changes to undo.
  env.hook.set_hook([&](const json& event) {
    if (event["stage"] == "installing") flag = true;
  });
  const auto reply = install(false);
  EXPECT_EQ(reply.code, "CANCELED");
  EXPECT_EQ(reply.message,
            "The install was canceled before verification completed. Changes from this run were rolled back.");
  // The module folder was created by this run, so the rollback has to remove the folder too and
  // not just the script in it.
  EXPECT_FALSE(fs::exists(env.scripts() / "my-script"));
  EXPECT_TRUE(env.state().installed_plugins.empty());
}

TEST_F(ScriptInstallTest, UnusableModuleNameIsRefusedBeforeAnythingIsCopied) {
  // Would resolve to the parent of the scripts library.
  entry.module_name = "..";
  EXPECT_THROW(install(false), AppError);
  // Not even the library folder exists, so the name is checked before any folder is created.
  EXPECT_FALSE(fs::exists(env.scripts()));
}

}  // namespace
}  // namespace kestrova::install_test
