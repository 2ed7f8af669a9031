// Installing a downloaded update over a fake Kestrova.app in a temporary
// folder: the checks of the archive, the replacement, the checks after it and
// the relaunch through the injected process starter.

#include <plist/plist.h>
#include <gtest/gtest.h>

#include "commands/update/check.h"
#include "commands/update/download.h"
#include "commands/update/install.h"
#include "commands/update/update.h"
#include "unit/update/update_fixture.h"

namespace kestrova::testing::update {
namespace {

using commands::install_app_update;
using K = ArchiveEntry::Kind;

class UpdateInstallTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    apps = t.home.path() / "Applications";
    exe = make_installed_bundle(apps, "1.1.5");
    // The installer finds the bundle through t.app.executable. If the two paths differed, the
    // tests would install over one place and check another, so this stops the test at once.
    ASSERT_EQ(exe, t.app.executable);
    bundle = apps / "Kestrova.app";
  }

  std::string marker() const { return read_file(bundle / "Contents" / "Resources" / "marker.txt"); }

  std::string install_error() {
    try {
      install_app_update(t.app);
    } catch (const AppError& e) {
      // display() gives the complete message shown to the user, which is why the tests compare
      // whole sentences.
      return e.display();
    }
    ADD_FAILURE() << "the install succeeded";
    return {};
  }

  // Names in the applications folder: nothing but the bundle once an install is over.
  std::vector<std::string> apps_listing() const {
    // Staging folders or an old bundle left behind would appear here as extra names.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A refused install must show no effect at all: the old marker, no process started, no request
  // to quit and nothing beside the bundle. It can be called after each case of a loop, because
  // none of these may change in any of them.
  void expect_untouched() {
    EXPECT_EQ(marker(), "old");
    EXPECT_TRUE(starts.starts.empty());
    EXPECT_EQ(t.desktop.exit_code, std::nullopt);
    EXPECT_EQ(apps_listing(), std::vector<std::string>{"Kestrova.app"});
  }

  fs::path apps;
  fs::path exe;
  fs::path bundle;
};

TEST_F(UpdateInstallTest, ReplacesTheBundleAndRelaunchesWithTheArguments) {
  // The release is named "v1.2.0" while the bundle says "1.2.0", so this also shows that the
  // leading v does not count in the comparison.
  put_download(make_tar(bundle_entries("Kestrova.app", "1.2.0")), ready_snapshot("v1.2.0"));
  install_app_update(t.app);

  EXPECT_EQ(marker(), "new");
  EXPECT_EQ(commands::read_macos_bundle_info_from_path(bundle).short_version, "1.2.0");
  // The mode stored in the archive has to survive unpacking, or the relaunch could not execute the
  // program.
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(apps_listing(), std::vector<std::string>{"Kestrova.app"});
  ASSERT_EQ(starts.starts.size(), 1u);
  EXPECT_EQ(starts.starts[0].first, exe);
  // The arguments are passed on as a list, so "two words" has to arrive as one argument and not as
  // two.
  EXPECT_EQ(starts.starts[0].second, (std::vector<std::string>{"--flag", "two words"}));
  // The running program is asked to quit with code 0 only once the new one has been started; the
  // tests for failures expect no exit code.
  EXPECT_EQ(t.desktop.exit_code, 0);
  EXPECT_FALSE(download_pending());
  // The pending download is used up, but the cached snapshot keeps its status after the install.
  EXPECT_EQ(commands::cached_snapshot(t.app).value().status, "ready-to-restart");

  const std::string log = log_text();
  // The lines are searched for separately, so their order in the log is not checked.
  for (const std::string& line :
       {std::string("updater install: begin current_version=1.1.5 latest_version=Some(\"v1.2.0\") "
                    "asset=Some(\"Kestrova.app.tar.gz\")"),
        "updater install: current executable path=" + exe.string(),
        std::string("updater install: downloaded macOS archive bundle_path=Kestrova.app "
                    "short_version=Some(\"1.2.0\") build_version=None"),
        std::string("updater install: apply completed"),
        "updater install: installed bundle after apply path=" + bundle.string() +
            " short_version=Some(\"1.2.0\") build_version=None",
        "updater install: relaunching installed macOS app executable=" + exe.string()}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(UpdateInstallTest, AcceptsABundleBelowAFolderAndABinaryPlist) {
  auto entries = bundle_entries("dist/Kestrova.app", "1.2.0");
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("Kestrova"));
  // Only CFBundleVersion is set and no short version, so the version check has to fall back to the
  // build version. The log line below shows this as short_version=None.
  plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("1.2.0"));
  char* bin = nullptr;
  std::uint32_t len = 0;
  plist_to_bin(dict, &bin, &len);
  // Entry 2 of bundle_entries is the Info.plist; a change to the order of that helper's entries
  // would break this and the rollback test. The length is passed because a binary plist may
  // contain zero bytes.
  entries[2].data.assign(bin, len);
  // assign() has made a copy, so the buffer can go. The dictionary owns the values put into it, so
  // freeing it frees them as well.
  plist_to_bin_free(bin);
  plist_free(dict);
  // A second bundle after the first is never looked at.
  for (auto e : bundle_entries("other/Other.app", "9.9.9")) entries.push_back(e);
  put_download(make_tar(entries), ready_snapshot("1.2.0"));

  install_app_update(t.app);
  EXPECT_EQ(marker(), "new");
  EXPECT_NE(log_text().find("bundle_path=dist/Kestrova.app short_version=None build_version=Some(\"1.2.0\")"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(starts.starts.size(), 1u);
}

struct RefusalCase {
  const char* name;
  // The complete download as bytes, so a case can also be something that is no archive at all.
  std::vector<std::uint8_t> archive;
  std::string expected;  // the beginning of the rejection text
};

std::vector<ArchiveEntry> with(std::vector<ArchiveEntry> entries, std::vector<ArchiveEntry> more) {
  // Both lists are taken by value, so the shared `good` entries stay as they are for the next
  // case.
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

TEST_F(UpdateInstallTest, RefusedArchivesLeaveTheInstalledBundle) {
  // A bundle that would install without complaint. Where a case adds entries to it, the added ones
  // must be the reason for the refusal.
  const auto good = bundle_entries("Kestrova.app", "1.2.0");
  // Version and Info.plist are checked before unpacking, and "1.2.0+5" is refused although build
  // metadata does not count in version precedence. The two links that lead out together need
  // following: read as plain text, a/b/up/../.. is Kestrova.app/a, which is inside. But `up`
  // points to Kestrova.app, so the two steps up from there end above the unpack folder. The link
  // `here` points to its own folder and is harmless alone; writing a file through it is what is
  // refused.
  const std::vector<RefusalCase> cases = {
      {"stale version", make_tar(bundle_entries("Kestrova.app", "1.3.0")),
       "The downloaded updater bundle Kestrova.app.tar.gz contains app version 1.3.0, but the release requires "
       "1.2.0. The published macOS updater asset is stale or misbuilt."},
      {"build metadata differs", make_tar(bundle_entries("Kestrova.app", "1.2.0+5")),
       "The downloaded updater bundle Kestrova.app.tar.gz contains app version 1.2.0+5"},
      {"no Info.plist", make_tar({{K::File, "Kestrova.app/Contents/MacOS/Kestrova", "x", 0755}}),
       "The downloaded macOS updater bundle is missing Contents/Info.plist."},
      {"only a nested bundle",
       make_tar({{K::File, "Kestrova.app/Contents/Resources/Tool.app/Contents/Info.plist",
                  info_plist("Tool", "1.2.0"), 0644}}),
       "The downloaded macOS updater bundle is missing Contents/Info.plist."},
      {"not gzip", make_tar(good, /*gzip=*/false), "I/O error: "},
      {"not an archive", std::vector<std::uint8_t>{0x1f, 0x8b, 1, 2, 3, 4, 5}, "I/O error: "},
      {"unparsable plist", make_tar({{K::File, "Kestrova.app/Contents/Info.plist", "garbage", 0644}}),
       "Could not parse macOS bundle metadata from archived Kestrova.app/Contents/Info.plist: "},
      {"climbs out", make_tar(with(good, {{K::File, "../escaped.txt", "x", 0644}})),
       "Could not unpack the update: The update archive entry ../escaped.txt tried to escape its folder."},
      {"absolute path", make_tar(with(good, {{K::File, "/tmp/kestrova-update-escape.txt", "x", 0644}})),
       "Could not unpack the update: The update archive entry /tmp/kestrova-update-escape.txt tried to escape"},
      {"link out", make_tar(with(good, {{K::Symlink, "Kestrova.app/Contents/etc", "../../../../etc", 0777}})),
       "Could not unpack the update: The update archive entry Kestrova.app/Contents/etc tried to escape"},
      {"links that lead out together",
       make_tar(with(good, {{K::Dir, "Kestrova.app/a", "", 0755},
                            {K::Dir, "Kestrova.app/a/b", "", 0755},
                            {K::Symlink, "Kestrova.app/a/b/up", "../..", 0777},
                            {K::Symlink, "Kestrova.app/a/b/out", "up/../..", 0777}})),
       "Could not unpack the update: The update archive entry Kestrova.app/a/b/out tried to escape"},
      {"writes through a link",
       make_tar(with(good, {{K::Symlink, "Kestrova.app/Contents/Resources/here", ".", 0777},
                            {K::File, "Kestrova.app/Contents/Resources/here/x.txt", "x", 0644}})),
       "Could not unpack the update: The update archive entry Kestrova.app/Contents/Resources/here/x.txt "
       "tried to escape"},
      {"hard link out", make_tar(with(good, {{K::Hardlink, "Kestrova.app/passwd", "../../etc/passwd", 0644}})),
       "Could not unpack the update: The update archive entry Kestrova.app/passwd tried to escape"},
      {"device node", make_tar(with(good, {{K::Fifo, "Kestrova.app/Contents/pipe", "", 0644}})),
       "Could not unpack the update: The update archive entry Kestrova.app/Contents/pipe is not a file"},
      {"no executable",
       make_tar({{K::File, "Kestrova.app/Contents/Info.plist", info_plist("Kestrova", "1.2.0"), 0644}}),
       "The unpacked app bundle Kestrova.app has no executable at Contents/MacOS/Kestrova."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused install drops the pending download, so each case has to store its own.
    put_download(c.archive, ready_snapshot("1.2.0"));
    const std::string text = install_error();
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
    expect_untouched();
    EXPECT_FALSE(download_pending());
    // The message alone would not show that nothing was written, so the places the two escaping
    // entries aim at are checked on disk as well.
    EXPECT_FALSE(fs::exists(t.home.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/kestrova-update-escape.txt"));
  }
  // The two log lines mark the two stages: a bundle refused by its metadata fails verification
  // before unpacking, while a bad entry fails during apply.
  const std::string log = log_text();
  EXPECT_NE(log.find("updater install: downloaded bundle verification failed: The downloaded macOS updater "
                     "bundle is missing Contents/Info.plist."),
            std::string::npos);
  EXPECT_NE(log.find("updater install: apply failed: Could not unpack the update: "), std::string::npos);
}

// A few KB that would unpack to far more: stopped at the bound, nothing of
// it left beside the installed bundle.
TEST_F(UpdateInstallTest, ArchiveThatExpandsPastTheBoundIsNotUnpacked) {
  auto entries = bundle_entries("Kestrova.app", "1.2.0");
  // 256 KiB of zeros compress to well under the 8 KiB checked below, yet exceed the bound of 64
  // KiB four times over. The size of the download therefore gives no hint, and the limit has to be
  // applied while expanding.
  entries.push_back({K::File, "Kestrova.app/Contents/Resources/zeros.bin", std::string(256 * 1024, '\0'), 0644});
  const auto bytes = make_tar(entries);
  EXPECT_LT(bytes.size(), 8 * 1024u);
  try {
    // Called directly because this function takes the bound as an argument, which lets the test
    // use a small one. The check that accepts each folder keeps the rights question out of the
    // way.
    commands::install_update_bundle(bytes, bundle, [](const fs::path&) { return true; }, {64 * 1024});
    ADD_FAILURE() << "the bundle was replaced";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "Could not unpack the update: The archive expands to more than 64 KiB and was not unpacked.");
  }
  // Nothing may be left beside the bundle from the part that was unpacked before the limit was
  // reached.
  expect_untouched();
}

TEST_F(UpdateInstallTest, FolderWithoutWriteAccessNeedsRightsThisBuildCannotAskFor) {
  // Makes the injected check report the folders as not writable, so no real permissions need
  // changing and the test also works for a user who may write anywhere.
  starts.writable = false;
  put_download(make_tar(bundle_entries("Kestrova.app", "1.2.0")), ready_snapshot("1.2.0"));
  EXPECT_EQ(install_error(),
            "Replacing the app at " + bundle.string() +
                " needs administrator rights, which this build cannot ask for. Move the app to a folder you "
                "can write to, or install the update by hand.");
  expect_untouched();
  // The download is given up here too, so after moving the app the update has to be downloaded
  // again.
  EXPECT_FALSE(download_pending());
}

TEST_F(UpdateInstallTest, NothingToInstallLeavesTheRegistry) {
  // The registry is still empty here, which gives a different message from an entry without a
  // payload.
  EXPECT_EQ(install_error(), "No downloaded update is ready to install.");
  registry.store({std::make_shared<PendingAppUpdate>(), nullptr, std::nullopt});
  EXPECT_EQ(install_error(), "No downloaded update payload is available.");
  // Unlike a refused archive, an entry without a payload is left in place.
  EXPECT_TRUE(download_pending());
  // Both checks come before the installer writes its "begin" line, so these calls leave no trace
  // of an install in the log.
  EXPECT_EQ(log_text().find("updater install"), std::string::npos);
}

TEST_F(UpdateInstallTest, ExecutableOutsideABundleIsRefusedBeforeAnythingChanges) {
  put_download(make_tar(bundle_entries("Kestrova.app", "1.2.0")), ready_snapshot("1.2.0"));
  // The bundle is looked up from the executable's path, and bin has no folder ending in .app where
  // one is expected.
  t.app.executable = t.home.path() / "bin" / "kestrova";
  fs::create_directories(t.home.path() / "bin");
  const std::string text = install_error();
  EXPECT_EQ(text, "Could not resolve the installed app bundle path from " + t.app.executable.string() + ": " +
                      (t.home.path() / "bin").string() +
                      " is not an application bundle (a folder whose name ends in .app)");
  // The path is resolved before the pending download is taken, so the download is still there
  // after the refusal.
  EXPECT_TRUE(download_pending());
  // The counterpart: from the executable inside the bundle the same lookup arrives at the .app
  // folder.
  EXPECT_EQ(commands::installed_bundle_path(exe), bundle);
}

TEST_F(UpdateInstallTest, WithoutAnExpectedVersionTheBundleMustChange) {
  // No cached snapshot: the install knows no release version. The installed
  // bundle already reports the downloaded version (it was replaced on disk
  // behind the running program), so the install changes nothing it can see.
  write_file(bundle / "Contents" / "Info.plist", info_plist("Kestrova", "1.2.0"));
  // Without a snapshot there is no version to demand of the archive. What remains is comparing the
  // installed version before and after: 1.2.0 both times here, which counts as no change.
  put_download(make_tar(bundle_entries("Kestrova.app", "1.2.0")), std::nullopt);
  EXPECT_EQ(install_error(), "The updater finished, but the installed app at " + bundle.string() +
                                 " still reports version 1.2.0. The app bundle did not change.");
  EXPECT_EQ(marker(), "new");  // replaced; there is no rollback after the swap
  // The check after the swap comes before the relaunch, so a failure there leaves the old process
  // running and starts nothing.
  EXPECT_TRUE(starts.starts.empty());
  EXPECT_FALSE(download_pending());
  EXPECT_NE(log_text().find("updater install: begin current_version=" + t.app.version +
                            " latest_version=None asset=None"),
            std::string::npos);

  // With the installed metadata unreadable beforehand there is nothing to compare.
  fs::remove(bundle / "Contents" / "Info.plist");
  // The first install used up its download, so a second one is stored. The unreadable metadata is
  // only logged; the install goes on and relaunches.
  put_download(make_tar(bundle_entries("Kestrova.app", "1.2.0")), std::nullopt);
  install_app_update(t.app);
  // Exactly one start in total, which confirms again that the first install did not relaunch.
  EXPECT_EQ(starts.starts.size(), 1u);
  EXPECT_NE(log_text().find("updater install: could not read installed bundle metadata before install from " +
                            bundle.string() + ": Could not read macOS bundle metadata from " +
                            (bundle / "Contents" / "Info.plist").string() + ": No such file or directory"),
            std::string::npos);
}

// The running build is 1.1.5. A signed bundle that is not newer is never
// installed, whatever the cached snapshot expects of it.
struct RollbackCase {
  const char* name;
  std::optional<std::string> bundle_version;  // none: the Info.plist names no version
  std::optional<std::string> expected;        // the snapshot's latestVersion; none: no snapshot
  std::string text;
};

TEST_F(UpdateInstallTest, ABundleThatIsNotNewerThanTheRunningBuildIsNeverInstalled) {
  const std::string older =
      "The downloaded updater bundle Kestrova.app.tar.gz contains app version 1.0.0, which is not newer than "
      "the running version 1.1.5. Nothing was installed.";
  // In the first cases the snapshot expects just the version the bundle has, so the match with the
  // release succeeds and only the comparison with the running 1.1.5 can refuse. By version
  // precedence 1.1.5-rc.1 comes before 1.1.5, and "tomorrow" cannot be shown to be newer, so it is
  // refused too. Without a snapshot there is no asset name, and the general words "macOS updater
  // bundle" take its place in the message.
  for (const RollbackCase& c : {
           RollbackCase{"older, as the release announced", "1.0.0", "1.0.0", older},
           RollbackCase{"older, with v", "v1.0.0", "1.0.0",
                        "The downloaded updater bundle Kestrova.app.tar.gz contains app version v1.0.0, which is "
                        "not newer than the running version 1.1.5. Nothing was installed."},
           RollbackCase{"the running build again", "1.1.5", "1.1.5",
                        "The downloaded updater bundle Kestrova.app.tar.gz contains app version 1.1.5, which is "
                        "not newer than the running version 1.1.5. Nothing was installed."},
           RollbackCase{"a pre-release of the running build", "1.1.5-rc.1", "1.1.5-rc.1",
                        "The downloaded updater bundle Kestrova.app.tar.gz contains app version 1.1.5-rc.1"},
           RollbackCase{"older without a snapshot", "1.0.0", std::nullopt,
                        "The downloaded updater bundle macOS updater bundle contains app version 1.0.0, which is "
                        "not newer than the running version 1.1.5. Nothing was installed."},
           RollbackCase{"not a version", "tomorrow", std::nullopt,
                        "The downloaded updater bundle macOS updater bundle contains app version tomorrow"},
           RollbackCase{"no version at all", std::nullopt, "1.2.0",
                        "The downloaded updater bundle Kestrova.app.tar.gz declares no app version, so it cannot "
                        "be newer than the running version 1.1.5. Nothing was installed."},
       }) {
    SCOPED_TRACE(c.name);
    // The version "0" does not matter, as the next line replaces the whole Info.plist. This is how
    // a case can leave the version out, by passing none.
    auto entries = bundle_entries("Kestrova.app", "0");
    entries[2].data = info_plist("Kestrova", c.bundle_version);
    put_download(make_tar(entries), c.expected ? std::optional(ready_snapshot(c.expected)) : std::nullopt);
    const std::string text = install_error();
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    expect_untouched();
    EXPECT_FALSE(download_pending());
    // The refusal is logged as a failed verification, so it happens before anything is unpacked or
    // moved.
    EXPECT_NE(log_text().find("updater install: downloaded bundle verification failed: " + c.text),
              std::string::npos);
  }
}

TEST_F(UpdateInstallTest, RelaunchThatCannotStartIsReported) {
  // Makes the injected starter fail with this text, so the swap itself succeeds and only the last
  // step goes wrong.
  starts.fail_with = "Permission denied";
  put_download(make_tar(bundle_entries("Kestrova.app", "1.2.0")), ready_snapshot("1.2.0"));
  EXPECT_EQ(install_error(),
            "Could not relaunch the updated app from " + exe.string() + ": Permission denied");
  EXPECT_EQ(marker(), "new");
  // No exit is requested when the new program did not start; otherwise the user would be left with
  // no running app.
  EXPECT_EQ(t.desktop.exit_code, std::nullopt);
  EXPECT_FALSE(download_pending());

  // Bundle metadata without an executable name, handed straight to the relaunch step. It must be
  // refused with a message that names the missing key.
  commands::MacosBundleInfo no_exe{bundle, std::nullopt, std::string("1.2.0"), std::nullopt};
  try {
    commands::relaunch_installed_macos_bundle(t.app, no_exe);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "The updated app bundle at " + bundle.string() + " is missing CFBundleExecutable.");
  }
}

TEST_F(UpdateInstallTest, DefaultStarterRunsTheProgramWithItsArguments) {
  const auto hooks = commands::default_update_process_hooks();
  // Uses the real starter on the fixture's executable, which writes its arguments one per line to
  // a file beside itself. "a b" on a single line shows that no shell split it.
  hooks.start_process(exe, {"--from-update", "a b"});
  const fs::path recorded = exe.parent_path() / "launched-args.txt";
  const std::string expected = "--from-update\na b\n";
  // The starter does not wait for the program, so the test polls for up to 500 times 10 ms, or
  // five seconds. It compares the content and not just the file's existence, since the file can be
  // there before both lines are written.
  for (int i = 0; i < 500 && !(fs::exists(recorded) && read_file(recorded) == expected); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Repeats the comparison so that a timeout fails with the text that was actually recorded.
  EXPECT_EQ(read_file(recorded), expected);

  // A program that does not exist has to be reported by the call itself, since the installer asks
  // the app to quit once the start has succeeded.
  try {
    hooks.start_process(apps / "missing", {});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.inner_text(), "No such file or directory");
  }
}

// The whole flow against the fake service: check, download, install.
TEST_F(UpdateInstallTest, CheckDownloadInstallEndToEnd) {
  const auto archive = make_tar(bundle_entries("Kestrova.app", "1.2.0"));
  service.set_feed({200, feed_json("update-available", "1.2.0")});
  service.set_bundle(archive);
  // The signature is made over the same bytes the service hands out as the bundle, so `archive`
  // must not change between these lines.
  service.set_manifest({200, service.manifest_json("1.2.0", wrapped_signature(key(), archive, scratch() / "sig"))});

  // The order matters: the check supplies what the download works from, the download leaves the
  // archive for the installer, and the install uses it up. No put_download is involved here, so
  // this also tests that each step leaves what the next one needs.
  EXPECT_EQ(commands::metadata_snapshot(t.app).status, "update-available");
  EXPECT_EQ(commands::download_app_update(t.app).status, "ready-to-restart");
  install_app_update(t.app);

  EXPECT_EQ(marker(), "new");
  ASSERT_EQ(starts.starts.size(), 1u);
  EXPECT_EQ(starts.starts[0].second, (std::vector<std::string>{"--flag", "two words"}));
  EXPECT_EQ(t.desktop.exit_code, 0);
}

}  // namespace
}  // namespace kestrova::testing::update
