// Where the package of an install comes from: the code host's release, the
// official resource pages or a curated package, with the fallbacks between
// them and every refusal.
#include <gtest/gtest.h>

#include "unit/install_plugin/install_fixture.h"
#include "utils/errors.h"

namespace kestrova::install_test {
namespace {

using models::PluginPackageFileType;
using models::PluginPackageInstallType;

std::vector<ArchiveItem> bundle() {
  return {ArchiveItem::file("Plug.plugin/Contents/MacOS/plug", "bin", 0755)};
}

class SourceChoiceTest : public ::testing::Test {
 public:
  // An entry with a repository on the code host and a curated macOS archive.
  models::PluginCatalogEntry entry_with_fallback(const std::string& id) {
    auto entry = base_entry(id);
    entry.github_repo = "o/r";
    entry.packages = {package("mac", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                              env.web.url("/pkg/" + id + ".zip"))};
    env.web.file("/pkg/" + id + ".zip", archive_bytes(ArchiveFormat::Zip, bundle()));
    return entry;
  }

  // A release whose only asset is for Windows.
  void serve_windows_only_release() {
    env.web.file("/repos/o/r/releases/latest",
                 release_json({{"plug-windows-x64.zip", env.web.url("/dl/win.zip")}}));
  }

  InstallEnv env;
};

// --- the source-choice flags ------------------------------------------------------------

struct FlagCase {
  const char* name;
  std::function<void(models::InstallRequest&, models::PluginCatalogEntry&)> fill;
  commands::SourceChoice expected;
};

class SourceFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SourceFlagTest, FollowTheRequestAndTheEntry) {
  auto request = request_for("x");
  auto entry = base_entry("x");
  GetParam().fill(request, entry);
  const auto got = commands::source_choice(request, entry);
  const auto& want = GetParam().expected;
  EXPECT_EQ(got.asset_override, want.asset_override);
  EXPECT_EQ(got.code_host_attempt, want.code_host_attempt);
  EXPECT_EQ(got.catalog_import, want.catalog_import);
  EXPECT_EQ(got.fallback_allowed, want.fallback_allowed);
}

const models::PluginPackage kSomePackage = package("p", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                                                   "https://example.invalid/p.zip");

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceFlagTest,
    ::testing::Values(
        FlagCase{"Bare", [](auto&, auto&) {}, {false, true, false, false}},
        FlagCase{"PackageId", [](auto& r, auto& e) { r.package_id = "p"; e.packages = {kSomePackage}; },
                 {false, false, false, true}},
        FlagCase{"OverrideWithPackageId",
                 [](auto& r, auto& e) {
                   r.package_id = "p";
                   r.github_asset_url = "u";
                   e.packages = {kSomePackage};
                 },
                 {true, true, false, false}},
        FlagCase{"GuideOnlyWithPackages",
                 [](auto&, auto& e) {
                   e.guide_only = true;
                   e.packages = {kSomePackage};
                 },
                 {false, true, true, false}},
        FlagCase{"ImportByOfficialPage", [](auto&, auto& e) { e.official_obs_url = "https://obs.invalid/r"; },
                 {false, true, true, false}},
        FlagCase{"PackagesWinOverPages",
                 [](auto&, auto& e) {
                   e.manual_install_url = "https://obs.invalid/r";
                   e.packages = {kSomePackage};
                 },
                 {false, true, false, true}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- outcomes without any download ------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::function<models::PluginCatalogEntry(SourceChoiceTest&, InstallEnv&)> entry;
  std::function<void(models::InstallRequest&)> request;
  std::string code;
  std::string message;               // exact, or the start of it when `prefix`
  bool prefix = false;
  bool event = true;                 // a terminal "error" event carries the message
  std::optional<std::string> release_url = std::nullopt;
};

class RefusalCaseTest : public SourceChoiceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalCaseTest, RepliesWithItsCodeAndWritesNothing) {
  const RefusalCase& c = GetParam();
  env.store_obs();
  auto entry = c.entry(*this, env);
  env.add_entry(entry);
  auto request = request_for(entry.id.str());
  if (c.request) c.request(request);
  const std::string before = env.state_text();

  const auto reply = env.install(request);

  EXPECT_FALSE(reply.success);
  EXPECT_EQ(reply.code, c.code);
  if (c.prefix) {
    EXPECT_EQ(reply.message.rfind(c.message, 0), 0u) << reply.message;
  } else {
    EXPECT_EQ(reply.message, c.message);
  }
  EXPECT_EQ(reply.github_release_url, c.release_url);
  EXPECT_EQ(env.state_text(), before);
  const auto events = env.events(entry.id.str());
  if (c.event) {
    ASSERT_FALSE(events.empty());
    expect_one_terminal_event(events, "error");
    EXPECT_EQ(events.back()["detail"], reply.message);
  } else {
    EXPECT_TRUE(events.empty());
  }
  EXPECT_FALSE(env.registry.is_running(entry.id.str()));
  EXPECT_TRUE(env.leftovers().empty());
}

models::PluginCatalogEntry repo_only(InstallEnv&, const std::string& id) {
  auto entry = base_entry(id);
  entry.github_repo = "o/r";
  return entry;
}

// A curated guide-only entry: it names its repository and has official
// pages of its own, which would answer with a download if they were tried.
models::PluginCatalogEntry curated_guide(InstallEnv& env, const std::string& id) {
  auto entry = repo_only(env, id);
  entry.guide_only = true;
  entry.manual_install_url = env.web.url("/resources/" + id + "/download");
  entry.homepage_url = env.web.url("/resources/" + id + "/");
  env.web.on("/resources/" + id + "/download", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"page.py\"");
    res.set_content("print('page')\n", "application/octet-stream");
  });
  return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalCaseTest,
    ::testing::Values(
        RefusalCase{"LookupFailsForAGuideOnlyEntry",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      env.web.status("/repos/o/r/releases/latest", 500);
                      auto entry = repo_only(env, "guide");
                      entry.guide_only = true;
                      entry.packages = {package("mac", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                                                env.web.url("/pkg/never.zip"))};
                      return entry;
                    },
                    {},
                    "GITHUB_RELEASE_FETCH_FAILED",
                    "Could not load GitHub release data for Plugin guide: Network error: HTTP status server error "
                    "(500 Internal Server Error)",
                    true},
        RefusalCase{"LookupFailsForACuratedGuideWithPages",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      env.web.status("/repos/o/r/releases/latest", 500);
                      return curated_guide(env, "curated-down");
                    },
                    {},
                    "GITHUB_RELEASE_FETCH_FAILED",
                    "Could not load GitHub release data for Plugin curated-down: Network error: HTTP status server "
                    "error (500 Internal Server Error)",
                    true},
        RefusalCase{"SourceOnlyReleaseOfACuratedGuideWithPages",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      env.web.file("/repos/o/r/releases/latest",
                                   release_json({{"plug-source-code.zip", env.web.url("/dl/s.zip")}}));
                      return curated_guide(env, "curated-sources");
                    },
                    {},
                    "UNSUPPORTED_OS",
                    "No macOS arm64 installable asset was found in the latest GitHub release. Only source code or "
                    "non-installable files were detected.",
                    false, true, kReleasePage},
        RefusalCase{"ReleaseWithoutAnyRejectedAsset",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      env.web.file("/repos/o/r/releases/latest", release_json({}));
                      return repo_only(env, "empty");
                    },
                    {},
                    "UNSUPPORTED_OS",
                    "Plugin empty's latest GitHub release does not include any installable binaries for macOS arm64.",
                    false, true, kReleasePage},
        RefusalCase{"ReleaseWithOnlySourceArchives",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      env.web.file("/repos/o/r/releases/latest",
                                   release_json({{"plug-source-code.zip", env.web.url("/dl/s.zip")},
                                                 {"notes.txt", env.web.url("/dl/notes.txt")}}));
                      return repo_only(env, "sources");
                    },
                    {},
                    "UNSUPPORTED_OS",
                    "No macOS arm64 installable asset was found in the latest GitHub release. Only source code or "
                    "non-installable files were detected.",
                    false, true, kReleasePage},
        RefusalCase{"ReleaseWithOtherPlatformAssets",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      env.web.file("/repos/o/r/releases/latest",
                                   release_json({{"plug-source-code.zip", env.web.url("/dl/s.zip")},
                                                 {"plug-windows-x64.zip", env.web.url("/dl/w.zip")}}));
                      return repo_only(env, "windows");
                    },
                    {},
                    "UNSUPPORTED_OS",
                    "Plugin windows's release Release v1.0.0 has no macOS build: its files are for other "
                    "platforms. Release page: https://github.com/o/r/releases/tag/v1.0.0",
                    false, true, kReleasePage},
        RefusalCase{"OverrideNamingOnlyARejectedAssetHasNoFallback",
                    [](SourceChoiceTest& self, InstallEnv& env) {
                      self.serve_windows_only_release();
                      return self.entry_with_fallback("override");
                    },
                    [](models::InstallRequest& r) { r.github_asset_name = "plug-windows-x64.zip"; },
                    "ASSET_NOT_FOUND",
                    "The selected GitHub release asset is no longer available. Reload the plugin page and choose "
                    "another asset.",
                    false, true, kReleasePage},
        RefusalCase{"NoMacPackage",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      auto entry = base_entry("winonly");
                      entry.packages = {package("w", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                                                env.web.url("/pkg/w.zip"), models::SupportedPlatform::Windows)};
                      return entry;
                    },
                    {},
                    "UNSUPPORTED_OS",
                    "Plugin winonly does not currently have a curated package for macos.",
                    false, false},
        RefusalCase{"PackageIdNamingNoPackage",
                    [](SourceChoiceTest& self, InstallEnv&) { return self.entry_with_fallback("unknown-pkg"); },
                    [](models::InstallRequest& r) { r.package_id = "nope"; },
                    "UNSUPPORTED_OS",
                    "Plugin unknown-pkg does not currently have a curated package for macos.",
                    false, false},
        RefusalCase{"GuidePackage",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      auto entry = base_entry("guided");
                      entry.packages = {package("g", PluginPackageInstallType::Guide, PluginPackageFileType::Url,
                                                env.web.url("/guide"))};
                      return entry;
                    },
                    {},
                    "MANUAL_ONLY",
                    "Plugin guided currently requires the official upstream guide instead of an automatable "
                    "package.",
                    false, false},
        RefusalCase{"ImportWithoutAnyUrl",
                    [](SourceChoiceTest&, InstallEnv&) {
                      auto entry = base_entry("nowhere");
                      entry.official_obs_url = "https://obsproject.invalid/forum/resources/nowhere.1/";
                      return entry;
                    },
                    {},
                    "MANUAL_ONLY",
                    "Plugin nowhere does not have an official download URL in the local catalog yet."},
        RefusalCase{"EveryResourcePageFails",
                    [](SourceChoiceTest&, InstallEnv& env) {
                      auto entry = base_entry("dead-links");
                      entry.guide_only = true;
                      entry.manual_install_url = env.web.url("/resources/dead/download");
                      entry.homepage_url = env.web.url("/resources/dead/");
                      env.web.page("/resources/dead/", "<html>nothing to download here</html>");
                      return entry;
                    },
                    {},
                    "UNSUPPORTED_FORMAT",
                    // The last page tried answers; the dead download link scores higher.
                    "The official resource page did not expose a direct downloadable package for one-click "
                    "install."},
        RefusalCase{"PluginNotInTheCatalog",
                    [](SourceChoiceTest&, InstallEnv&) { return base_entry("listed"); },
                    [](models::InstallRequest& r) { r.plugin_id = "not-listed"; },
                    "PLUGIN_NOT_FOUND",
                    "The requested plugin is not part of the current catalog.",
                    false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SourceChoiceTest, UnknownPluginStillSendsItsErrorEvent) {
  env.set_catalog({base_entry("listed")});
  const auto reply = env.install("not-listed");
  EXPECT_EQ(reply.code, "PLUGIN_NOT_FOUND");
  expect_one_terminal_event(env.events("not-listed"), "error");
  EXPECT_FALSE(env.registry.is_running("not-listed"));
}

// --- fallbacks ----------------------------------------------------------------------------

TEST_F(SourceChoiceTest, FailedLookupFallsBackToTheCuratedPackageWithAWarning) {
  LogCapture log;
  env.store_obs();
  env.add_entry(entry_with_fallback("lookup-down"));
  env.web.status("/repos/o/r/releases/latest", 503);

  const auto reply = env.install("lookup-down");

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(reply.selected_asset_name, std::nullopt);
  EXPECT_EQ(reply.github_release_url, std::nullopt);
  EXPECT_EQ(env.state().installed_plugins.at("lookup-down").package_id, "mac");
  EXPECT_TRUE(log.has("WARN",
                      "github release fetch failed, falling back to curated package: plugin=lookup-down "
                      "error=Network error: HTTP status server error (503 Service Unavailable) for url (" +
                          env.web.url("/repos/o/r/releases/latest") + ")"))
      << log.text();
}

TEST_F(SourceChoiceTest, ReleaseWithoutAMacAssetFallsBackToTheCuratedPackage) {
  LogCapture log;
  env.store_obs();
  env.add_entry(entry_with_fallback("no-mac"));
  serve_windows_only_release();

  const auto reply = env.install("no-mac");

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(reply.github_release_url, std::nullopt);
  EXPECT_EQ(env.web.count("/dl/win.zip"), 0);
  EXPECT_TRUE(log.has("INFO", "github install unavailable, falling back to curated package: plugin=no-mac "
                              "reason=UNSUPPORTED_OS"))
      << log.text();
}

TEST_F(SourceChoiceTest, OverrideMatchesByUrlWhenTheNameDiffers) {
  LogCapture log;
  env.store_obs();
  env.add_entry(entry_with_fallback("by-url"));
  env.web.file("/repos/o/r/releases/latest",
               release_json({{"plug-macos-arm64.zip", env.web.url("/dl/best.zip")},
                             {"plug-macos-universal.tar.xz", env.web.url("/dl/alt.tar.xz")}}));
  env.web.file("/dl/alt.tar.xz", archive_bytes(ArchiveFormat::TarXz, bundle()));
  auto request = request_for("by-url");
  request.github_asset_name = "renamed.tar.xz";
  request.github_asset_url = env.web.url("/dl/alt.tar.xz");

  const auto reply = env.install(request);

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(reply.selected_asset_name, "plug-macos-universal.tar.xz");
  EXPECT_EQ(env.web.count("/dl/best.zip"), 0);
  EXPECT_EQ(env.state().installed_plugins.at("by-url").package_id, std::nullopt);
  EXPECT_NE(log.text().find("github selected asset override: plugin=by-url asset=plug-macos-universal.tar.xz reason="),
            std::string::npos);
}

TEST_F(SourceChoiceTest, PackageIdSkipsTheCodeHostAndIgnoresThePlatform) {
  env.store_obs();
  auto entry = entry_with_fallback("pick");
  entry.packages.push_back(package("win", PluginPackageInstallType::Archive, PluginPackageFileType::Zip,
                                   env.web.url("/pkg/pick-win.zip"), models::SupportedPlatform::Windows));
  env.web.file("/pkg/pick-win.zip", archive_bytes(ArchiveFormat::Zip, bundle()));
  env.add_entry(entry);
  auto request = request_for("pick");
  request.package_id = "win";

  const auto reply = env.install(request);

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(env.web.count("/repos/o/r/releases/latest"), 0);
  EXPECT_EQ(env.web.count("/pkg/pick-win.zip"), 1);
  EXPECT_EQ(env.state().installed_plugins.at("pick").package_id, "win");
}

// An imported entry whose code-host attempt finds nothing usable goes on to
// its official resource pages.
struct ResourceFallbackCase {
  const char* name;
  std::function<void(InstallEnv&)> serve_release;
  std::string level;
  std::function<std::string(InstallEnv&)> log_line;
};

void serve_script_download(InstallEnv& env, const std::string& path) {
  env.web.on(path, [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"hello.py\"");
    res.set_content("print('hi')\n", "application/octet-stream");
  });
}

class ResourceFallbackTest : public SourceChoiceTest,
                             public ::testing::WithParamInterface<ResourceFallbackCase> {};

TEST_P(ResourceFallbackTest, GoesOnToTheResourcePage) {
  const auto& c = GetParam();
  LogCapture log;
  env.store_obs();
  auto entry = base_entry("imported");
  entry.guide_only = true;
  entry.resource_install_type = models::ResourceInstallType::ManualGuide;
  entry.source_url = "https://github.invalid/o/r";
  entry.manual_install_url = env.web.url("/resources/imported.7/download");
  env.add_entry(entry);
  c.serve_release(env);
  serve_script_download(env, "/resources/imported.7/download");

  const auto reply = env.install("imported");

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(env.web.count("/repos/o/r/releases/latest"), 1);
  EXPECT_EQ(testing::read_file(env.scripts() / "imported" / "hello.py"), "print('hi')\n");
  EXPECT_EQ(reply.github_release_url, std::nullopt);
  EXPECT_EQ(reply.selected_asset_name, std::nullopt);
  EXPECT_TRUE(log.has(c.level, c.log_line(env))) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceFallbackTest,
    ::testing::Values(
        ResourceFallbackCase{"NoRelease", [](InstallEnv& env) { env.web.status("/repos/o/r/releases/latest", 404); },
                             "WARN",
                             [](InstallEnv& env) {
                               return "github release fetch failed, falling back to official resource page: "
                                      "plugin=imported error=Network error: o/r has no published release on "
                                      "GitHub (404 Not Found for " +
                                      env.web.url("/repos/o/r/releases/latest") + ")";
                             }},
        ResourceFallbackCase{"NoAssetForThisSystem",
                             [](InstallEnv& env) {
                               env.web.file("/repos/o/r/releases/latest",
                                            release_json({{"plug-windows-x64.zip", env.web.url("/dl/w.zip")}}));
                             },
                             "INFO",
                             [](InstallEnv&) {
                               return std::string(
                                   "github install unavailable, falling back to official resource page: "
                                   "plugin=imported reason=UNSUPPORTED_OS");
                             }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SourceChoiceTest, EntryWithoutRepositoryGoesToTheResourcePageWithoutALogLine) {
  LogCapture log;
  env.store_obs();
  auto entry = base_entry("plain-import");
  entry.guide_only = true;
  entry.manual_install_url = env.web.url("/r/plain");
  entry.homepage_url = env.web.url("/r/plain");  // the same URL is tried once
  env.add_entry(entry);
  env.web.status("/r/plain", 404);

  const auto reply = env.install("plain-import");

  EXPECT_EQ(reply.code, "UNSUPPORTED_FORMAT");
  EXPECT_EQ(env.web.count("/r/plain"), 1);
  EXPECT_TRUE(env.web.requested().size() == 1u);
  EXPECT_EQ(log.text().find("falling back"), std::string::npos);
  EXPECT_EQ(env.first_event("plain-import", "preparing")["detail"],
            "Resolving the official download source for this catalog import.");
}

TEST_F(SourceChoiceTest, ResourcePageInstallerIsAnOfficialInstaller) {
  auto entry = base_entry("page-installer");
  entry.guide_only = true;
  entry.manual_install_url = env.web.url("/r/installer");
  env.add_entry(entry);
  env.web.page("/r/installer", R"(<a href="/files/Setup%20Tool.dmg">get</a>)");
  env.web.file("/files/Setup Tool.dmg", "dmg bytes", "application/octet-stream");

  const auto reply = env.install("page-installer");

  ASSERT_TRUE(reply.success) << reply.message;
  const fs::path installer = env.installers() / "Setup Tool.dmg";
  EXPECT_EQ(testing::read_file(installer), "dmg bytes");
  EXPECT_EQ(env.t.desktop.opened(), std::vector<std::string>{installer.string()});
  EXPECT_EQ(env.first_event("page-installer", "verifying")["message"], "Verifying official installer");
  EXPECT_EQ(env.first_event("page-installer", "launching-installer")["detail"],
            "Finish the vendor flow to complete installation.");
  EXPECT_EQ(env.state().installed_plugins.at("page-installer").package_id, std::nullopt);
}

TEST_F(SourceChoiceTest, ReleaseInstallerIsNamedByItsFileType) {
  auto entry = base_entry("rel-pkg");
  entry.github_repo = "o/r";
  env.add_entry(entry);
  env.web.file("/repos/o/r/releases/latest",
               release_json({{"rel-pkg-1.0-macos-universal.pkg", env.web.url("/dl/rel.pkg")}}));
  env.web.file("/dl/rel.pkg", "pkg");

  const auto reply = env.install("rel-pkg");

  ASSERT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(reply.selected_asset_name, "rel-pkg-1.0-macos-universal.pkg");
  EXPECT_EQ(reply.github_release_url, kReleasePage);
  EXPECT_TRUE(fs::exists(env.installers() / "rel-pkg-1.0-macos-universal.pkg"));
  EXPECT_EQ(env.events("rel-pkg").back()["message"], "macOS installer downloaded");
}

// --- small rules ------------------------------------------------------------------------

TEST(DownloadFileNameTest, TakesTheLastSegmentUnaltered) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://h/a/b/pkg-1.0.zip", "pkg-1.0.zip"},
      {"https://h/a/pkg.zip?token=1&x=%20", "pkg.zip?token=1&x=%20"},
      {"https://h/a/My%20Plugin.pkg", "My%20Plugin.pkg"},
      {"https://h/a/", "fallback"},
      {"https://h/a/..", "fallback"},
      {"https://h/a/.", "fallback"},
      {"no-slash.zip", "no-slash.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::download_file_name(c.url, "fallback"), c.expected) << c.url;
}

TEST(ReleaseInstallerLabelTest, FollowsTheFileType) {
  EXPECT_EQ(commands::release_installer_label(PluginPackageFileType::Exe), "Windows installer");
  EXPECT_EQ(commands::release_installer_label(PluginPackageFileType::Msi), "Windows installer");
  EXPECT_EQ(commands::release_installer_label(PluginPackageFileType::Dmg), "macOS installer");
  EXPECT_EQ(commands::release_installer_label(PluginPackageFileType::Rpm), "Linux package");
  EXPECT_EQ(commands::release_installer_label(PluginPackageFileType::AppImage), "AppImage package");
  EXPECT_EQ(commands::release_installer_label(PluginPackageFileType::Url), "installer");
}

}  // namespace
}  // namespace kestrova::install_test
