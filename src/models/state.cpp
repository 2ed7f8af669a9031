/*
 * Gives each record and enumeration of state.h its JSON layout, and builds the record kept for an
 * installed plugin. A describe overload is chosen by its json::Tag argument, and an unqualified
 * call finds it here because the tagged type lives in this namespace. The specs are function-local
 * statics: built on the first call, with concurrent first calls waiting for that one build, then
 * handed out by reference for the rest of the program. Within a record, the order of the chained
 * calls is the order of the keys and of the values in the positional form, so moving a line
 * changes the format.
 */
#include "models/state.h"

#include "models/update_asset_fields.h"
#include "utils/json_record.h"
#include "utils/time.h"

namespace kestrova::models {

using json::Fields;
using json::Positional;

// The names are string literals, so the returned view stays valid after the call. They differ from
// the JSON names of the same enumeration: ExternalInstaller is "ExternalInstaller" here but
// "external-installer" in JSON, so the two are not interchangeable.
std::string_view display_name(InstalledPluginSourceType v) {
  switch (v) {
    case InstalledPluginSourceType::Archive: return "Archive";
    case InstalledPluginSourceType::ExternalInstaller: return "ExternalInstaller";
    case InstalledPluginSourceType::Script: return "Script";
    case InstalledPluginSourceType::StandaloneTool: return "StandaloneTool";
    case InstalledPluginSourceType::Manual: return "Manual";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  // Having no default case in the switch lets compilers warn when a new enumerator lacks a name.
  return "";
}

// --- enumerations ---------------------------------------------------------------

const json::EnumSpec& describe(json::Tag<InstalledPluginStatus>) {
  // The list holds names without their enumerators, so position alone ties them together: the
  // second name, "manual-step", stands for the second enumerator, ManualStep. Adding or reordering
  // enumerators in state.h needs the same change here, and the same goes for the enumerations
  // below.
  static const json::EnumSpec spec("InstalledPluginStatus",
                                   {"installed", "manual-step", "missing-files"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<InstalledPluginSourceType>) {
  // Five names for the five enumerators. A new source type also needs a case in display_name,
  // which keeps its own list.
  static const json::EnumSpec spec(
      "InstalledPluginSourceType",
      {"archive", "external-installer", "script", "standalone-tool", "manual"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<InstallKind>) {
  static const json::EnumSpec spec("InstallKind", {"full", "guided"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<InstallMethod>) {
  // Of these three, "managed" is the one that make_installed_plugin_record turns into a record
  // with managed set to true; "installer" and "external" give false.
  static const json::EnumSpec spec("InstallMethod", {"managed", "installer", "external"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<InstallVerificationStatus>) {
  // "missing-files" is also a name of InstalledPluginStatus, but the two are separate types held
  // in separate fields of a record, so changing the text here leaves the other as it is.
  static const json::EnumSpec spec("InstallVerificationStatus",
                                   {"verified", "unverified", "missing-files"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<InstallHistoryAction>) {
  // These texts are stored in the install history of the state file. Renaming one affects entries
  // already written, not just new ones.
  static const json::EnumSpec spec("InstallHistoryAction",
                                   {"install", "update", "repair", "uninstall", "adopt"});
  return spec;
}

const json::EnumSpec& describe(json::Tag<InstallReviewDetectedKind>) {
  static const json::EnumSpec spec("InstallReviewDetectedKind",
                                   {"obs-plugin", "standalone-tool", "ambiguous"});
  return spec;
}

// --- state file -------------------------------------------------------------------

const json::RecordSpec& describe(json::Tag<AppSettings>) {
  using R = AppSettings;
  // No key is required, so a settings object may leave out whichever it likes. A missing defaulted
  // key takes the member's initialiser in state.h: without "launchOnStartup" the setting is true,
  // without "setupCompleted" it is false. Changing an initialiser therefore also changes how files
  // lacking that key are read. The key is spelled out apart from the member pointer, so renaming a
  // member does not alter the file.
  static const json::RecordSpec spec =
      Fields<R>("AppSettings")
          .optional<&R::obs_path>("obsPath", Positional::MayEnd)
          .defaulted<&R::setup_completed>("setupCompleted")
          .defaulted<&R::launch_on_startup>("launchOnStartup")
          .defaulted<&R::minimize_to_tray>("minimizeToTray")
          .defaulted<&R::language>("language")
          .defaulted<&R::auto_detect_obs_version>("autoDetectObsVersion")
          .defaulted<&R::install_scope>("installScope")
          .defaulted<&R::theme>("theme")
          .defaulted<&R::accent_color>("accentColor")
          .defaulted<&R::auto_update_plugins>("autoUpdatePlugins")
          .defaulted<&R::beta_updates>("betaUpdates")
          .defaulted<&R::desktop_notifications>("desktopNotifications")
          .defaulted<&R::release_notifications>("releaseNotifications")
          .defaulted<&R::developer_news>("developerNews")
          .defaulted<&R::developer_mode>("developerMode")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<InstallBackupRecord>) {
  using R = InstallBackupRecord;
  // A backup is of no use without its root, so that key must be there. Either file list may be
  // missing and is then empty.
  static const json::RecordSpec spec = Fields<R>("InstallBackupRecord")
                                           .required<&R::backup_root>("backupRoot")
                                           .defaulted<&R::overwritten_files>("overwrittenFiles")
                                           .defaulted<&R::created_files>("createdFiles")
                                           .build();
  return spec;
}

// An object without "managed" reads as managed, since the member starts as true.
// Positional::Needed withdraws that leniency from the array form, where a skipped fourth value
// would shift those after it. An array of twelve values, for instance, ends with installMethod and
// leaves backup, verificationStatus and lastVerifiedAt unset.
const json::RecordSpec& describe(json::Tag<InstalledPluginRecord>) {
  using R = InstalledPluginRecord;
  // In the positional form the first eleven values must be given, `managed`
  // and the two optional paths included; the last four may be left off.
  static const json::RecordSpec spec =
      Fields<R>("InstalledPluginRecord")
          .required<&R::plugin_id>("pluginId")
          .required<&R::installed_version>("installedVersion")
          .required<&R::installed_at>("installedAt")
          .defaulted<&R::managed>("managed", Positional::Needed)
          .required<&R::install_location>("installLocation")
          .required<&R::installed_files>("installedFiles")
          .required<&R::status>("status")
          .required<&R::source_type>("sourceType")
          .required<&R::install_kind>("installKind")
          .optional<&R::package_id>("packageId")
          .optional<&R::download_path>("downloadPath")
          .optional<&R::install_method>("installMethod", Positional::MayEnd)
          .optional<&R::backup>("backup", Positional::MayEnd)
          .optional<&R::verification_status>("verificationStatus", Positional::MayEnd)
          .optional<&R::last_verified_at>("lastVerifiedAt", Positional::MayEnd)
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<InstallHistoryEntry>) {
  using R = InstallHistoryEntry;
  // Unlike in InstalledPluginRecord, "managed" is required here, so its initialiser never stands
  // in for a missing key. No optional field carries Positional::MayEnd, so the positional form
  // needs all eleven values, the trailing optional ones included.
  static const json::RecordSpec spec =
      Fields<R>("InstallHistoryEntry")
          .required<&R::plugin_id>("pluginId")
          .required<&R::plugin_name>("pluginName")
          .optional<&R::version>("version")
          .required<&R::action>("action")
          .required<&R::managed>("managed")
          .optional<&R::install_location>("installLocation")
          .required<&R::message>("message")
          .required<&R::timestamp>("timestamp")
          .required<&R::file_count>("fileCount")
          .optional<&R::backup_root>("backupRoot")
          .optional<&R::verification_status>("verificationStatus")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<PersistedState>) {
  using R = PersistedState;
  // Settings must be present, though the object inside may be empty because its own keys may all
  // be missing. Without the other two keys the state has no installed plugins and no history.
  // Installed plugins are a map keyed by plugin id here, whereas BootstrapPayload carries them as
  // a plain list.
  static const json::RecordSpec spec = Fields<R>("PersistedState")
                                           .required<&R::settings>("settings")
                                           .defaulted<&R::installed_plugins>("installedPlugins")
                                           .defaulted<&R::install_history>("installHistory")
                                           .build();
  return spec;
}

// --- requests, replies and events -----------------------------------------------

const json::RecordSpec& describe(json::Tag<InstallRequest>) {
  using R = InstallRequest;
  // Overwrite is an optional bool, so a request that says nothing about it can be told apart from
  // one that says false.
  static const json::RecordSpec spec = Fields<R>("InstallRequest")
                                           .required<&R::plugin_id>("pluginId")
                                           .optional<&R::package_id>("packageId")
                                           .optional<&R::overwrite>("overwrite")
                                           .optional<&R::github_asset_name>("githubAssetName")
                                           .optional<&R::github_asset_url>("githubAssetUrl")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<InstallResponse>) {
  using R = InstallResponse;
  // A failed install still has to fill in success, message and the three flags installerStarted,
  // canOpenInstallerManually and requiresRestart; their members start as false. Conflicts is an
  // optional list, so no list at all is distinct from an empty one. The nested installedPlugin and
  // reviewPlan follow their own layouts in this file.
  static const json::RecordSpec spec =
      Fields<R>("InstallResponse")
          .required<&R::success>("success")
          .optional<&R::code>("code")
          .required<&R::message>("message")
          .optional<&R::installed_plugin>("installedPlugin")
          .optional<&R::manual_installer_path>("manualInstallerPath")
          .optional<&R::download_path>("downloadPath")
          .required<&R::installer_started>("installerStarted")
          .required<&R::can_open_installer_manually>("canOpenInstallerManually")
          .required<&R::requires_restart>("requiresRestart")
          .optional<&R::conflicts>("conflicts")
          .optional<&R::review_plan>("reviewPlan")
          .optional<&R::selected_asset_name>("selectedAssetName")
          .optional<&R::selected_asset_reason>("selectedAssetReason")
          .optional<&R::github_release_url>("githubReleaseUrl")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<InstallProgressEvent>) {
  using R = InstallProgressEvent;
  // Progress is held in eight unsigned bits, so a value above 255 cannot be represented. Terminal
  // is an optional bool: an event may leave it unset instead of saying false.
  static const json::RecordSpec spec = Fields<R>("InstallProgressEvent")
                                           .required<&R::plugin_id>("pluginId")
                                           .required<&R::stage>("stage")
                                           .required<&R::progress>("progress")
                                           .required<&R::message>("message")
                                           .optional<&R::detail>("detail")
                                           .optional<&R::terminal>("terminal")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<InstallReviewPlan>) {
  using R = InstallReviewPlan;
  // The items key is required even when there is nothing to list, so a plan without items holds an
  // empty list.
  static const json::RecordSpec spec = Fields<R>("InstallReviewPlan")
                                           .required<&R::detected_kind>("detectedKind")
                                           .required<&R::summary>("summary")
                                           .required<&R::next_action>("nextAction")
                                           .required<&R::items>("items")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<InstallReviewItem>) {
  using R = InstallReviewItem;
  static const json::RecordSpec spec =
      Fields<R>("InstallReviewItem")
          .required<&R::source_path>("sourcePath")
          .required<&R::proposed_destination>("proposedDestination")
          .required<&R::reason>("reason")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<GitHubReleaseInfo>) {
  using R = GitHubReleaseInfo;
  // The chosen asset may be absent, but both lists must be present, empty if need be. Selected and
  // alternative assets share the GitHubReleaseAssetOption layout; rejected ones carry just a name
  // and a reason.
  static const json::RecordSpec spec =
      Fields<R>("GitHubReleaseInfo")
          .required<&R::repo>("repo")
          .required<&R::release_name>("releaseName")
          .required<&R::tag_name>("tagName")
          .required<&R::release_url>("releaseUrl")
          .optional<&R::published_at>("publishedAt")
          .optional<&R::selected_asset>("selectedAsset")
          .required<&R::alternative_assets>("alternativeAssets")
          .required<&R::rejected_assets>("rejectedAssets")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<GitHubReleaseAssetOption>) {
  using R = GitHubReleaseAssetOption;
  // File type and install type are the enumerations of plugin.h, so their JSON names come from the
  // describe overloads declared there. The score is a signed number and may be negative.
  static const json::RecordSpec spec = Fields<R>("GitHubReleaseAssetOption")
                                           .required<&R::name>("name")
                                           .required<&R::download_url>("downloadUrl")
                                           .required<&R::label>("label")
                                           .required<&R::file_type>("fileType")
                                           .required<&R::install_type>("installType")
                                           .required<&R::score>("score")
                                           .required<&R::reason>("reason")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<GitHubRejectedAsset>) {
  using R = GitHubRejectedAsset;
  static const json::RecordSpec spec = Fields<R>("GitHubRejectedAsset")
                                           .required<&R::name>("name")
                                           .required<&R::reason>("reason")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<ObsDetectionState>) {
  using R = ObsDetectionState;
  // Paths, version and target may be unset, while the three flags, the message and the checked
  // paths are there for each outcome, so a failed detection can still be explained.
  static const json::RecordSpec spec =
      Fields<R>("ObsDetectionState")
          .required<&R::platform>("platform")
          .optional<&R::stored_path>("storedPath")
          .optional<&R::detected_path>("detectedPath")
          .optional<&R::obs_version>("obsVersion")
          .optional<&R::install_target_path>("installTargetPath")
          .optional<&R::install_target_label>("installTargetLabel")
          .optional<&R::validation_kind>("validationKind")
          .required<&R::is_valid>("isValid")
          .required<&R::is_supported>("isSupported")
          .required<&R::requires_manual_selection>("requiresManualSelection")
          .required<&R::message>("message")
          .required<&R::checked_paths>("checkedPaths")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<BootstrapPayload>) {
  using R = BootstrapPayload;
  // Combines layouts from both headers: the plugins are catalog entries described by plugin.h, the
  // rest comes from state.h. Only supportConfigured may be missing from an object.
  static const json::RecordSpec spec = Fields<R>("BootstrapPayload")
                                           .required<&R::settings>("settings")
                                           .required<&R::obs_detection>("obsDetection")
                                           .required<&R::plugins>("plugins")
                                           .required<&R::installed_plugins>("installedPlugins")
                                           .required<&R::install_history>("installHistory")
                                           .required<&R::current_platform>("currentPlatform")
                                           .required<&R::current_version>("currentVersion")
                                           .defaulted<&R::support_configured>("supportConfigured")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<DesktopActionResponse>) {
  using R = DesktopActionResponse;
  // An unset count differs from a count of zero, so an action that counts nothing can say so.
  static const json::RecordSpec spec = Fields<R>("DesktopActionResponse")
                                           .required<&R::message>("message")
                                           .optional<&R::path>("path")
                                           .optional<&R::count>("count")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<UninstallPluginResponse>) {
  using R = UninstallPluginResponse;
  // All four keys are required, so a reply for a failed uninstall carries both counts too; they
  // start at zero.
  static const json::RecordSpec spec =
      Fields<R>("UninstallPluginResponse")
          .required<&R::success>("success")
          .required<&R::message>("message")
          .required<&R::removed_files>("removedFiles")
          .required<&R::removed_directories>("removedDirectories")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<AppUpdateSnapshot>) {
  using R = AppUpdateSnapshot;
  // The asset keys belong to the UpdateAsset base and are added by update_asset_fields, which is
  // instantiated for this derived type so that its member pointers fit this builder. Being the
  // last part, they follow releaseUrl in the written order. A change to those fields belongs in
  // the shared helper, because the update feed's reply uses the same keys.
  static const json::RecordSpec spec =
      Fields<R>("AppUpdateSnapshot")
          .required<&R::status>("status")
          .required<&R::message>("message")
          .required<&R::current_version>("currentVersion")
          .optional<&R::latest_version>("latestVersion")
          .optional<&R::minimum_supported_version>("minimumSupportedVersion")
          .optional<&R::release_notes>("releaseNotes")
          .optional<&R::published_at>("publishedAt")
          .required<&R::update_channel>("updateChannel")
          .optional<&R::release_tag>("releaseTag")
          .optional<&R::release_url>("releaseUrl")
          .part(update_asset_fields<R>)
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<AppUpdateProgressEvent>) {
  using R = AppUpdateProgressEvent;
  // The total may be unknown while bytes are already arriving, so totalBytes and progressPercent
  // are optional and downloadedBytes is not. The percentage is a floating-point number, unlike the
  // small integer in InstallProgressEvent.
  static const json::RecordSpec spec = Fields<R>("AppUpdateProgressEvent")
                                           .required<&R::stage>("stage")
                                           .required<&R::downloaded_bytes>("downloadedBytes")
                                           .optional<&R::total_bytes>("totalBytes")
                                           .optional<&R::progress_percent>("progressPercent")
                                           .required<&R::message>("message")
                                           .build();
  return spec;
}

// --- building records -----------------------------------------------------------------

InstalledPluginRecord make_installed_plugin_record(InstalledPluginFacts facts,
                                                   std::chrono::system_clock::time_point at) {
  // The facts arrive by value, so their strings, file list and backup can be moved into the record
  // without touching the caller's object, unless the caller moved it in.
  InstalledPluginRecord record;
  record.plugin_id = std::move(facts.plugin_id);
  record.installed_version = std::move(facts.installed_version);
  record.installed_at = rfc3339_utc(at);
  // Derived rather than taken from the caller, so the flag and the method stored below cannot
  // disagree: Managed gives true, Installer and External give false.
  record.managed = facts.install_method == InstallMethod::Managed;
  record.install_location = std::move(facts.install_location);
  record.installed_files = std::move(facts.installed_files);
  record.status = facts.status;
  record.source_type = facts.source_type;
  record.install_kind = facts.install_kind;
  record.package_id = std::move(facts.package_id);
  record.download_path = std::move(facts.download_path);
  record.install_method = facts.install_method;
  record.backup = std::move(facts.backup);
  record.verification_status = facts.verification_status;
  // Copied from the text formatted above instead of formatting the time again, so both stamps are
  // identical. This line has to stay after the one that sets installed_at, or it would store an
  // empty text.
  record.last_verified_at = record.installed_at;
  return record;
}

}  // namespace kestrova::models
