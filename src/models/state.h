#pragma once

// Records of the state file and of the replies, requests and events that
// travel between the back end and the page. Each record is a plain value;
// its JSON layout (keys, order, defaults) is declared in state.cpp and used
// through the generic reader and writer:
//
//   auto state = json::read_json<models::PersistedState>(text);
//   std::string reply = json::to_compact(response);
//   std::string file = json::to_pretty(state);

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/plugin.h"
#include "utils/json_schema.h"

namespace kestrova::models {

// --- enumerations ---------------------------------------------------------------

enum class InstalledPluginStatus { Installed, ManualStep, MissingFiles };
enum class InstalledPluginSourceType { Archive, ExternalInstaller, Script, StandaloneTool, Manual };
enum class InstallKind { Full, Guided };
enum class InstallMethod { Managed, Installer, External };
enum class InstallVerificationStatus { Verified, Unverified, MissingFiles };
enum class InstallHistoryAction { Install, Update, Repair, Uninstall, Adopt };
// Written only, never read back by the program.
enum class InstallReviewDetectedKind { ObsPlugin, StandaloneTool, Ambiguous };

// "Archive", "ExternalInstaller", ...: the name printed in traces.
std::string_view display_name(InstalledPluginSourceType v);

// --- state file -------------------------------------------------------------------

struct AppSettings {
  std::optional<std::string> obs_path;
  bool setup_completed = false;
  bool launch_on_startup = true;
  bool minimize_to_tray = false;
  std::string language = "English (US)";
  bool auto_detect_obs_version = true;
  std::string install_scope = "user";
  std::string theme = "dark";
  std::string accent_color = "purple";
  bool auto_update_plugins = true;
  bool beta_updates = false;
  bool desktop_notifications = true;
  bool release_notifications = true;
  bool developer_news = false;
  bool developer_mode = false;

  bool operator==(const AppSettings&) const = default;
};

struct InstallBackupRecord {
  std::string backup_root;
  std::vector<std::string> overwritten_files;
  std::vector<std::string> created_files;

  bool operator==(const InstallBackupRecord&) const = default;
};

struct InstalledPluginRecord {
  std::string plugin_id;
  std::string installed_version;
  std::string installed_at;
  bool managed = true;
  std::string install_location;
  std::vector<std::string> installed_files;
  InstalledPluginStatus status = InstalledPluginStatus::Installed;
  InstalledPluginSourceType source_type = InstalledPluginSourceType::Archive;
  InstallKind install_kind = InstallKind::Full;
  std::optional<std::string> package_id;
  std::optional<std::string> download_path;
  std::optional<InstallMethod> install_method;
  std::optional<InstallBackupRecord> backup;
  std::optional<InstallVerificationStatus> verification_status;
  std::optional<std::string> last_verified_at;

  bool operator==(const InstalledPluginRecord&) const = default;
};

// What an install (or one found on disk) is recorded with. The record is
// managed exactly when its method is InstallMethod::Managed.
struct InstalledPluginFacts {
  std::string plugin_id;
  std::string installed_version;
  std::string install_location;
  std::vector<std::string> installed_files;
  InstallMethod install_method = InstallMethod::Managed;
  InstalledPluginStatus status = InstalledPluginStatus::Installed;
  InstalledPluginSourceType source_type = InstalledPluginSourceType::Archive;
  InstallKind install_kind = InstallKind::Full;
  InstallVerificationStatus verification_status = InstallVerificationStatus::Verified;
  std::optional<std::string> package_id;
  std::optional<std::string> download_path;
  std::optional<InstallBackupRecord> backup;
};

// The record of an install made or found at `at`, which is both when it was
// installed and when it was last verified.
InstalledPluginRecord make_installed_plugin_record(InstalledPluginFacts facts,
                                                   std::chrono::system_clock::time_point at);

struct InstallHistoryEntry {
  std::string plugin_id;
  std::string plugin_name;
  std::optional<std::string> version;
  InstallHistoryAction action = InstallHistoryAction::Install;
  bool managed = true;
  std::optional<std::string> install_location;
  std::string message;
  std::string timestamp;
  std::uint64_t file_count = 0;
  std::optional<std::string> backup_root;
  std::optional<InstallVerificationStatus> verification_status;

  bool operator==(const InstallHistoryEntry&) const = default;
};

struct PersistedState {
  AppSettings settings;
  // Kept sorted by plugin id (ascending byte order).
  std::map<std::string, InstalledPluginRecord> installed_plugins;
  // Oldest first.
  std::vector<InstallHistoryEntry> install_history;

  bool operator==(const PersistedState&) const = default;
};

// --- requests, replies and events -----------------------------------------------

struct InstallRequest {
  std::string plugin_id;
  std::optional<std::string> package_id;
  std::optional<bool> overwrite;
  std::optional<std::string> github_asset_name;
  std::optional<std::string> github_asset_url;

  bool operator==(const InstallRequest&) const = default;
};

struct InstallReviewItem {
  std::string source_path;
  std::string proposed_destination;
  std::string reason;
};

struct InstallReviewPlan {
  InstallReviewDetectedKind detected_kind = InstallReviewDetectedKind::Ambiguous;
  std::string summary;
  std::string next_action;
  std::vector<InstallReviewItem> items;
};

struct InstallResponse {
  bool success = false;
  std::optional<std::string> code;
  std::string message;
  std::optional<InstalledPluginRecord> installed_plugin;
  std::optional<std::string> manual_installer_path;
  std::optional<std::string> download_path;
  bool installer_started = false;
  bool can_open_installer_manually = false;
  bool requires_restart = false;
  std::optional<std::vector<std::string>> conflicts;
  std::optional<InstallReviewPlan> review_plan;
  std::optional<std::string> selected_asset_name;
  std::optional<std::string> selected_asset_reason;
  std::optional<std::string> github_release_url;
};

struct InstallProgressEvent {
  std::string plugin_id;
  std::string stage;
  std::uint8_t progress = 0;
  std::string message;
  std::optional<std::string> detail;
  std::optional<bool> terminal;
};

struct GitHubReleaseAssetOption {
  std::string name;
  std::string download_url;
  std::string label;
  PluginPackageFileType file_type = PluginPackageFileType::Zip;
  PluginPackageInstallType install_type = PluginPackageInstallType::Archive;
  std::int32_t score = 0;
  std::string reason;

  bool operator==(const GitHubReleaseAssetOption&) const = default;
};

struct GitHubRejectedAsset {
  std::string name;
  std::string reason;
};

struct GitHubReleaseInfo {
  std::string repo;
  std::string release_name;
  std::string tag_name;
  std::string release_url;
  std::optional<std::string> published_at;
  std::optional<GitHubReleaseAssetOption> selected_asset;
  std::vector<GitHubReleaseAssetOption> alternative_assets;
  std::vector<GitHubRejectedAsset> rejected_assets;
};

struct ObsDetectionState {
  std::string platform;
  std::optional<std::string> stored_path;
  std::optional<std::string> detected_path;
  std::optional<std::string> obs_version;
  std::optional<std::string> install_target_path;
  std::optional<std::string> install_target_label;
  std::optional<std::string> validation_kind;
  bool is_valid = false;
  bool is_supported = false;
  bool requires_manual_selection = false;
  std::string message;
  std::vector<std::string> checked_paths;
};

struct BootstrapPayload {
  AppSettings settings;
  ObsDetectionState obs_detection;
  // Catalog entries in catalog order.
  std::vector<PluginCatalogEntry> plugins;
  std::vector<InstalledPluginRecord> installed_plugins;
  std::vector<InstallHistoryEntry> install_history;
  std::string current_platform;
  std::string current_version;
  // Whether support requests have a service to go to (a support base URL is
  // set); without one the support form offers the user's mail app instead. A
  // reply without the key counts as having one.
  bool support_configured = true;
};

struct DesktopActionResponse {
  std::string message;
  std::optional<std::string> path;
  std::optional<std::uint64_t> count;
};

struct UninstallPluginResponse {
  bool success = false;
  std::string message;
  std::uint64_t removed_files = 0;
  std::uint64_t removed_directories = 0;
};

// The asset an update check chose, and the one offered for a manual
// download: held alike by the update feed's reply and by the snapshot made
// from it, written with the same keys (see update_asset_fields.h).
struct UpdateAsset {
  std::optional<std::string> selected_asset_name;
  std::optional<std::string> selected_asset_reason;
  std::optional<std::string> selected_asset_url;
  std::optional<std::uint64_t> selected_asset_size;
  std::optional<std::string> manual_fallback_name;
  std::optional<std::string> manual_fallback_reason;
  std::optional<std::string> manual_fallback_url;
  std::optional<std::uint64_t> manual_fallback_size;
};

struct AppUpdateSnapshot : UpdateAsset {
  std::string status;
  std::string message;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> minimum_supported_version;
  std::optional<std::string> release_notes;
  std::optional<std::string> published_at;
  std::string update_channel;
  std::optional<std::string> release_tag;
  std::optional<std::string> release_url;
};

struct AppUpdateProgressEvent {
  std::string stage;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<double> progress_percent;
  std::string message;
};

// --- JSON layouts -------------------------------------------------------------------

const json::EnumSpec& describe(json::Tag<InstalledPluginStatus>);
const json::EnumSpec& describe(json::Tag<InstalledPluginSourceType>);
const json::EnumSpec& describe(json::Tag<InstallKind>);
const json::EnumSpec& describe(json::Tag<InstallMethod>);
const json::EnumSpec& describe(json::Tag<InstallVerificationStatus>);
const json::EnumSpec& describe(json::Tag<InstallHistoryAction>);
const json::EnumSpec& describe(json::Tag<InstallReviewDetectedKind>);

const json::RecordSpec& describe(json::Tag<AppSettings>);
const json::RecordSpec& describe(json::Tag<InstallBackupRecord>);
const json::RecordSpec& describe(json::Tag<InstalledPluginRecord>);
const json::RecordSpec& describe(json::Tag<InstallHistoryEntry>);
const json::RecordSpec& describe(json::Tag<PersistedState>);
const json::RecordSpec& describe(json::Tag<InstallRequest>);
const json::RecordSpec& describe(json::Tag<InstallResponse>);
const json::RecordSpec& describe(json::Tag<InstallProgressEvent>);
const json::RecordSpec& describe(json::Tag<InstallReviewPlan>);
const json::RecordSpec& describe(json::Tag<InstallReviewItem>);
const json::RecordSpec& describe(json::Tag<GitHubReleaseInfo>);
const json::RecordSpec& describe(json::Tag<GitHubReleaseAssetOption>);
const json::RecordSpec& describe(json::Tag<GitHubRejectedAsset>);
const json::RecordSpec& describe(json::Tag<ObsDetectionState>);
const json::RecordSpec& describe(json::Tag<BootstrapPayload>);
const json::RecordSpec& describe(json::Tag<DesktopActionResponse>);
const json::RecordSpec& describe(json::Tag<UninstallPluginResponse>);
const json::RecordSpec& describe(json::Tag<AppUpdateSnapshot>);
const json::RecordSpec& describe(json::Tag<AppUpdateProgressEvent>);

}  // namespace kestrova::models
