/*
 * Puts one downloaded OBS script into the managed scripts folder through steps that can each end
 * the run early with a finished reply. It resolves the OBS location, checks both names that form
 * the path, copies a one-entry list, confirms that the file arrived and records the result. From
 * the copy onwards the session outcome links the steps: the cancel checks, the rollback and the
 * record all take it.
 */
#include "commands/install_plugin/script.h"

#include <fmt/format.h>

#include <variant>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/finalize.h"
#include "commands/install_plugin/obs_location.h"
#include "commands/install_plugin/replies.h"
#include "commands/plugin_paths/plugin_paths.h"
#include "commands/store/store.h"
#include "commands/validate_obs/validate_obs.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

std::string build_script_attach_instructions(const fs::path& path) {
  const std::string text = path_text(path);
  return fmt::format(
      "Installed OBS Script:\n{}\n\nEnable it in OBS:\n1. Open OBS\n2. Go to Tools -> Scripts\n3. Click "
      "\"+\"\n4. Select this file: {}",
      text, text);
}

models::InstallResponse install_script_file(const AppHandle& app, const models::PluginCatalogEntry& entry,
                                            const fs::path& downloaded, std::string_view file_name,
                                            bool overwrite, const std::atomic<bool>& cancel_flag) {
  auto where = resolved_obs_location(app, entry.id);
  // The variant holds either a ready reply or the location, so the std::get below is valid only
  // after this early return.
  if (auto* reply = std::get_if<models::InstallResponse>(&where)) return *reply;
  const auto& location = std::get<ResolvedObsLocation>(where);

  const fs::path scripts = managed_script_root(app, location.resolved_path, location.validation_kind);
  // Both names become parts of the destination path, so they are checked before it is built and
  // before anything is copied. Unlike the other early exits, a refused name is thrown instead of
  // returned as a reply.
  if (!fs_safety::is_plain_name(entry.module_name)) {
    throw AppError::message(
        fmt::format("The module name of {} cannot name a folder in the OBS scripts library.", entry.name));
  }
  if (!fs_safety::is_plain_name(file_name)) {
    throw AppError::message(fmt::format("The downloaded script of {} has no usable file name.", entry.name));
  }
  // A module "clock" with the file "clock.lua" gives clock/clock.lua below the scripts folder, and
  // the same relative text as the third field of the entry.
  const fs::path destination = scripts / entry.module_name / std::string(file_name);
  const std::vector<CopyEntry> entries = {
      {downloaded, destination, entry.module_name + "/" + std::string(file_name)}};

  CopyResult copied = copy_entries(app, entry.id, entry.name, entries, overwrite, kScriptsTargetLabel, cancel_flag);
  if (auto* reply = std::get_if<models::InstallResponse>(&copied)) return *reply;
  const auto& outcome = std::get<CopySessionOutcome>(copied);

  // The script is already in place here, so this check takes the session outcome as well as the
  // flag; check_canceled knows nothing of copied files.
  if (auto reply = cancel_after_copy(app, entry.id, outcome, cancel_flag, cancel_texts::kBeforeVerification)) {
    return *reply;
  }
  if (const auto missing = missing_copied_files(entries); !missing.empty()) {
    // The rollback has to run before the reply is built, since the problems it meets become part
    // of the message.
    const auto problems = rollback_copy_session(outcome);
    return failure_response(
        entry.id, codes::kInstallVerifyFailed,
        build_rollback_message(
            fmt::format("The script file was copied, but verification failed. Missing files: {}",
                        fmt::join(missing, ", ")),
            problems),
        app);
  }
  // This is the last look at the flag: record_managed_install is not given it, so a cancel that
  // arrives later does not stop the recording.
  if (auto reply = cancel_after_copy(app, entry.id, outcome, cancel_flag, cancel_texts::kBeforeFinalized)) {
    return *reply;
  }

  const std::string destination_text = path_text(destination);
  RecordValues values;
  // Status and verification answer different questions: the file is verified on disk, yet the
  // install stays a manual step until the user adds the script in OBS.
  values.status = models::InstalledPluginStatus::ManualStep;
  values.source_type = models::InstalledPluginSourceType::Script;
  values.install_kind = models::InstallKind::Full;
  values.verification = models::InstallVerificationStatus::Verified;
  // This holds the final place of the script, not the path it was downloaded to.
  values.download_path = destination_text;
  values.history_message = fmt::format("OBS script copied successfully. Attach it in OBS from {}.", destination_text);
  values.event_message = fmt::format("{} copied into OBS scripts", entry.name);
  values.event_detail = build_script_attach_instructions(destination);
  values.reply_message = fmt::format(
      "{} was installed as an OBS Script at {}. In OBS, open Tools -> Scripts, click \"+\", and select that "
      "exact file.",
      entry.name, destination_text);
  return record_managed_install(app, entry, scripts, outcome, std::nullopt, values);
}

}  // namespace kestrova::commands
