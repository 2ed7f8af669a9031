#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "commands/install_plugin/copy.h"
#include "commands/settings/uninstall.h"
#include "commands/store/store.h"
#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_write.h"
#include "utils/run_journal.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::InstalledPluginRecord;
using models::InstalledPluginSourceType;

namespace {

constexpr const char* kNotTracked = "That plugin is not currently tracked as installed.";
constexpr const char* kCannotRemove = "This plugin could not be removed automatically.";
constexpr const char* kGuidedFlow =
    "This plugin could not be removed automatically. It was installed through a guided or manual "
    "flow, so you need to use the vendor uninstaller or remove it from OBS manually.";

template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = "[uninstall] " + fmt::format(format, std::forward<Args>(args)...) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string text_of(const fs::path& p) { return to_lossy_utf8(p.native()); }

// Component-wise comparisons of two paths in the same spelling (both
// canonical, or both built from the same base).
bool same_path(const fs::path& a, const fs::path& b) {
  auto rest = fs_safety::below(a, b);
  return rest && rest->empty();
}

bool starts_with(const fs::path& p, const fs::path& base) { return fs_safety::below(p, base).has_value(); }

// The install location as given, without trailing separators; nothing when
// it is empty or relative (a relative location would resolve against the
// process's working folder).
std::optional<fs::path> location_of(const InstalledPluginRecord& record) {
  fs::path loc(record.install_location);
  if (loc.empty() || !loc.is_absolute()) return std::nullopt;
  while (!loc.has_filename() && loc.has_relative_path()) loc = loc.parent_path();
  return loc;
}

// The entry as a relative path of plain names ("." dropped); nothing for an
// absolute entry, one with a root or "..", and one with no name at all.
std::optional<fs::path> relative_entry(const std::string& entry) {
  fs::path p(entry);
  if (p.is_absolute() || p.has_root_path()) return std::nullopt;
  fs::path out;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<TrackedPath> resolve_in(const fs::path& boundary, const fs::path& location,
                                      const fs::path& relative) {
  std::error_code ec;
  fs::path target = boundary / relative;
  auto st = fs::symlink_status(target, ec);
  if (ec || st.type() == fs::file_type::not_found) return std::nullopt;

  // Reached from the boundary without passing a link: a folder on the way
  // that is a link is never followed, wherever it leads. The target itself
  // may be a link (it is removed as one).
  if (!fs_safety::reached_without_links(target, boundary)) return std::nullopt;

  // Never the install location, nor a folder that holds it.
  if (starts_with(location, target)) return std::nullopt;

  return TrackedPath{std::move(target), boundary};
}

// Removes the folders that deleting `target` left empty, from its parent
// upwards, never the boundary or the install location and never through a
// link. Returns how many it removed; a folder that cannot be removed for
// another reason than holding something throws AppError::Io.
std::uint64_t prune_empty_folders(const fs::path& target, const fs::path& boundary,
                                  const fs::path& location) {
  std::error_code ec;
  fs::path failed_at;
  const std::uint64_t removed =
      fs_safety::prune_empty_folders(target.parent_path(), boundary, ec, {location}, &failed_at);
  if (ec) throw AppError::io_at(ec, "Could not remove the emptied folder", failed_at);
  return removed;
}

// Completing an uninstall that was cut short: a listed file that went before
// the program ended may have left folders empty that were not pruned yet.
std::uint64_t prune_where_missing(const InstalledPluginRecord& record, const std::string& entry,
                                  const fs::path& location) {
  const auto relative = relative_entry(entry);
  if (!relative || location.empty()) return 0;
  std::vector<fs::path> boundaries{location};
  if (record.source_type == InstalledPluginSourceType::Script && location.has_parent_path() &&
      !same_path(location.parent_path(), location)) {
    boundaries.push_back(location.parent_path());
  }
  std::uint64_t removed = 0;
  for (const fs::path& boundary : boundaries) {
    std::error_code ec;
    removed += fs_safety::prune_empty_folders((boundary / *relative).parent_path(), boundary, ec, {location});
  }
  return removed;
}

}  // namespace

std::optional<TrackedPath> resolve_tracked_path(const InstalledPluginRecord& record,
                                                const std::string& path) {
  auto location = location_of(record);
  auto relative = relative_entry(path);
  if (!location || !relative) return std::nullopt;
  if (auto found = resolve_in(*location, *location, *relative)) return found;
  if (record.source_type == InstalledPluginSourceType::Script) {
    fs::path parent = location->parent_path();
    if (!parent.empty() && !same_path(parent, *location)) {
      if (auto found = resolve_in(parent, *location, *relative)) return found;
    }
  }
  return std::nullopt;
}

namespace {

// The uninstall itself; `journaled`: announces itself in a journal before
// its first deletion (a start-up completing an unfinished one has its own).
models::UninstallPluginResponse run_uninstall(const AppHandle& app, const std::string& plugin_id, bool journaled) {
  models::UninstallPluginResponse reply;
  journal::ScopedJournal run_journal;
  update_state(app, [&](models::PersistedState& state) {
    auto it = state.installed_plugins.find(plugin_id);
    if (it == state.installed_plugins.end()) throw AppError::message(kNotTracked);
    const InstalledPluginRecord record = it->second;

    trace("requested plugin={} install_location={} managed={} source_type={} tracked_files={}",
          plugin_id, record.install_location, record.managed ? "true" : "false",
          models::display_name(record.source_type), record.installed_files.size());

    std::uint64_t removed_files = 0;
    std::uint64_t removed_folders = 0;
    std::uint64_t remaining = 0;

    if (record.installed_files.empty() &&
        (record.source_type == InstalledPluginSourceType::ExternalInstaller ||
         record.source_type == InstalledPluginSourceType::Manual)) {
      trace("blocked plugin={} reason=manual-or-external-flow-without-safe-file-list", plugin_id);
      throw AppError::message(kGuidedFlow);
    }

    if (!record.installed_files.empty()) {
      // A start-up that finds this journal completes the uninstall.
      if (journaled && !app.folders.data.empty()) run_journal.begin(app.folders.data, "uninstall", plugin_id);
      const fs::path location = location_of(record).value_or(fs::path());
      for (const auto& entry : record.installed_files) {
        auto resolved = resolve_tracked_path(record, entry);
        if (!resolved) {
          trace("plugin={} tracked_path_missing relative_path={}", plugin_id, entry);
          if (!journaled) removed_folders += prune_where_missing(record, entry, location);
          continue;
        }
        const std::string target_text = text_of(resolved->target);
        trace("plugin={} deleting target_path={}", plugin_id, target_text);
        // A folder goes with everything below it (links inside removed as
        // links), anything else, links included, by itself.
        std::error_code ec;
        const bool removed = fs_safety::remove_inside(resolved->target, resolved->boundary, ec);
        if (!removed && !ec) {
          // Gone, or replaced by a link on the way, since it was resolved.
          trace("plugin={} tracked_path_missing relative_path={}", plugin_id, entry);
          continue;
        }
        if (ec) {
          const std::string error = io_error_text(ec);
          trace("plugin={} delete_failed target_path={} error={}", plugin_id, target_text, error);
          throw AppError::message(
              fmt::format("{} Could not remove {}: {}", kCannotRemove, target_text, error));
        }
        ++removed_files;
        removed_folders += prune_empty_folders(resolved->target, resolved->boundary, location);
      }
      for (const auto& entry : record.installed_files) {
        if (resolve_tracked_path(record, entry)) ++remaining;
      }
    }

    trace("plugin={} removed_files={} removed_directories={} remaining_tracked_files={}", plugin_id,
          removed_files, removed_folders, remaining);

    models::InstallHistoryEntry row;
    row.plugin_id = plugin_id;
    row.plugin_name = plugin_id;
    row.version = record.installed_version;
    row.action = models::InstallHistoryAction::Uninstall;
    row.managed = record.managed;
    row.install_location = record.install_location;
    row.message =
        removed_files > 0
            ? fmt::format("Removed {} tracked file(s) from the OBS install.", removed_files)
            : "Tracked install record removed after uninstall; files were already missing.";
    row.timestamp = rfc3339_utc(app.clock->now());
    row.file_count = removed_files;
    if (record.backup) row.backup_root = record.backup->backup_root;
    row.verification_status = record.verification_status;
    push_install_history(state, std::move(row));

    if (record.backup) remove_install_backup(app, fs::path(record.backup->backup_root));

    state.installed_plugins.erase(plugin_id);

    reply.success = true;
    reply.removed_files = removed_files;
    reply.removed_directories = removed_folders;
    reply.message =
        removed_files > 0
            ? fmt::format("Removed {} tracked file{} and cleaned up {} folder{}.", removed_files,
                          removed_files == 1 ? "" : "s", removed_folders,
                          removed_folders == 1 ? "" : "s")
            : "The tracked install record was removed. No files were deleted because they were "
              "already missing.";
    return true;
  });
  return reply;
}

}  // namespace

models::UninstallPluginResponse uninstall_plugin(const AppHandle& app, const std::string& plugin_id) {
  return run_uninstall(app, plugin_id, true);
}

std::optional<std::string> complete_unfinished_uninstall(const AppHandle& app, const std::string& plugin_id) {
  try {
    run_uninstall(app, plugin_id, false);
  } catch (const AppError& e) {
    // The record went with the last save: the uninstall was complete.
    if (e.kind() == AppError::Kind::Message && e.inner_text() == kNotTracked) return std::nullopt;
    return e.display();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::vector<CommandSpec> uninstall_commands() {
  return {
      {"uninstall_plugin", {string_arg("pluginId")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         return json::to_compact(uninstall_plugin(app, command_arg<std::string>(args, 0)));
       }},
  };
}

}  // namespace kestrova::commands
