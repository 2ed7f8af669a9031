#include "commands/install_copy.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "commands/install_replies.h"
#include "utils/errors.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return to_lossy_utf8(p.native()); }

// The path's components without empty parts (a trailing separator) and "."
// parts, so that "a/./b/" and "a/b" compare equal.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& part : p) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// The components of `p` after `base`, or nothing when `base` is not a
// component-wise prefix of `p`.
std::optional<std::vector<fs::path>> strip_prefix(const fs::path& p, const fs::path& base) {
  std::vector<fs::path> pc = components(p);
  std::vector<fs::path> bc = components(base);
  if (bc.size() > pc.size() || !std::equal(bc.begin(), bc.end(), pc.begin())) return std::nullopt;
  return std::vector<fs::path>(pc.begin() + static_cast<std::ptrdiff_t>(bc.size()), pc.end());
}

// The text of `p` after `base` and one separator, when `base` is a plain
// text prefix of it (the usual case: `p` was built by joining onto `base`).
std::optional<std::string_view> text_after(const fs::path& p, const fs::path& base) {
  std::string_view pt = p.native();
  std::string_view bt = base.native();
  while (bt.size() > 1 && bt.back() == '/') bt.remove_suffix(1);
  if (bt.empty() || pt.size() <= bt.size() + 1 || pt.compare(0, bt.size(), bt) != 0 || pt[bt.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = pt.substr(bt.size() + 1);
  if (rest.front() == '/' || rest.find("/./") != std::string_view::npos || rest.find("//") != std::string_view::npos ||
      rest.rfind("./", 0) == 0 || rest == "." || rest.back() == '/') {
    return std::nullopt;  // leave unusual spellings to the component-wise road
  }
  return rest;
}

std::string relative_text(const fs::path& destination, const fs::path& root) {
  if (auto fast = text_after(destination, root)) return to_lossy_utf8(*fast);
  auto rest = strip_prefix(destination, root);
  if (!rest) return text_of(destination);
  std::string out;
  for (const fs::path& part : *rest) {
    if (!out.empty()) out += '/';
    out += text_of(part);
  }
  return out;
}

// Where an overwritten file is saved: its relative text below the backup
// folder. A destination outside the install root keeps its full path below
// the folder (never the destination itself); a ".." that would climb out of
// the folder is refused.
fs::path saved_copy_path(const fs::path& folder, const std::string& relative) {
  fs::path rel = fs::path(relative).lexically_normal().relative_path();
  for (const fs::path& part : rel) {
    if (part == "..") {
      throw AppError::message("the file's path leaves the backup folder");
    }
  }
  if (rel.empty()) throw AppError::message("the file has no name to save it under");
  return folder / rel;
}

std::uint8_t installing_progress(std::size_t n, std::size_t total) {
  // 72 + round(26 n / N), halves away from zero, at most 98.
  std::size_t value = 72 + (52 * n + total) / (2 * total);
  return static_cast<std::uint8_t>(std::min<std::size_t>(value, 98));
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Creates the folder and its missing parents, remembering each folder that
// it created. An existing folder is fine; anything else standing there is an
// error.
void create_folder_recording(const fs::path& folder, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  fs::path p = folder;
  std::error_code ec;
  while (!p.empty()) {
    fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(st)) throw AppError::io(std::error_code(EEXIST, std::generic_category()));
      break;
    }
    missing.push_back(p);
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec)) {
      created.push_back(*it);
    } else if (ec) {
      throw AppError::io(ec);
    } else if (!fs::is_directory(*it, ec)) {
      throw AppError::io(std::error_code(EEXIST, std::generic_category()));
    }
  }
}

void copy_file_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw AppError::io(ec);
}

bool is_single_name(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// Deletes a folder of install-backups with everything in it, never following
// a link: the folder must lie strictly inside `backups_root`, and no folder on
// the way down to it may be a symbolic link (a link standing at the folder's
// own place is removed as a link).
void remove_backup_folder(const fs::path& folder, const fs::path& backups_root) {
  fs::path root = backups_root.lexically_normal();
  fs::path target = folder.lexically_normal();
  auto rest = strip_prefix(target, root);
  if (!target.is_absolute() || !rest || rest->empty()) return;
  for (const fs::path& part : *rest) {
    if (part == "..") return;
  }
  std::error_code ec;
  fs::path p = root;
  if (fs::is_symlink(fs::symlink_status(p, ec))) return;
  for (std::size_t i = 0; i + 1 < rest->size(); ++i) {
    p /= (*rest)[i];
    if (fs::is_symlink(fs::symlink_status(p, ec))) return;
  }
  fs::remove_all(target, ec);  // removes a link itself, never what it points to
  if (!ec) prune_empty_backup_parents(target, root);
}

}  // namespace

fs::path install_backups_root(const AppHandle& app) { return app.folders.data / "install-backups"; }

void prune_empty_backup_parents(const fs::path& removed, const fs::path& backups_root) noexcept {
  const fs::path root = backups_root.lexically_normal();
  fs::path folder = removed.lexically_normal().parent_path();
  // rmdir removes a folder only when it is empty, and never through a link.
  for (auto rest = strip_prefix(folder, root); rest && !rest->empty(); rest = strip_prefix(folder, root)) {
    if (std::find(rest->begin(), rest->end(), fs::path("..")) != rest->end()) return;
    if (::rmdir(folder.c_str()) != 0) return;
    folder = folder.parent_path();
  }
}

void prune_empty_backup_folders(const AppHandle& app) noexcept {
  if (app.folders.data.empty()) return;
  const fs::path root = install_backups_root(app);
  std::error_code ec;
  for (fs::directory_iterator plugins(root, ec), end; !ec && plugins != end; plugins.increment(ec)) {
    std::error_code entry_ec;
    if (!plugins->is_directory(entry_ec) || plugins->is_symlink(entry_ec)) continue;
    // A backup folder of an install goes only when nothing at all is in it.
    for (fs::directory_iterator backup(plugins->path(), entry_ec); !entry_ec && backup != end;
         backup.increment(entry_ec)) {
      std::error_code backup_ec;
      if (backup->is_directory(backup_ec) && !backup->is_symlink(backup_ec)) ::rmdir(backup->path().c_str());
    }
    ::rmdir(plugins->path().c_str());
  }
}

fs::path create_backup_folder(const AppHandle& app, std::string_view plugin_id) {
  if (app.folders.data.empty()) throw AppError(ShellError{"no application data folder"});
  if (!is_single_name(plugin_id)) {
    throw AppError::message(fmt::format("the plugin id \"{}\" cannot name a folder", plugin_id));
  }
  const fs::path plugin_folder = install_backups_root(app) / std::string(plugin_id);
  std::error_code ec;
  fs::create_directories(plugin_folder, ec);
  if (ec) throw AppError::io(ec);
  const std::string stamp = file_stamp_utc(app.clock->now());
  bool recreated = false;
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = plugin_folder / (n == 1 ? stamp : fmt::format("{}-{}", stamp, n));
    if (fs::create_directory(candidate, ec)) return candidate;
    // The plugin's folder may have just been pruned as empty (a clean-up
    // running at the same time): make it once more.
    if (ec == std::errc::no_such_file_or_directory && !recreated) {
      recreated = true;
      fs::create_directories(plugin_folder, ec);
      if (!ec && fs::create_directory(candidate, ec)) return candidate;
    }
    if (ec) throw AppError::io(ec);
  }
  throw AppError::io(std::error_code(EEXIST, std::generic_category()));
}

std::vector<CopyEntry> collect_copy_entries(const std::vector<InstallCopyOperation>& operations,
                                            const fs::path& install_root) {
  std::vector<CopyEntry> entries;
  for (const InstallCopyOperation& op : operations) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(op.source, ec);
    if (ec) continue;
    if (fs::is_regular_file(st)) {
      entries.push_back({op.source, op.destination, relative_text(op.destination, install_root)});
      continue;
    }
    if (!fs::is_directory(st)) continue;  // links, missing sources and special files

    fs::recursive_directory_iterator it(op.source, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      fs::file_status est = it->symlink_status(entry_ec);
      if (entry_ec || !fs::is_regular_file(est)) continue;
      fs::path destination = op.destination;
      if (auto fast = text_after(it->path(), op.source)) {
        destination /= *fast;
      } else {
        auto below = strip_prefix(it->path(), op.source);
        if (!below) {
          throw AppError::message(fmt::format("{} is not below {}", text_of(it->path()), text_of(op.source)));
        }
        for (const fs::path& part : *below) destination /= part;
      }
      std::string relative = relative_text(destination, install_root);
      entries.push_back({it->path(), std::move(destination), std::move(relative)});
    }
  }
  return entries;
}

std::string build_rollback_message(std::string_view base, const std::vector<std::string>& texts) {
  if (texts.empty()) return fmt::format("{} Changes from this run were rolled back.", base);
  return fmt::format(
      "{} Kestrova attempted to roll back the changes from this run, but some items still need "
      "manual attention: {}",
      base, fmt::join(texts, " | "));
}

std::vector<std::string> rollback_copy_session(const CopySessionOutcome& outcome) {
  std::vector<std::string> problems;
  std::error_code ec;
  for (auto it = outcome.created_paths.rbegin(); it != outcome.created_paths.rend(); ++it) {
    fs::remove(*it, ec);
  }
  // Only folders this step made, deepest (latest) first, and only when empty.
  for (auto it = outcome.created_folders.rbegin(); it != outcome.created_folders.rend(); ++it) {
    ::rmdir(it->c_str());
  }
  for (auto it = outcome.overwritten.rbegin(); it != outcome.overwritten.rend(); ++it) {
    const fs::path parent = it->destination.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
      problems.push_back(fmt::format("Could not recreate {} before restoring backup: {}",
                                     text_of(parent), AppError::io(ec).display()));
      continue;
    }
    try {
      copy_file_replacing(it->backup, it->destination);
    } catch (const AppError& e) {
      problems.push_back(fmt::format("Could not restore {} from backup: {}", it->relative, e.display()));
    }
  }
  if (outcome.backup_folder) {
    const fs::path& folder = *outcome.backup_folder;
    // The folder is install-backups/<plugin id>/<time>; never anything else.
    fs::path backups_root = folder.parent_path().parent_path();
    if (backups_root.filename() == "install-backups") remove_backup_folder(folder, backups_root);
  }
  return problems;
}

CopyResult copy_entries(const AppHandle& app, std::string_view plugin_id,
                        std::string_view plugin_name, const std::vector<CopyEntry>& entries,
                        bool overwrite, std::string_view target_label,
                        const std::atomic<bool>& cancel_flag) {
  if (entries.empty()) {
    return failure_response(plugin_id, "EMPTY_PACKAGE",
                            fmt::format("{} did not contain any installable files.", plugin_name), app);
  }

  if (!overwrite) {
    std::vector<std::string> conflicts;
    for (const CopyEntry& entry : entries) {
      if (exists_following_links(entry.destination)) conflicts.push_back(entry.relative);
    }
    if (!conflicts.empty()) {
      models::InstallResponse reply;
      reply.success = false;
      reply.code = "FILE_CONFLICT";
      reply.message = fmt::format("Installing {} would overwrite files that already exist in {}.",
                                  plugin_name, target_label);
      reply.conflicts = std::move(conflicts);
      return reply;
    }
  }

  CopySessionOutcome outcome;
  // Destinations this step has written: meeting one again (two entries for
  // one file) overwrites this step's own copy, which is neither saved again
  // (the first saved copy holds the file as it was) nor counted as created.
  std::unordered_set<std::string> written;
  // Folders already made or found for an earlier entry of this step.
  std::unordered_set<std::string> ready_folders;
  auto rolled_back = [&](std::string_view code, std::string base) {
    std::vector<std::string> problems = rollback_copy_session(outcome);
    return failure_response(plugin_id, code, build_rollback_message(base, problems), app);
  };

  const std::size_t total = entries.size();
  for (std::size_t i = 0; i < total; ++i) {
    const CopyEntry& entry = entries[i];
    if (cancel_flag.load()) {
      std::vector<std::string> problems = rollback_copy_session(outcome);
      return canceled_response(
          plugin_id,
          build_rollback_message("The install was canceled before all files were copied.", problems),
          app);
    }

    const bool ours = written.count(entry.destination.native()) > 0;
    const bool existed = !ours && exists_following_links(entry.destination);
    if (existed) {
      if (!outcome.backup_folder) {
        try {
          outcome.backup_folder = create_backup_folder(app, plugin_id);
        } catch (const AppError& e) {
          std::string base =
              fmt::format("Could not create a safe backup workspace before overwriting files in {}: {}",
                          target_label, e.display());
          // Files of earlier entries are put back too; the sentence is added
          // only when there was something to put back.
          if (outcome.copied.empty()) return failure_response(plugin_id, "BACKUP_FAILED", base, app);
          return rolled_back("BACKUP_FAILED", std::move(base));
        }
      }
      try {
        fs::path saved = saved_copy_path(*outcome.backup_folder, entry.relative);
        std::error_code ec;
        fs::create_directories(saved.parent_path(), ec);
        if (ec) throw AppError::io(ec);
        copy_file_replacing(entry.destination, saved);
        outcome.overwritten.push_back({entry.destination, std::move(saved), entry.relative});
      } catch (const AppError& e) {
        return rolled_back("BACKUP_FAILED", fmt::format("Could not back up {} before overwriting it: {}",
                                                        entry.relative, e.display()));
      }
    }

    try {
      fs::path parent = entry.destination.parent_path();
      if (!ready_folders.count(parent.native())) {
        create_folder_recording(parent, outcome.created_folders);
        ready_folders.insert(parent.native());
      }
    } catch (const AppError& e) {
      return rolled_back("INSTALL_FAILED", fmt::format("Could not create the install directory: {}",
                                                       e.display()));
    }
    try {
      copy_file_replacing(entry.source, entry.destination);
    } catch (const AppError& e) {
      return rolled_back("INSTALL_FAILED", fmt::format("Could not copy the downloaded files into {}: {}",
                                                       target_label, e.display()));
    }

    if (!existed && !ours) {
      outcome.created_paths.push_back(entry.destination);
      outcome.created.push_back(entry.relative);
    }
    written.insert(entry.destination.native());
    outcome.copied.push_back(entry.relative);

    const std::size_t n = i + 1;
    emit_progress(app, plugin_id, "installing", installing_progress(n, total),
                  fmt::format("Installing {}", plugin_name),
                  fmt::format("Copied {} of {} files into {}.", n, total, target_label), false);
  }
  return outcome;
}

std::optional<models::InstallResponse> cancel_after_copy(const AppHandle& app,
                                                         std::string_view plugin_id,
                                                         const CopySessionOutcome& outcome,
                                                         const std::atomic<bool>& cancel_flag,
                                                         std::string_view message) {
  if (!cancel_flag.load()) return std::nullopt;
  std::vector<std::string> problems = rollback_copy_session(outcome);
  return canceled_response(plugin_id, build_rollback_message(message, problems), app);
}

void cleanup_previous_backup(const AppHandle& app,
                             const std::optional<models::InstalledPluginRecord>& previous,
                             const std::optional<std::string>& new_backup_root) {
  if (!previous || !previous->backup) return;
  const std::string& old_root = previous->backup->backup_root;
  if (new_backup_root && *new_backup_root == old_root) return;
  if (app.folders.data.empty()) return;
  remove_backup_folder(fs::path(old_root), install_backups_root(app));
}

}  // namespace kestrova::commands
