#pragma once

// The install command: one catalog add-on installed end to end.
//
//   auto reply = commands::install_plugin(app, app.install_registry, request);
//
// `install_plugin` registers the run's cancel flag and turns the outcome of
// `do_install_plugin` into the reply. `do_install_plugin` finds the catalog
// entry, chooses where the package comes from (a release asset on the code
// host, the entry's official resource pages, or one of its curated
// packages), downloads it and hands it on:
//
//   archive    -> a temporary workspace, then finalize_archive_download
//   installer  -> Downloads/Kestrova, then finalize_external_download
//   script     -> a temporary workspace, then install_script_file
//
// Every recognised outcome is an InstallResponse (`success` and `code`);
// unexpected failures (an unreadable catalog, a failed download, a file
// system error) are thrown as AppError. A temporary workspace is removed when
// the step that created it returns, whatever the outcome.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/install_plugin/cancellation_registry.h"
#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/plugin.h"
#include "models/state.h"
#include "models/catalog.h"

namespace kestrova::commands {

inline constexpr std::string_view kInstallLogTarget = "app_lib::commands::install_plugin";

// The reply to a second install of a plugin whose install is still running
// (no event is sent: the running install owns the page's progress display).
inline constexpr std::string_view kInstallAlreadyRunningCode = "INSTALL_IN_PROGRESS";
inline constexpr std::string_view kInstallAlreadyRunningMessage =
    "An install of this plugin is already running. Wait for it to finish or cancel it before "
    "starting another one.";

inline constexpr std::string_view kPluginNotFoundMessage =
    "The requested plugin is not part of the current catalog.";
inline constexpr std::string_view kNoDirectPackageFallback =
    "The official resource page did not expose a direct downloadable package for one-click install.";
inline constexpr std::string_view kAssetNoLongerAvailable =
    "The selected GitHub release asset is no longer available. Reload the plugin page and choose "
    "another asset.";

// The platform that release assets are chosen for, as messages name it.
inline constexpr std::string_view kReleasePlatformText = "macOS arm64";

// The four source-choice flags of one run.
struct SourceChoice {
  bool asset_override = false;     // githubAssetName or githubAssetUrl given
  bool code_host_attempt = false;  // asset override, or no packageId
  bool catalog_import = false;     // guideOnly, or no packages and a resource page URL
  bool fallback_allowed = false;   // not guideOnly, some package, no override
};

SourceChoice source_choice(const models::InstallRequest& request, const models::PluginCatalogEntry& entry);

// The command: refuses a second install of a plugin id that is still
// installing (kInstallAlreadyRunningCode), otherwise registers a fresh cancel
// flag, runs do_install_plugin and always removes the flag again. A
// cancellation becomes the "CANCELED" reply (with its terminal event); any
// other AppError is thrown on. Blocking: the dispatcher runs it on the
// blocking pool.
models::InstallResponse install_plugin(const AppHandle& app, InstallCancellationRegistry& registry,
                                       const models::InstallRequest& request);
models::InstallResponse install_plugin(const AppHandle& app, InstallCancellationRegistry& registry,
                                       const models::InstallRequest& request, const catalog::CatalogLoader& load_catalog);

// The install work with the built-in catalog, or with the entries that
// `load_catalog` gives.
models::InstallResponse do_install_plugin(const AppHandle& app, const models::InstallRequest& request,
                                          const CancelFlag& cancel_flag);
models::InstallResponse do_install_plugin(const AppHandle& app, const models::InstallRequest& request,
                                          const CancelFlag& cancel_flag, const catalog::CatalogLoader& load_catalog);

// Sets selectedAssetName and selectedAssetReason from the asset (both null
// without one) and githubReleaseUrl to the URL.
models::InstallResponse attach_github_metadata(models::InstallResponse response,
                                               const models::GitHubReleaseAssetOption* asset,
                                               const std::optional<std::string>& release_url);

// The folder for installers that the user runs: "Kestrova" in the Downloads
// folder, created when missing. Throws AppError (PathResolution when the
// Downloads folder is unknown, Io when it cannot be created).
std::filesystem::path ensure_download_directory(const AppHandle& app);

// The name a downloaded file is saved under: the text after the last "/"
// of `name`, unaltered (a query part stays); `fallback` when that is "",
// "." or "..".
std::string download_file_name(std::string_view name, std::string_view fallback);

// "Windows installer", "macOS installer", "Linux package", "AppImage
// package" or "installer", by the release asset's file type.
std::string release_installer_label(models::PluginPackageFileType file_type);

// The message of an UNSUPPORTED_OS outcome for a release without a fitting
// asset, chosen by the reasons of its rejected assets.
std::string release_unsupported_message(const models::PluginCatalogEntry& entry,
                                        const models::GitHubReleaseInfo& release);

// A temporary install workspace: "kestrova-{plugin id}-{six letters or
// digits}" in the system's temporary folder, readable only by the user,
// removed with everything in it when the object goes away. While it lives,
// the process holds a lock on the owner file inside it (kWorkspaceOwnerFile),
// which the system lets go of when the process ends, however it ends.
class InstallWorkspace {
 public:
  explicit InstallWorkspace(std::string_view plugin_id);  // throws AppError::Io
  ~InstallWorkspace();
  InstallWorkspace(const InstallWorkspace&) = delete;
  InstallWorkspace& operator=(const InstallWorkspace&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int owner_lock_ = -1;
};

inline constexpr char kWorkspaceOwnerFile[] = ".kestrova-owner";

// Removes the install workspaces in the temporary folder that were left by a
// process that has ended without removing them (killed in the middle of an
// install): those whose owner file nobody holds locked. A workspace of a
// running process, and one without an owner file, stay.
void remove_stale_install_workspaces() noexcept;

// The family's commands: "install_plugin" (declared here, its `request` read
// as InstallRequest), "cancel_plugin_install" (cancel.cpp),
// "get_github_release_info" (source/github_release.cpp), and "open_external",
// "open_local_path" and "reveal_path" (open_commands.cpp).
std::vector<CommandSpec> install_plugin_commands();

}  // namespace kestrova::commands
