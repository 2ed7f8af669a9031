#include "commands/install_plugin/install_journal.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/store/store.h"
#include "lib/log_facility.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_write.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

std::shared_ptr<InstallJournal> InstallJournal::begin(const AppHandle& app, std::string_view plugin_id) {
  if (app.folders.data.empty()) return nullptr;
  auto journal = std::shared_ptr<InstallJournal>(new InstallJournal());
  journal->writer_ = journal::Writer::begin(app.folders.data, kInstallJournalKind, plugin_id);
  return journal;
}

namespace {

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether the install this journal announced is the one state.json holds.
bool recorded_in_state(const AppHandle& app, const std::string& plugin_id, const std::string& record_json) {
  models::PersistedState state;
  try {
    state = load_state(app);
  } catch (const std::exception&) {
    return false;
  }
  const auto it = state.installed_plugins.find(plugin_id);
  return it != state.installed_plugins.end() && json::to_compact(it->second) == record_json;
}

}  // namespace

std::vector<std::string> recover_install_journal(const AppHandle& app, const journal::Unfinished& unfinished) {
  std::vector<fs::path> roots;
  std::vector<fs::path> created;
  std::vector<fs::path> folders;
  std::vector<OverwrittenFile> replaced;
  // Of a path announced both ways, the later announcement tells what
  // happened: made where nothing stood, or saved and replaced.
  std::unordered_map<std::string, bool> made_last;
  std::optional<fs::path> backup_folder;
  std::optional<std::pair<std::string, std::string>> record;  // json, previous backup
  for (const journal::Record& r : unfinished.records()) {
    const auto& f = r.fields;
    if (r.tag == "root" && f.size() == 1) {
      roots.emplace_back(f[0]);
    } else if (r.tag == "backup" && f.size() == 1) {
      backup_folder = fs::path(f[0]);
    } else if (r.tag == "folder" && f.size() == 1) {
      folders.emplace_back(f[0]);
    } else if (r.tag == "create" && f.size() == 1) {
      created.emplace_back(f[0]);
      made_last[f[0]] = true;
    } else if (r.tag == "replace" && f.size() == 2) {
      replaced.push_back({fs::path(f[0]), fs::path(f[1]), to_lossy_utf8(f[0])});
      made_last[f[0]] = false;
    } else if (r.tag == "record" && f.size() == 2) {
      record.emplace(f[0], f[1]);
    }
  }

  if (record && recorded_in_state(app, unfinished.subject(), record->first)) {
    // Complete: what is left of it is removing the backup its record replaced.
    const std::string& previous = record->second;
    if (!previous.empty() && (!backup_folder || previous != backup_folder->native())) {
      remove_install_backup(app, fs::path(previous));
    }
    logging::info(kInstallLogTarget, fmt::format("start-up: the install of {} was recorded before the program ended; "
                                         "journal {} closed",
                                         unfinished.subject(), to_lossy_utf8(unfinished.path().native())));
    return {};
  }

  // Undo it. A file announced as made but then found in the way is one that
  // was saved and replaced instead: it is put back, never deleted. A file is
  // deleted only where it is reached from its root without passing a link.
  CopySessionOutcome outcome;
  for (const fs::path& p : created) {
    if (!made_last[p.native()] || !exists_here(p)) continue;
    bool reachable = true;
    for (const fs::path& root : roots) {
      if (fs_safety::strictly_inside(p, root)) {
        reachable = fs_safety::reached_without_links(p, root);
        break;
      }
    }
    if (reachable) outcome.created_paths.push_back(p);
  }
  outcome.created_folders = std::move(folders);
  for (const OverwrittenFile& file : replaced) {
    // No saved copy: the file was never replaced, or is already back.
    if (exists_here(file.backup)) outcome.overwritten.push_back(file);
  }
  outcome.backup_folder = backup_folder;
  // A file being replaced when the program ended left its new bytes beside
  // it under a temporary name.
  std::unordered_set<std::string> parents;
  for (const OverwrittenFile& file : replaced) {
    const fs::path parent = file.destination.parent_path();
    if (parents.insert(parent.native()).second) fs_safety::remove_replacing_temporaries(parent);
  }
  std::vector<std::string> problems = rollback_copy_session(outcome);
  logging::info(kInstallLogTarget,
                fmt::format("start-up: rolled back the unfinished install of {} ({} files made, {} put back){}",
                            unfinished.subject(), outcome.created_paths.size(), outcome.overwritten.size(),
                            problems.empty() ? std::string() : ": " + fmt::format("{}", fmt::join(problems, " | "))));
  return problems;
}

}  // namespace kestrova::commands
