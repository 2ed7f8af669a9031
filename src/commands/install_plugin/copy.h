#pragma once

// The copy step of an install: planned copy operations become a flat list of
// files, which are copied into place with a conflict check, a backup of every
// file they overwrite, per-file progress, cancellation before each file and a
// rollback that puts everything back when a later step fails.
//
//   auto entries = collect_copy_list(operations, install_root);
//   auto result = copy_entries(app, plugin_id, plugin_name, entries, overwrite,
//                              "the OBS theme folder", *cancel_flag);
//   if (auto* reply = std::get_if<models::InstallResponse>(&result)) return *reply;
//   auto& outcome = std::get<CopySessionOutcome>(result);
//   if (auto reply = cancel_after_copy(app, plugin_id, outcome, *cancel_flag,
//                                      "The install was canceled before verification completed."))
//     return *reply;
//   ... verify, record the install, then cleanup_previous_backup(app, previous, new_root).

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/install_plugin/install_journal.h"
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
  bool link = false;  // a symbolic link of the package, copied as a link

  bool operator==(const CopyEntry&) const = default;
};

struct OverwrittenFile {
  std::filesystem::path destination;
  std::filesystem::path backup;  // the saved copy inside the backup folder
  std::string relative;

  bool operator==(const OverwrittenFile&) const = default;
};

// The files of a copy step in compact form: each planned operation's source,
// destination and relative text once, and for each file found below a
// folder only its path below that folder. Entries keep the operations' order
// and, within a folder, the order of the walk. Texts are worked out when
// asked for.
class CopyList {
 public:
  std::size_t size() const { return below_end_.size(); }
  bool empty() const { return below_end_.empty(); }

  std::string source(std::size_t i) const;
  std::string destination(std::size_t i) const;
  std::string relative(std::size_t i) const;
  CopyEntry entry(std::size_t i) const;
  // Both paths of entry i into the given buffers (which keep their capacity).
  void paths_into(std::size_t i, std::string& source, std::string& destination) const;
  // Whether an earlier entry has the same destination (the same text).
  bool repeats_earlier(std::size_t i) const { return !repeats_.empty() && repeats_[i]; }
  // Whether entry i is a symbolic link of the package (kept as a link).
  bool is_link(std::size_t i) const { return i < links_.size() && links_[i]; }
  // The install root that entry i's relative text is taken from, or "" when
  // its destination does not lie under the root.
  const std::string& base(std::size_t i) const { return root_of(i).base; }

  // The entries as they stand, one by one.
  static std::shared_ptr<const CopyList> of(const std::vector<CopyEntry>& entries);

  // Building (see collect_copy_list): one file, or a folder and then the
  // paths of the files below it.
  void add_file(std::string source, std::string destination, std::string relative, bool link = false);
  void add_folder(std::string source, std::string destination, std::string relative);
  void add_below(std::string_view below, bool link = false);
  // Marks the entries that repeat an earlier entry's destination.
  void find_repeats();

 private:
  struct Root {
    std::string source;
    std::string destination;
    std::string relative;  // of the file, or of the folder's destination
    std::string base;      // the install root, "" when the destination is not under it
    bool folder = false;
    std::size_t first = 0;  // its first entry
  };
  const Root& root_of(std::size_t i) const;
  void drop_empty_folder();  // the last folder, when it gave no file
  std::string_view below(std::size_t i) const;
  void mark_link(bool link);
  static std::string base_of(const std::string& destination, const std::string& relative, bool folder);

  std::vector<Root> roots_;
  std::string below_;                     // the paths below the folders, back to back
  std::vector<std::uint32_t> below_end_;  // where entry i's path ends in below_
  std::vector<bool> repeats_;             // empty when no entry repeats another
  std::vector<bool> links_;               // empty when no entry is a link
};

// A list of the outcome. Its items are either held as they are (put in
// directly) or worked out when read from entries of a CopyList, which costs
// one index per item whatever the paths' length.
template <class T>
class FileList {
 public:
  using value_type = T;
  using Make = std::function<T(std::size_t entry)>;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;
    const_iterator(const FileList* list, std::size_t at) : list_(list), at_(at) {}
    T operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const FileList* list_;
    std::size_t at_;
  };

  FileList() = default;
  FileList(std::initializer_list<T> items) : own_(items) {}
  FileList(std::vector<T> items) : own_(std::move(items)) {}
  // Items made by `make` from the entry indexes added with push_entry.
  explicit FileList(Make make) : make_(std::move(make)), owned_(false) {}

  void push_entry(std::size_t entry) {
    if (owned_ && make_) {
      own_.push_back(make_(entry));
    } else {
      picks_.push_back(static_cast<std::uint32_t>(entry));
    }
  }
  // An item of its own: from now on every item is held as it is.
  void push_back(T item) {
    if (!owned_) {
      own_ = to_vector();
      picks_.clear();
      owned_ = true;
    }
    own_.push_back(std::move(item));
  }

  std::size_t size() const { return owned_ ? own_.size() : picks_.size(); }
  bool empty() const { return size() == 0; }
  T operator[](std::size_t i) const { return owned_ ? own_[i] : make_(picks_[i]); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  std::vector<T> to_vector() const {
    if (owned_) return own_;
    std::vector<T> out;
    out.reserve(picks_.size());
    for (std::uint32_t entry : picks_) out.push_back(make_(entry));
    return out;
  }

  bool operator==(const std::vector<T>& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (!((*this)[i] == other[i])) return false;
    }
    return true;
  }
  bool operator==(const FileList& other) const { return *this == other.to_vector(); }

 private:
  std::vector<T> own_;
  std::vector<std::uint32_t> picks_;
  Make make_;
  bool owned_ = true;  // the items are own_, not made from picks_
};

// What a completed copy step changed.
struct CopySessionOutcome {
  FileList<std::string> copied;                  // every entry copied, in entry order
  FileList<std::filesystem::path> created_paths;  // destinations that did not exist before
  FileList<std::string> created;                 // their relative texts
  FileList<OverwrittenFile> overwritten;
  std::optional<std::filesystem::path> backup_folder;  // none when nothing was overwritten
  // Folders that this step created for its files, in creation order; a
  // rollback removes those left empty and never a folder that was there
  // before.
  std::vector<std::filesystem::path> created_folders;
  // What the step announced before changing anything; it goes when the
  // install is recorded or rolled back (a process that dies in between
  // leaves it for the next start).
  std::shared_ptr<InstallJournal> journal;
};

// The outcome when every file was copied, or a finished reply (refusal,
// failure or cancellation) for the caller to return unchanged.
using CopyResult = std::variant<CopySessionOutcome, models::InstallResponse>;

// Flattens the operations in order: a regular file gives one entry, a folder
// one entry per regular file below it (walked in the file system's order,
// unreadable entries skipped, the Finder's "._*" and ".DS_Store" files left
// out). A symbolic link in a folder whose text, read from the link's own
// folder, stays inside the operation's folder gives an entry that is copied
// as a link; any other link, and a link as the operation's source, gives no
// entry and is never followed; a source that does not exist gives none. Throws AppError::Message when a walked path
// cannot be taken relative to its source.
std::vector<CopyEntry> collect_copy_entries(const std::vector<InstallCopyOperation>& operations,
                                            const std::filesystem::path& install_root);

// The same entries in compact form, for the copy of a large tree: a few
// bytes per file beyond its path below the operation's folder. Repeated
// destinations are found here, once.
std::shared_ptr<const CopyList> collect_copy_list(const std::vector<InstallCopyOperation>& operations,
                                                  const std::filesystem::path& install_root);

// Copies the entries (see the file comment): each new file is created only
// where nothing stands yet, so whether a destination existed is learnt from
// its creation; folders are looked at once for all the files they hold.
// Below the install root nothing is followed: a symbolic link standing where
// a file or a folder goes is a conflict named "{relative} -> {where it
// points}", and with overwrite it is saved as a link and replaced. A file
// that replaces another is written beside it and renamed over it.
// Replies:
//   no entry                 "EMPTY_PACKAGE"  "{name} did not contain any installable files."
//   conflicts, no overwrite  "FILE_CONFLICT"  (no event; `conflicts` lists them)
//   backup not possible      "BACKUP_FAILED"
//   folder or copy failure   "INSTALL_FAILED" (rolled back); a read-only file in
//                            the way: "... {relative} is read-only."
//   cancel flag set          "CANCELED"       (rolled back)
// Existing destinations are saved to install-backups/<plugin id>/<UTC time>
// in the application data folder first. Emits "installing" (72 to 98) after
// each file.
CopyResult copy_entries(const AppHandle& app, std::string_view plugin_id,
                        std::string_view plugin_name, const std::vector<CopyEntry>& entries,
                        bool overwrite, std::string_view target_label,
                        const std::atomic<bool>& cancel_flag);
CopyResult copy_entries(const AppHandle& app, std::string_view plugin_id,
                        std::string_view plugin_name, std::shared_ptr<const CopyList> entries,
                        bool overwrite, std::string_view target_label,
                        const std::atomic<bool>& cancel_flag);

// How a file's bytes are copied: by the system's in-kernel copy where there
// is one (Linux; falling back to reading and writing where the file systems
// refuse it), or by reading and writing (everywhere else).
// Tests run both.
enum class FileCopyMethod { System, ReadWrite };
void set_file_copy_method(FileCopyMethod method);

// Copies one file's bytes and permission bits over `to` (made when missing):
// written beside it and renamed over it, so what stood at `to` (a link
// included, which is replaced, not followed) stays whole until the copy is
// complete. Throws AppError::Io.
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the files the step created (newest first) and the folders it
// created that are left empty, restores every overwritten file from its saved
// copy (last saved first; a saved link as a link, never truncating the file in
// place) and deletes the step's backup folder once everything in it is back.
// Never fails; returns one text per item that could not be restored, and
// then "The saved copies are kept in {folder}." when the folder stays. The
// step's journal goes once everything is back (else it stays, so that the
// next start tries again).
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

// Deletes a backup folder with everything in it, only when it lies strictly
// inside install-backups and is reached without passing a link (a link at
// its own place is removed as the link), then the plugin folder above it
// when that is left empty. Failures are ignored.
void remove_install_backup(const AppHandle& app, const std::filesystem::path& folder);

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
