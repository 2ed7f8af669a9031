#pragma once

// The journal of an install's copy step (see utils/run_journal.h): before a
// batch of files is changed, what the batch is about to do goes on the
// storage device, one record per file:
//   root    <install root>            the root the files below are reached from
//   backup  <folder>                  this run's backup folder
//   folder  <path>                    a folder about to be made
//   create  <path>                    a file about to be made where none stands
//   replace <path> <saved copy>       a file about to be saved and replaced
//   record  <InstalledPluginRecord>   the record about to be written to state.json
// The journal goes when the install is recorded or rolled back. A start-up
// that finds one undoes the copy (recover_install_journal), unless state.json
// already holds the announced record: then the install is complete and only
// the previous backup is left to remove.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "utils/run_journal.h"

namespace kestrova::commands {

inline constexpr std::string_view kInstallJournalKind = "install";

class InstallJournal {
 public:
  // Starts the journal of an install of `plugin_id` in the application data
  // folder; nothing when the handle names no data folder. Throws AppError::Io
  // naming the file.
  static std::shared_ptr<InstallJournal> begin(const AppHandle& app, std::string_view plugin_id);

  void root(std::string_view folder) { writer_->add("root", {folder}); }
  void backup_folder(const std::filesystem::path& folder) { writer_->add("backup", {folder.native()}); }
  void folder(std::string_view path) { writer_->add("folder", {path}); }
  void create(std::string_view path) { writer_->add("create", {path}); }
  void replace(std::string_view path, const std::filesystem::path& saved) {
    writer_->add("replace", {path, saved.native()});
  }
  // The record and the backup folder of the plugin's previous record (""
  // when it has none), just before the record is written to state.json.
  void recording(std::string_view record_json, std::string_view previous_backup) {
    writer_->add("record", {record_json, previous_backup});
  }

  // Puts the waiting records on the storage device. Throws AppError::Io.
  void flush() {
    if (writer_->pending() > 0) writer_->flush();
  }
  // The install was recorded or rolled back: the journal goes.
  void finish() noexcept { writer_->finish(); }

  const std::filesystem::path& path() const { return writer_->path(); }

 private:
  std::unique_ptr<journal::Writer> writer_;
};

// Finishes the install of an unfinished journal at start-up: when state.json
// holds the record it announced, removes the previous backup it replaced;
// otherwise deletes the files and folders it made, puts back every file it
// replaced from its saved copy and removes its backup folder. Returns one
// text per item that could not be put back (the journal then stays, and so
// do the saved copies, for the next start); the caller removes the journal
// when there is none. Never throws.
std::vector<std::string> recover_install_journal(const AppHandle& app, const journal::Unfinished& unfinished);

}  // namespace kestrova::commands
