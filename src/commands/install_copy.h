#pragma once

// The copy step of an install: planned copy operations become a flat list of
// files, which are copied into place with a conflict check, a backup of every
// file they overwrite, per-file progress, cancellation before each file and a
// rollback that puts everything back when a later step fails.
//
//   auto entries = collect_copy_entries(operations, install_root);
//   auto result = copy_entries(app, plugin_id, plugin_name, entries, overwrite,
//                              "the OBS theme folder", *cancel_flag);
//   if (auto* reply = std::get_if<models::InstallResponse>(&result)) return *reply;
//   auto& outcome = std::get<CopySessionOutcome>(result);
//   if (auto reply = cancel_after_copy(app, plugin_id, outcome, *cancel_flag,
//                                      "The install was canceled before verification completed."))
//     return *reply;
//   ... verify, record the install, then cleanup_previous_backup(app, previous, new_root).

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/app_handle.h"
#include "models/state.h"

namespace kestrova::commands {

// One planned copy: a file or a folder in the unpacked package and the path
// it is copied to. Operations keep the order in which they were planned.
struct InstallCopyOperation {
  std::filesystem::path source;
  std::filesystem::path destination;

  bool operator==(const InstallCopyOperation&) const = default;
};

// One file to copy. `relative` is the destination relative to the install
// root ("/"-separated), or the destination's full text when it does not lie
// under the root; it names the file in conflict lists, messages, the record's
// files and the backup.
struct CopyEntry {
  std::filesystem::path source;
  std::filesystem::path destination;
  std::string relative;

  bool operator==(const CopyEntry&) const = default;
};

struct OverwrittenFile {
  std::filesystem::path destination;
  std::filesystem::path backup;  // the saved copy inside the backup folder
  std::string relative;
};

// What a completed copy step changed.
struct CopySessionOutcome {
  std::vector<std::string> copied;                  // every entry copied, in entry order
  std::vector<std::filesystem::path> created_paths;  // destinations that did not exist before
  std::vector<std::string> created;                 // their relative texts
  std::vector<OverwrittenFile> overwritten;
  std::optional<std::filesystem::path> backup_folder;  // none when nothing was overwritten
  // Folders that this step created for its files, in creation order; a
  // rollback removes those left empty and never a folder that was there
  // before.
  std::vector<std::filesystem::path> created_folders;
};

// The outcome when every file was copied, or a finished reply (refusal,
// failure or cancellation) for the caller to return unchanged.
using CopyResult = std::variant<CopySessionOutcome, models::InstallResponse>;

// Flattens the operations in order: a regular file gives one entry, a folder
// one entry per regular file below it (walked in the file system's order,
// unreadable entries skipped). Symbolic links, in a folder or as the
// operation's source, give no entry and are never followed; a source that
// does not exist gives none. Throws AppError::Message when a walked path
// cannot be taken relative to its source.
std::vector<CopyEntry> collect_copy_entries(const std::vector<InstallCopyOperation>& operations,
                                            const std::filesystem::path& install_root);

// Copies the entries (see the file comment). Replies:
//   no entry                 "EMPTY_PACKAGE"  "{name} did not contain any installable files."
//   conflicts, no overwrite  "FILE_CONFLICT"  (no event; `conflicts` lists them)
//   backup not possible      "BACKUP_FAILED"
//   folder or copy failure   "INSTALL_FAILED" (rolled back)
//   cancel flag set          "CANCELED"       (rolled back)
// Existing destinations are saved to install-backups/<plugin id>/<UTC time>
// in the application data folder first. Emits "installing" (72 to 98) after
// each file.
CopyResult copy_entries(const AppHandle& app, std::string_view plugin_id,
                        std::string_view plugin_name, const std::vector<CopyEntry>& entries,
                        bool overwrite, std::string_view target_label,
                        const std::atomic<bool>& cancel_flag);

// Deletes the files the step created (newest first) and the folders it
// created that are left empty, restores every overwritten file from its saved
// copy (last saved first) and deletes the step's backup folder. Never fails;
// returns one text per item that could not be restored.
std::vector<std::string> rollback_copy_session(const CopySessionOutcome& outcome);

// "{base} Changes from this run were rolled back." or, with texts,
// "{base} Kestrova attempted to roll back the changes from this run, but some
// items still need manual attention: {texts joined by " | "}".
std::string build_rollback_message(std::string_view base, const std::vector<std::string>& texts);

// Nothing while the flag is clear; otherwise rolls the step back and returns
// the cancellation reply with `message` and the rollback sentence.
std::optional<models::InstallResponse> cancel_after_copy(const AppHandle& app,
                                                         std::string_view plugin_id,
                                                         const CopySessionOutcome& outcome,
                                                         const std::atomic<bool>& cancel_flag,
                                                         std::string_view message);

// Run after the new install has been written to the state file: deletes the
// previous record's backup folder when the new install made none or made a
// different one. Only a folder strictly inside install-backups is deleted,
// never through a symbolic link; failures are ignored.
void cleanup_previous_backup(const AppHandle& app,
                             const std::optional<models::InstalledPluginRecord>& previous,
                             const std::optional<std::string>& new_backup_root);

// <application data folder>/install-backups
std::filesystem::path install_backups_root(const AppHandle& app);

// After a backup folder was removed: removes the folders above it that are
// left empty (install-backups/<plugin id>), up to install-backups itself,
// which stays.
void prune_empty_backup_parents(const std::filesystem::path& removed,
                                const std::filesystem::path& backups_root) noexcept;

// Removes the empty folders of install-backups: backup folders with nothing
// in them and plugin folders left without any backup. A folder that holds
// anything at all stays.
void prune_empty_backup_folders(const AppHandle& app) noexcept;

// Creates this run's backup folder install-backups/<plugin id>/<YYYYMMDD-HHMMSS>
// (with "-2", "-3", ... appended when that folder already exists, so two
// copies in one second never share one). Throws AppError.
std::filesystem::path create_backup_folder(const AppHandle& app, std::string_view plugin_id);

}  // namespace kestrova::commands
