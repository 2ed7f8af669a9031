/*
 * Turns an extracted archive into files in their final folder plus a record of them. The archive
 * entry point extracts, a route picks the destination and a finalizer, and the finalizers share
 * one sequence: copy, verify, journal, store the state, report. The copy outcome travels along
 * that sequence because a rollback needs it; once the state is stored, the copy is no longer
 * undone. Some endings come back as a reply and others are thrown as AppError, so callers must
 * handle both.
 */
#include "commands/install_plugin/finalize.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>
#include <variant>

#include "commands/extract_archive/extract_archive.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/install_plugin/obs_location.h"
#include "commands/install_plugin/plan.h"
#include "commands/install_plugin/replies.h"
#include "commands/install_plugin/theme_inspect.h"
#include "commands/plugin_paths/plugin_paths.h"
#include "commands/store/store.h"
#include "commands/validate_obs/validate_obs.h"
#include "lib/log_facility.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_write.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::InstallResponse;
using models::PluginCatalogEntry;

namespace {

// Where a managed copy goes and how its failures read.
struct CopyTarget {
  // Used to work out the copy list and again as the record's install location, so the record names
  // the folder the files were copied into.
  fs::path install_root;
  // The destination as the user reads it, for example "the OBS theme folder".
  std::string target_label;
  // Completed with the missing files: "... verification failed. Missing files: {}".
  std::string verify_failure_text;
};


// The copy step, the check before verification, the verification and the
// check before the state is written. The files copied and verified, or the
// reply that ends the install.
struct VerifiedCopy {
  // The same list is given to the copy and to the verification, so exactly the files that were
  // asked for are looked up afterwards.
  std::shared_ptr<const CopyList> entries;
  // Needed until the record is stored, both to roll back and to fill in the record's file list and
  // backup.
  CopySessionOutcome outcome;
};

// Callers must test for the reply first. A VerifiedCopy means that the files are in place but not
// yet named by any record, so the caller has to go on to record_managed_install, which undoes the
// copy if recording fails.
std::variant<VerifiedCopy, InstallResponse> copy_and_verify(const AppHandle& app, const PluginCatalogEntry& entry,
                                                            const std::vector<InstallCopyOperation>& operations,
                                                            const CopyTarget& target, bool overwrite,
                                                            const std::atomic<bool>& cancel_flag) {
  VerifiedCopy copy;
  copy.entries = collect_copy_list(operations, target.install_root);
  CopyResult copied =
      copy_entries(app, entry.id, entry.name, copy.entries, overwrite, target.target_label, cancel_flag);
  // A reply from the copy step comes without an outcome, so there is nothing here to roll back and
  // it is passed on unchanged.
  if (auto* reply = std::get_if<InstallResponse>(&copied)) return std::move(*reply);
  copy.outcome = std::move(std::get<CopySessionOutcome>(copied));

  if (auto reply = cancel_after_copy(app, entry.id, copy.outcome, cancel_flag, cancel_texts::kBeforeVerification)) {
    return std::move(*reply);
  }
  // Verification checks presence, not size or content. One missing file is enough to undo the
  // whole copy, and the message lists them all, as in "Missing files: a.so, b.so".
  if (const auto missing = missing_copied_files(*copy.entries); !missing.empty()) {
    // Runs before the reply is built, because whatever could not be undone has to go into its
    // message.
    const auto problems = rollback_copy_session(copy.outcome);
    return failure_response(
        entry.id, codes::kInstallVerifyFailed,
        build_rollback_message(fmt::format("{}{}", target.verify_failure_text, fmt::join(missing, ", ")), problems),
        app);
  }
  // The last look at the cancel flag. The recording step does not receive it, so a cancel that
  // arrives later has no effect on this install.
  if (auto reply = cancel_after_copy(app, entry.id, copy.outcome, cancel_flag, cancel_texts::kBeforeFinalized)) {
    return std::move(*reply);
  }
  return copy;
}


// The whole managed-copy finalization: copy, verify, record, reply.
InstallResponse finalize_managed_copy(const AppHandle& app, const PluginCatalogEntry& entry,
                                      const std::vector<InstallCopyOperation>& operations, const CopyTarget& target,
                                      bool overwrite, const std::optional<std::string>& package_id,
                                      const std::atomic<bool>& cancel_flag, const RecordValues& values) {
  // The record values are fixed before the copy starts. An install whose values depend on the
  // copied files, as with themes, has to call copy_and_verify and record_managed_install itself.
  auto copied = copy_and_verify(app, entry, operations, target, overwrite, cancel_flag);
  if (auto* reply = std::get_if<InstallResponse>(&copied)) return std::move(*reply);
  return record_managed_install(app, entry, target.install_root, std::get<VerifiedCopy>(copied).outcome, package_id,
                                values);
}

void log_info(const std::string& message) { logging::info(kInstallLogTarget, message); }

}  // namespace

// Expects files that are copied and verified but not yet recorded. The order matters: the journal
// gets the record, the state is stored, the journal is finished, and then success is reported. An
// AppError from either of the first two steps rolls the copy back and becomes a failure reply, so
// the caller must not roll back again.
InstallResponse record_managed_install(const AppHandle& app, const PluginCatalogEntry& entry,
                                       const fs::path& install_root, const CopySessionOutcome& outcome,
                                       const std::optional<std::string>& package_id, const RecordValues& values) {
  models::InstalledPluginRecord record = models::make_installed_plugin_record(
      {.plugin_id = std::string(entry.id),
       .installed_version = std::string(entry.version),
       .install_location = path_text(install_root),
       .installed_files = outcome.copied.to_vector(),
       .install_method = models::InstallMethod::Managed,
       .status = values.status,
       .source_type = values.source_type,
       .install_kind = values.install_kind,
       .verification_status = values.verification,
       .package_id = package_id,
       .download_path = values.download_path,
       .backup = build_install_backup_record(outcome)},
      app.clock->now());

  // The journal is optional; without one the install goes straight to the state file.
  if (outcome.journal) {
    // The record goes into the journal first: a start-up that finds both
    // knows the install is complete, and which backup it replaced.
    std::string previous_backup;
    try {
      // The old backup folder has to be read now, since storing the new record replaces the entry
      // that names it. The text stays empty for a first install or when the earlier record kept no
      // backup.
      const models::PersistedState state = load_state(app);
      if (auto it = state.installed_plugins.find(entry.id.str());
          it != state.installed_plugins.end() && it->second.backup) {
        previous_backup = it->second.backup->backup_root;
      }
      outcome.journal->recording(json::to_compact(record), previous_backup);
      // Flushed before the state file is touched. If this or the call above throws an AppError,
      // the state still holds the earlier record and undoing the copy is enough.
      outcome.journal->flush();
    } catch (const AppError& e) {
      const auto problems = rollback_copy_session(outcome);
      return failure_response(
          entry.id, codes::kInstallFailed,
          build_rollback_message(fmt::format("Could not record the install of {}: {}", entry.name, e.display()),
                                 problems),
          app);
    }
  }
  try {
    store_install_record(app, entry, record, values.history_message);
  } catch (const AppError& e) {
    // Nothing was recorded: files that no record names would stay behind
    // untracked (and the next try would find them in its way), so the copy
    // is undone.
    const auto problems = rollback_copy_session(outcome);
    return failure_response(
        entry.id, codes::kInstallFailed,
        build_rollback_message(fmt::format("The install could not be recorded in Kestrova's state file: {}.",
                                           e.display()),
                               problems),
        app);
  }
  // Must stay after the state is stored. The failure paths above return before this line, so the
  // journal is not finished for an install that was not recorded.
  if (outcome.journal) outcome.journal->finish();

  // Reported after the state is stored, so "completed" is not announced for an install that is
  // then rolled back.
  emit_progress(app, entry.id, "completed", values.event_message, values.event_detail);

  InstallResponse reply;
  reply.success = true;
  reply.code = std::nullopt;
  reply.message = values.reply_message;
  reply.installed_plugin = std::move(record);
  reply.download_path = values.download_path;
  reply.requires_restart = values.requires_restart;
  return reply;
}

// --- small parts ----------------------------------------------------------------------

std::optional<models::InstallBackupRecord> build_install_backup_record(const CopySessionOutcome& outcome) {
  // Without a backup folder the record gets no backup at all, even if the outcome lists newly
  // created files.
  if (!outcome.backup_folder) return std::nullopt;
  models::InstallBackupRecord backup;
  backup.backup_root = path_text(*outcome.backup_folder);
  for (const auto& file : outcome.overwritten) backup.overwritten_files.push_back(file.relative);
  backup.created_files = outcome.created.to_vector();
  return backup;
}

// Shared by the managed installs and the external installers. An error from update_state reaches
// the caller, who can still undo its work; once update_state has returned, this function no longer
// fails, so a normal return means that the record is stored.
void store_install_record(const AppHandle& app, const PluginCatalogEntry& entry,
                          const models::InstalledPluginRecord& record, std::string history_message) {
  const std::optional<std::string> backup_root =
      record.backup ? std::optional<std::string>(record.backup->backup_root) : std::nullopt;
  std::optional<models::InstalledPluginRecord> previous;
  update_state(app, [&](models::PersistedState& state) {
    // Clears the result of an earlier run, so the callback would give the right answer if it were
    // called more than once.
    previous.reset();
    if (auto it = state.installed_plugins.find(entry.id.str()); it != state.installed_plugins.end()) {
      // A copy, because the entry is overwritten further down while the old record is still needed
      // for the cleanup after the update.
      previous = it->second;
    }
    models::InstallHistoryEntry history;
    history.plugin_id = entry.id;
    history.plugin_name = entry.name;
    history.version = entry.version;
    // Worked out from the old record, so an entry at 1.2.0 that receives 1.3.0 is logged as an
    // update, and one that receives 1.2.0 again as a repair.
    history.action = infer_install_history_action(previous, entry.version);
    history.managed = record.managed;
    history.install_location = record.install_location;
    // Copied rather than moved, so a repeated run of the callback would still have the text.
    history.message = history_message;
    history.timestamp = rfc3339_utc(app.clock->now());
    history.file_count = record.installed_files.size();
    history.backup_root = backup_root;
    history.verification_status = record.verification_status;
    push_install_history(state, std::move(history));
    // There is one record for each plugin id, so a reinstall replaces the old one, while the
    // history above receives a new entry. Both changes are made in the same update.
    state.installed_plugins.insert_or_assign(entry.id.str(), record);
    return true;
  });
  // The install is recorded: nothing after this point may fail it.
  try {
    // An AppError leaving this call would reach the catch in record_managed_install, which would
    // roll back files that the state already names. That is why everything thrown here is
    // swallowed.
    cleanup_previous_backup(app, previous, backup_root);
  } catch (...) {
  }
}

// The order of the tests matters: a plugin with missing files counts as a repair even when the new
// version differs. Versions are compared as plain text, so "1.0" to "1.0.0" is an update, and so
// is a step to a lower version.
models::InstallHistoryAction infer_install_history_action(
    const std::optional<models::InstalledPluginRecord>& previous, std::string_view version) {
  if (!previous) return models::InstallHistoryAction::Install;
  if (previous->status == models::InstalledPluginStatus::MissingFiles) return models::InstallHistoryAction::Repair;
  if (previous->installed_version == version) return models::InstallHistoryAction::Repair;
  return models::InstallHistoryAction::Update;
}

// Wraps the entries in a temporary list for the overload below. The result holds its own strings,
// so it does not depend on that list.
std::vector<std::string> missing_copied_files(const std::vector<CopyEntry>& entries) {
  return missing_copied_files(*CopyList::of(entries));
}

// Returns the relative names in list order; an empty result means that each destination was found.
std::vector<std::string> missing_copied_files(const CopyList& entries) {
  std::vector<std::string> missing;
  // Both strings live outside the loop so that their storage can be reused for each entry. The
  // source is filled in as well, but only the destination is examined.
  std::string source;
  std::string destination;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries.paths_into(i, source, destination);
    struct stat st {};
    // A link of the package is there when the link is (lstat); a file
    // reached through a dangling link is missing.
    const int r = entries.is_link(i) ? ::lstat(destination.c_str(), &st) : ::stat(destination.c_str(), &st);
    // Any failed lookup counts as missing, including one refused for lack of permission, not just
    // a file that does not exist.
    if (r != 0) missing.push_back(entries.relative(i));
  }
  return missing;
}

std::string build_legacy_theme_followup_message(const fs::path& themes_folder, const PluginCatalogEntry& entry,
                                                const std::optional<std::string>& obs_version) {
  // With a known version "30.1.0" the sentence starts "OBS 30.1.0 expects"; without one it speaks
  // of recent OBS builds in general.
  const std::string reason =
      obs_version ? fmt::format("OBS {} expects .obt/.ovt theme files for the theme picker.", *obs_version)
                  : std::string("Recent OBS builds expect .obt/.ovt theme files for the theme picker.");
  return fmt::format(
      "{} was installed as an OBS theme into {}, but this package only includes a legacy .qss theme. {} The "
      "theme may not appear in OBS. Review the source page for an updated package or manual instructions.",
      entry.name, path_text(themes_folder), reason);
}

// All three conditions must hold: a .qss descriptor was found, no .obt or .ovt was, and the OBS
// version is one that uses the newer descriptors. An unknown version is passed on as an empty
// optional for the last check to judge.
bool is_legacy_theme_install(const std::vector<std::string>& installed_files,
                             const std::optional<std::string>& obs_version) {
  return theme_has_descriptor(installed_files, {"qss"}, true) &&
         !theme_has_descriptor(installed_files, {"obt", "ovt"}, false) &&
         obs_version_uses_theme_descriptors(obs_version);
}

// Follow-up steps make an entry guided whatever its type; without them the three bundle types do.
// The answer decides whether the install is stored as a manual step or as a full install.
bool is_guided_tool_entry(const PluginCatalogEntry& entry) {
  using models::ResourceInstallType;
  if (!entry.obs_followup_steps.empty()) return true;
  return entry.resource_install_type == ResourceInstallType::ZipExtract ||
         entry.resource_install_type == ResourceInstallType::BrowserSourceBundle ||
         entry.resource_install_type == ResourceInstallType::DockBundle;
}

fs::path ensure_managed_tools_directory(const AppHandle& app) {
  // An empty data folder would turn the path below into a relative "managed-tools", created
  // wherever the process happens to run.
  if (app.folders.data.empty()) throw AppError(ShellError{"the application data folder is not known"});
  const fs::path folder = app.folders.data / "managed-tools";
  std::error_code ec;
  // An existing folder is not an error, so this can run on each install.
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io_at(ec, "Could not create the folder", folder);
  return folder;
}

fs::path managed_tool_folder(const AppHandle& app, const PluginCatalogEntry& entry) {
  const fs::path tools = ensure_managed_tools_directory(app);
  // Each tool has a folder of its own; a module name that is not one folder
  // name would mix tools or leave managed-tools.
  if (!fs_safety::is_plain_name(entry.module_name)) {
    throw AppError::message(
        fmt::format("The module name of {} cannot name a folder in the managed tools library.", entry.name));
  }
  // This is just the path; the tool's own folder is not created here.
  return tools / entry.module_name;
}

// --- finalizers ---------------------------------------------------------------------

InstallResponse finalize_obs_archive_install(const AppHandle& app, const PluginCatalogEntry& entry,
                                             const std::vector<InstallCopyOperation>& operations,
                                             const fs::path& install_root, std::string_view target_label,
                                             bool overwrite, const std::optional<std::string>& package_id,
                                             const std::atomic<bool>& cancel_flag) {
  const CopyTarget target{install_root, std::string(target_label),
                          "The install finished copying files, but verification failed. Missing files: "};
  // Status, install kind and verification are not set here, so the defaults of RecordValues apply.
  RecordValues values;
  values.source_type = models::InstalledPluginSourceType::Archive;
  // Written before the copy runs, but used only after it and the verification have succeeded;
  // otherwise a failure reply is returned and these texts are dropped.
  values.history_message = "Managed OBS plugin install completed and verification passed.";
  values.event_message = fmt::format("{} installed successfully", entry.name);
  values.event_detail = "Restart OBS Studio so the new plugin loads cleanly.";
  values.reply_message = fmt::format("{} was installed successfully.", entry.name);
  values.requires_restart = true;
  return finalize_managed_copy(app, entry, operations, target, overwrite, package_id, cancel_flag, values);
}

// Copies first and chooses the status and messages afterwards, because whether the theme is a
// legacy one is judged from the files that were actually copied.
InstallResponse finalize_theme_archive_install(const AppHandle& app, const PluginCatalogEntry& entry,
                                               const std::vector<InstallCopyOperation>& operations,
                                               const fs::path& themes_folder,
                                               const std::optional<std::string>& obs_version, bool overwrite,
                                               const std::optional<std::string>& package_id,
                                               const std::atomic<bool>& cancel_flag) {
  const CopyTarget target{themes_folder, "the OBS theme folder",
                          "The theme install finished copying files, but verification failed. Missing files: "};
  auto copied = copy_and_verify(app, entry, operations, target, overwrite, cancel_flag);
  if (auto* reply = std::get_if<InstallResponse>(&copied)) return std::move(*reply);
  // Refers into the variant above, which therefore has to stay alive and unmoved until the install
  // is recorded.
  const CopySessionOutcome& outcome = std::get<VerifiedCopy>(copied).outcome;

  RecordValues values;
  values.source_type = models::InstalledPluginSourceType::Archive;
  values.requires_restart = false;
  if (is_legacy_theme_install(outcome.copied.to_vector(), obs_version)) {
    // The files are in place, but that does not show that OBS will list the theme. The install is
    // therefore recorded as guided and unverified, although the copy itself passed its check.
    values.status = models::InstalledPluginStatus::ManualStep;
    values.install_kind = models::InstallKind::Guided;
    values.verification = models::InstallVerificationStatus::Unverified;
    values.history_message =
        "Managed OBS theme install completed, but the package uses the legacy .qss theme format and may not "
        "appear in this OBS build.";
    values.event_message = fmt::format("{} installed with follow-up required", entry.name);
    values.reply_message = build_legacy_theme_followup_message(themes_folder, entry, obs_version);
    logging::warn(kInstallLogTarget,
                  fmt::format("theme install requires follow-up: plugin={} obs_version={} destination={} "
                              "tracked_files={}",
                              entry.id, debug_text(obs_version), path_text(themes_folder), outcome.copied.size()));
  } else {
    values.history_message = "Managed OBS theme install completed and verification passed.";
    values.event_message = fmt::format("{} installed successfully", entry.name);
    values.reply_message = fmt::format(
        "{} was installed as an OBS theme into {}. Open OBS Settings -> General to select it.", entry.name,
        path_text(themes_folder));
  }
  // Set after both branches, so the event carries the same text as the reply, whichever was
  // chosen.
  values.event_detail = values.reply_message;
  return record_managed_install(app, entry, target.install_root, outcome, package_id, values);
}

// Installs a tool into a folder outside OBS. The entry's data decides two separate things: whether
// the record is a manual step, and which of three texts the user gets. The text is settled before
// the copy, and the event and the reply share it.
InstallResponse finalize_standalone_operations_install(const AppHandle& app, const PluginCatalogEntry& entry,
                                                       const std::vector<InstallCopyOperation>& operations,
                                                       const fs::path& destination, bool overwrite,
                                                       const std::optional<std::string>& package_id,
                                                       const std::atomic<bool>& cancel_flag) {
  const bool guided = is_guided_tool_entry(entry);
  std::vector<std::string> key_files;
  for (const auto& file : entry.primary_entry_files) {
    // Gives the full path after the install: "ui/index.html" under "/data/managed-tools/clock"
    // becomes "/data/managed-tools/clock/ui/index.html". The names come from the catalog entry and
    // are not looked up on disk here.
    key_files.push_back(path_text(destination / file.relative_path));
  }
  const std::string destination_text = path_text(destination);
  std::string text;
  // Follow-up steps take precedence over key files, and the plain library sentence is left for
  // entries that have neither.
  if (!entry.obs_followup_steps.empty()) {
    // Starts with a space and ends with a full stop so that it can be appended directly, as in "
    // Key files: /t/a.html | /t/b.js."; with no key files the sentence simply ends.
    const std::string keys =
        key_files.empty() ? std::string() : fmt::format(" Key files: {}.", fmt::join(key_files, " | "));
    text = fmt::format("{} was extracted into {}. Complete the OBS setup steps using the installed files.{}",
                       entry.name, destination_text, keys);
  } else if (!key_files.empty()) {
    text = fmt::format(
        "{} was installed into {}. Review the installed files and complete the OBS setup steps from the plugin "
        "details page.",
        entry.name, destination_text);
  } else {
    text = fmt::format("{} was installed into the managed desktop tools library.", entry.name);
  }

  const CopyTarget target{destination, "the managed desktop tools folder",
                          "The tool install finished copying files, but verification failed. Missing files: "};
  RecordValues values;
  values.status = guided ? models::InstalledPluginStatus::ManualStep : models::InstalledPluginStatus::Installed;
  values.install_kind = guided ? models::InstallKind::Guided : models::InstallKind::Full;
  // Set for guided tools too: verification is about the copied files, while the remaining OBS
  // steps are expressed by the status.
  values.verification = models::InstallVerificationStatus::Verified;
  values.source_type = models::InstalledPluginSourceType::StandaloneTool;
  // Holds the tool's folder, not the archive. It goes into both the record and the reply.
  values.download_path = destination_text;
  values.history_message = guided ? "Managed bundle install completed. Follow-up OBS setup is still required."
                                  : "Managed desktop tool install completed and verification passed.";
  values.event_message = fmt::format("{} installed successfully", entry.name);
  values.event_detail = text;
  values.reply_message = text;
  values.requires_restart = false;
  return finalize_managed_copy(app, entry, operations, target, overwrite, package_id, cancel_flag, values);
}

// Takes the folder of an application recognised in the archive and turns it into copy operations.
// The destination comes first, so a module name that cannot name a folder throws before anything
// is copied.
InstallResponse finalize_standalone_tool_install(const AppHandle& app, const PluginCatalogEntry& entry,
                                                 const fs::path& payload_root, bool overwrite,
                                                 const std::optional<std::string>& package_id,
                                                 const std::atomic<bool>& cancel_flag) {
  const fs::path destination = managed_tool_folder(app, entry);
  const auto operations = build_install_operations(ArchiveLayout{StandaloneApp{payload_root}}, entry, destination);
  return finalize_standalone_operations_install(app, entry, operations, destination, overwrite, package_id,
                                                cancel_flag);
}

// --- the archive install run ---------------------------------------------------------

namespace {

// The OBS location is resolved before the archive is inspected, so without a usable one the user
// gets that reply and the theme is not examined. Only a plan of kind Theme leads to a copy; the
// other kinds end in a review reply.
InstallResponse theme_route(const AppHandle& app, const PluginCatalogEntry& entry, const fs::path& extracted,
                            bool overwrite, const std::optional<std::string>& package_id,
                            const std::atomic<bool>& cancel_flag) {
  auto where = resolved_obs_location(app, entry.id);
  if (auto* reply = std::get_if<InstallResponse>(&where)) return std::move(*reply);
  const auto& location = std::get<ResolvedObsLocation>(where);
  // Built from the OBS path and its validation kind, not from the install target path that plugins
  // use.
  const fs::path themes = managed_theme_root(app, location.resolved_path, location.validation_kind);

  PlannedArchiveInstall plan = inspect_theme_archive_install(extracted, entry);
  switch (plan.kind) {
    case PlannedArchiveKind::Theme: {
      log_info(fmt::format("theme archive accepted: plugin={} destination={} files={}", entry.id, path_text(themes),
                           plan.items.size()));
      const auto operations = build_planned_install_operations(plan, entry, themes);
      return finalize_theme_archive_install(app, entry, operations, themes, location.obs_version, overwrite,
                                            package_id, cancel_flag);
    }
    case PlannedArchiveKind::ReviewOnly: {
      log_info(fmt::format("theme archive requires review: plugin={} summary={}", entry.id, plan.review_plan.summary));
      // Copied out first because the plan is moved in the same call; the order in which arguments
      // are evaluated is not fixed, so reading the summary there could find it already moved.
      std::string summary = plan.review_plan.summary;
      return review_response(entry.id, std::move(summary), std::move(plan.review_plan), app);
    }
    default:
      // An entry listed as a theme whose archive looks like a plugin or a tool is not installed as
      // one; it is left to the user to review.
      return review_response(entry.id,
                             fmt::format("Could not verify theme layout for {}. Open the official source page to "
                                         "review the package manually.",
                                         entry.name),
                             std::move(plan.review_plan), app);
  }
}

// Tries the known archive layouts first and falls back to a full inspection when none fits. The
// OBS location is resolved only inside the branches that copy into OBS folders, so a standalone
// tool can be installed without one.
InstallResponse layout_route(const AppHandle& app, const PluginCatalogEntry& entry, const fs::path& extracted,
                             bool overwrite, const std::optional<std::string>& package_id,
                             const std::atomic<bool>& cancel_flag) {
  if (auto layout = recognized_archive_layout(extracted)) {
    if (std::holds_alternative<StandaloneApp>(*layout)) {
      // An application never goes into OBS Studio's folders; no location is needed.
      return finalize_standalone_tool_install(app, entry, std::get<StandaloneApp>(*layout).payload_root, overwrite,
                                              package_id, cancel_flag);
    }
    auto where = resolved_obs_location(app, entry.id);
    if (auto* reply = std::get_if<InstallResponse>(&where)) return std::move(*reply);
    const auto& location = std::get<ResolvedObsLocation>(where);
    const auto operations = build_install_operations(*layout, entry, location.install_target_path);
    return finalize_obs_archive_install(app, entry, operations, location.install_target_path,
                                        location.install_target_label, overwrite, package_id, cancel_flag);
  }

  // Nothing has been copied at this point, so stopping here needs no rollback.
  check_canceled(cancel_flag);
  PlannedArchiveInstall plan = inspect_archive_install(extracted, entry);
  switch (plan.kind) {
    case PlannedArchiveKind::ObsPlugin: {
      auto where = resolved_obs_location(app, entry.id);
      if (auto* reply = std::get_if<InstallResponse>(&where)) return std::move(*reply);
      const auto& location = std::get<ResolvedObsLocation>(where);
      const auto operations = build_planned_install_operations(plan, entry, location.install_target_path);
      return finalize_obs_archive_install(app, entry, operations, location.install_target_path,
                                          location.install_target_label, overwrite, package_id, cancel_flag);
    }
    // The entry was not listed as a theme, but its contents are one. It gets the same folder and
    // finalizer as a listed theme, including the check for the legacy format.
    case PlannedArchiveKind::Theme: {
      auto where = resolved_obs_location(app, entry.id);
      if (auto* reply = std::get_if<InstallResponse>(&where)) return std::move(*reply);
      const auto& location = std::get<ResolvedObsLocation>(where);
      const fs::path themes = managed_theme_root(app, location.resolved_path, location.validation_kind);
      const auto operations = build_planned_install_operations(plan, entry, themes);
      return finalize_theme_archive_install(app, entry, operations, themes, location.obs_version, overwrite,
                                            package_id, cancel_flag);
    }
    // Skips finalize_standalone_tool_install because the operations come from the inspected plan
    // rather than from a single payload folder.
    case PlannedArchiveKind::StandaloneTool: {
      const fs::path destination = managed_tool_folder(app, entry);
      const auto operations = build_planned_install_operations(plan, entry, destination);
      return finalize_standalone_operations_install(app, entry, operations, destination, overwrite, package_id,
                                                    cancel_flag);
    }
    case PlannedArchiveKind::ReviewOnly:
      break;
  }
  // A plan that can only be reviewed breaks out of the switch to here, and no file is copied.
  std::string summary = plan.review_plan.summary;
  return review_response(entry.id, std::move(summary), std::move(plan.review_plan), app);
}

}  // namespace

// Extracts, then hands over to one of the two routes. Until a route starts copying, the only files
// written are in the extraction folder, so a cancel here is thrown without any rollback, unlike
// one after the copy, which has an outcome to deal with.
InstallResponse finalize_archive_download(const AppHandle& app, const PluginCatalogEntry& entry,
                                          const fs::path& archive_path, models::PluginPackageFileType file_type,
                                          bool overwrite, const std::optional<std::string>& package_id,
                                          const std::atomic<bool>& cancel_flag) {
  // The name is fixed and sits beside the archive, so each archive needs a parent folder of its
  // own; two in one folder would be unpacked into the same place.
  const fs::path extracted = archive_path.parent_path() / "extracted";
  // Decided from the catalog entry, not from the archive's contents. It selects both the progress
  // wording and the route.
  const bool theme = is_theme_resource(entry);

  if (cancel_flag.load()) throw AppError::canceled(std::string(cancel_texts::kBeforeExtraction));
  emit_progress(app, entry.id, "extracting", 56, fmt::format("Extracting {}", entry.name),
                theme ? "Unpacking the theme archive into a temporary workspace."
                      : "Unpacking the archive into a temporary workspace.",
                false);
  // The callback reads the live flag, which lets the extraction notice a cancel while it is
  // running.
  extract_archive(archive_path, extracted, file_type, [&cancel_flag] { return cancel_flag.load(); });

  // Catches a cancel that arrived too late for the extraction to notice, before the inspection is
  // announced.
  if (cancel_flag.load()) throw AppError::canceled(std::string(cancel_texts::kAfterExtraction));
  emit_progress(app, entry.id, "inspecting", 66, fmt::format("Inspecting {}", entry.name),
                theme ? "Checking whether the archive matches a safe OBS theme layout before anything is copied."
                      : "Checking the package structure before anything is copied.",
                false);
  check_canceled(cancel_flag);

  if (theme) return theme_route(app, entry, extracted, overwrite, package_id, cancel_flag);
  return layout_route(app, entry, extracted, overwrite, package_id, cancel_flag);
}

}  // namespace kestrova::commands
