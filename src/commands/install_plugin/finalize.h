#pragma once

// What happens to a downloaded add-on archive: it is unpacked into
// "extracted" beside it, recognised (OBS plugin bundles, an application, a
// theme, or a planned tree), and handed to the finalizer of its kind, which
// copies the planned files with backup and rollback, checks that every one
// of them arrived, records the install and its history row in the state
// file and replies:
//
//   auto reply = finalize_archive_download(app, entry, workspace / "pkg.zip",
//                                          PluginPackageFileType::Zip, overwrite,
//                                          package_id, *flag);
//
// Cancellations before the copy step are thrown as AppError::Canceled; from
// the copy step on they come back as the "CANCELED" reply after a rollback.
// Nothing is written to the state file unless every copied file verified.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/install_plugin/copy.h"
#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

// The archive install run (see the file comment). `package_id` is the
// curated package's id, stored in the record; none for release assets and
// resource-page packages.
models::InstallResponse finalize_archive_download(const AppHandle& app,
                                                  const models::PluginCatalogEntry& entry,
                                                  const std::filesystem::path& archive_path,
                                                  models::PluginPackageFileType file_type, bool overwrite,
                                                  const std::optional<std::string>& package_id,
                                                  const std::atomic<bool>& cancel_flag);

// Copies OBS plugin files into the OBS location's plugin folder.
models::InstallResponse finalize_obs_archive_install(const AppHandle& app,
                                                     const models::PluginCatalogEntry& entry,
                                                     const std::vector<InstallCopyOperation>& operations,
                                                     const std::filesystem::path& install_root,
                                                     std::string_view target_label, bool overwrite,
                                                     const std::optional<std::string>& package_id,
                                                     const std::atomic<bool>& cancel_flag);

// Copies a theme into OBS Studio's theme folder; a legacy .qss-only theme
// for an OBS Studio of 30.2.0 or later is recorded as a guided step.
models::InstallResponse finalize_theme_archive_install(const AppHandle& app,
                                                       const models::PluginCatalogEntry& entry,
                                                       const std::vector<InstallCopyOperation>& operations,
                                                       const std::filesystem::path& themes_folder,
                                                       const std::optional<std::string>& obs_version,
                                                       bool overwrite,
                                                       const std::optional<std::string>& package_id,
                                                       const std::atomic<bool>& cancel_flag);

// <application data folder>/managed-tools, created with its parents. Throws
// AppError (PathResolution without a data folder, Io when it cannot be made).
std::filesystem::path ensure_managed_tools_directory(const AppHandle& app);

// managed-tools/<moduleName>; throws AppError::Message when the module name
// cannot name one folder.
std::filesystem::path managed_tool_folder(const AppHandle& app, const models::PluginCatalogEntry& entry);

// An application payload (the payload root of an archive holding a .app)
// copied into managed-tools/<moduleName>.
models::InstallResponse finalize_standalone_tool_install(const AppHandle& app,
                                                         const models::PluginCatalogEntry& entry,
                                                         const std::filesystem::path& payload_root,
                                                         bool overwrite,
                                                         const std::optional<std::string>& package_id,
                                                         const std::atomic<bool>& cancel_flag);

// Planned tool or bundle files copied into `destination` (the tool folder).
// An entry with OBS follow-up steps, or of the zip_extract,
// browser_source_bundle or dock_bundle kind, is recorded as a guided step.
models::InstallResponse finalize_standalone_operations_install(
    const AppHandle& app, const models::PluginCatalogEntry& entry,
    const std::vector<InstallCopyOperation>& operations, const std::filesystem::path& destination,
    bool overwrite, const std::optional<std::string>& package_id, const std::atomic<bool>& cancel_flag);

// True when the entry's tool install still needs set-up steps in OBS Studio.
bool is_guided_tool_entry(const models::PluginCatalogEntry& entry);

// The backup part of the record: none when the copy made no backup folder.
std::optional<models::InstallBackupRecord> build_install_backup_record(const CopySessionOutcome& outcome);

// Stores `record` as the entry's install and appends its history row in one
// load-change-save: the row says `history_message`, its action comes from
// the record it replaces, its file count, backup and verification from
// `record`. Then removes the replaced install's backup folder unless
// `record` keeps the same one. Throws AppError only when nothing was
// recorded.
void store_install_record(const AppHandle& app, const models::PluginCatalogEntry& entry,
                          const models::InstalledPluginRecord& record, std::string history_message);

// What the record, the history row, the event and the reply of one managed
// copy say.
struct RecordValues {
  models::InstalledPluginStatus status = models::InstalledPluginStatus::Installed;
  models::InstallKind install_kind = models::InstallKind::Full;
  models::InstallVerificationStatus verification = models::InstallVerificationStatus::Verified;
  models::InstalledPluginSourceType source_type = models::InstalledPluginSourceType::Archive;
  std::optional<std::string> download_path;
  std::string history_message;
  std::string event_message;
  std::string event_detail;
  std::string reply_message;
  bool requires_restart = false;
};

// Records a verified copy into `install_root` in the state file (one
// load-change-save under the store's lock), removes the previous install's
// backup, sends "completed" and replies. From here on a cancel request has
// no effect. When the state file cannot be loaded or saved the copy is
// rolled back and the reply is "INSTALL_FAILED", naming the state file and
// the reason.
models::InstallResponse record_managed_install(const AppHandle& app, const models::PluginCatalogEntry& entry,
                                               const std::filesystem::path& install_root,
                                               const CopySessionOutcome& outcome,
                                               const std::optional<std::string>& package_id,
                                               const RecordValues& values);

// "install" without a previous record; "repair" when it is missing files or
// has the same version (exact text); otherwise "update".
models::InstallHistoryAction infer_install_history_action(
    const std::optional<models::InstalledPluginRecord>& previous, std::string_view version);

// The relative text of every entry whose destination has no file-system
// metadata (missing, a dangling link, not examinable), in entry order.
std::vector<std::string> missing_copied_files(const std::vector<CopyEntry>& entries);
std::vector<std::string> missing_copied_files(const CopyList& entries);

// "{name} was installed as an OBS theme into {folder}, but this package only
// includes a legacy .qss theme. {reason} The theme may not appear in OBS. ..."
std::string build_legacy_theme_followup_message(const std::filesystem::path& themes_folder,
                                                const models::PluginCatalogEntry& entry,
                                                const std::optional<std::string>& obs_version);

// The installed files hold a .qss directly in the theme folder and no .obt
// or .ovt anywhere, and the OBS version is 30.2.0 or later.
bool is_legacy_theme_install(const std::vector<std::string>& installed_files,
                             const std::optional<std::string>& obs_version);

}  // namespace kestrova::commands
