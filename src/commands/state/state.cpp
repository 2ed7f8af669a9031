/*
 * Builds the payload the app starts with, and turns an add-on found on disk into a tracked record.
 * At start-up the stored state is read, OBS is detected and the tracked records' statuses are
 * recomputed from the files present. Scan candidates are then merged into a copy made for the
 * reply, so they are shown but not stored. Adoption runs the same scan inside its own state update
 * and stores the chosen candidate together with a history row. In both, the callback given to
 * update_state edits the state in place and returns whether it changed.
 */
#include "commands/state/state.h"

#include <re2/re2.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "commands/detect_obs/detect_obs.h"
#include "commands/plugin_paths/plugin_paths.h"
#include "commands/state/external_scan.h"
#include "commands/store/store.h"
#include "lib/commands_table.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/json_write.h"
#include "utils/service_endpoints.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::InstalledPluginRecord;
using models::InstalledPluginSourceType;
using models::InstalledPluginStatus;
using models::InstallVerificationStatus;
using models::PluginCatalogEntry;

namespace {

// These lines go straight to standard error, past the log facility.
void print_error_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The location without trailing separators, when it is absolute.
std::optional<fs::path> absolute_location(const std::string& text) {
  fs::path location(text);
  if (location.empty() || !location.is_absolute()) return std::nullopt;
  // A path such as "/a/b/" has an empty last component, and its parent is "/a/b". The root "/" is
  // its own parent, so without the has_relative_path test the loop would not end for it.
  while (!location.has_filename() && location.has_relative_path()) {
    location = location.parent_path();
  }
  return location;
}

// One existing candidate is enough. An entry that tracked_path_candidates refuses has no
// candidates and so counts as missing.
bool file_present(const InstalledPluginRecord& record, const std::string& file) {
  for (const auto& candidate : tracked_path_candidates(record, file)) {
    std::error_code ec;
    // A recorded link counts as present when the link itself is there.
    if (fs::exists(fs::symlink_status(candidate, ec)) && !ec) return true;
  }
  return false;
}

// Refreshes every tracked record of the state in place; the records are
// stored again under their own plugin ids when any of them changed.
bool refresh_tracked_records(models::PersistedState& state,
                             const models::ObsDetectionState& detection,
                             const std::vector<PluginCatalogEntry>& catalog,
                             const std::string& now) {
  const bool modern_obs = obs_version_uses_theme_descriptors(detection.obs_version);
  std::vector<InstalledPluginRecord> records;
  records.reserve(state.installed_plugins.size());
  // The refresh works on copies, so the stored map stays untouched when no record changes.
  for (const auto& [id, record] : state.installed_plugins) records.push_back(record);

  bool changed = false;
  for (auto& record : records) {
    const bool legacy = is_legacy_theme_record(record, modern_obs, catalog);
    // The call stands to the left of "||" on purpose: the other way round, records after the first
    // changed one would be skipped.
    changed = refresh_install_status(record, legacy, now) || changed;
  }
  if (!changed) return false;

  std::map<std::string, InstalledPluginRecord> refreshed;
  for (auto& record : records) {
    std::string id = record.plugin_id;
    // Keyed by the record's own id, not its old key. Should two records carry the same id, the one
    // later in the old key order wins.
    refreshed.insert_or_assign(std::move(id), std::move(record));
  }
  state.installed_plugins = std::move(refreshed);
  return true;
}

}  // namespace

// Works on the path text alone and does not look at the disk. An empty result means the entry is
// unusable: absolute, holding "..", naming nothing, or belonging to a record without an absolute
// install location.
std::vector<fs::path> tracked_path_candidates(const InstalledPluginRecord& record,
                                              std::string_view file) {
  const fs::path relative{std::string(file)};
  if (relative.is_absolute() || relative.has_root_path()) return {};
  bool named = false;
  for (const auto& part : relative) {
    if (part == "..") return {};
    // An entry made only of "." or empty parts would name the install location itself, so at least
    // one real name is required.
    if (!part.empty() && part != ".") named = true;
  }
  if (!named) return {};
  const auto location = absolute_location(record.install_location);
  if (!location) return {};

  std::vector<fs::path> paths{*location / relative};
  // A script's entry may also be relative to the parent folder. With location "/a/scripts" and
  // entry "scripts/x.lua", the candidates are "/a/scripts/scripts/x.lua" and then
  // "/a/scripts/x.lua".
  if (record.source_type == InstalledPluginSourceType::Script && location->has_relative_path()) {
    fs::path beside_parent = location->parent_path() / relative;
    if (beside_parent != paths.front()) paths.push_back(std::move(beside_parent));
  }
  return paths;
}

// Needs the catalog to know that the record is a theme, so with an empty catalog or an unlisted id
// the answer is false.
bool is_legacy_theme_record(const InstalledPluginRecord& record, bool modern_obs,
                            const std::vector<PluginCatalogEntry>& catalog) {
  if (!modern_obs) return false;
  const auto* entry = catalog::find_entry(catalog, record.plugin_id);
  if (!entry || !is_theme_resource(*entry)) return false;
  return theme_has_descriptor(record.installed_files, {"qss"}, true) &&
         !theme_has_descriptor(record.installed_files, {"obt", "ovt"}, false);
}

// Returns whether the record was altered, which decides if the state is saved. An empty file list
// counts as all present.
bool refresh_install_status(InstalledPluginRecord& record, bool legacy_theme,
                            const std::string& now) {
  bool all_present = true;
  for (const auto& file : record.installed_files) {
    if (!file_present(record, file)) {
      all_present = false;
      break;
    }
  }

  if (record.status != InstalledPluginStatus::ManualStep && !legacy_theme) {
    const auto status =
        all_present ? InstalledPluginStatus::Installed : InstalledPluginStatus::MissingFiles;
    const auto verification =
        all_present ? InstallVerificationStatus::Verified : InstallVerificationStatus::MissingFiles;
    // A record already in the right state is left alone, its old check time included; a new time
    // on each start would force a save each time.
    if (record.status == status && record.verification_status == verification &&
        record.last_verified_at) {
      return false;
    }
    record.status = status;
    record.verification_status = verification;
    record.last_verified_at = now;
    return true;
  }

  bool changed = false;
  InstallVerificationStatus verification;
  // A missing file outranks both the manual step and the legacy theme, so those records become
  // MissingFiles too.
  if (!all_present) {
    verification = InstallVerificationStatus::MissingFiles;
    if (record.status != InstalledPluginStatus::MissingFiles) {
      record.status = InstalledPluginStatus::MissingFiles;
      changed = true;
    }
  } else {
    // With no files listed there was nothing to check, and a legacy theme is not vouched for even
    // when its files exist.
    verification = (legacy_theme || record.installed_files.empty())
                       ? InstallVerificationStatus::Unverified
                       : InstallVerificationStatus::Verified;
    if (legacy_theme && record.status != InstalledPluginStatus::ManualStep) {
      record.status = InstalledPluginStatus::ManualStep;
      record.install_kind = models::InstallKind::Guided;
      changed = true;
    }
  }
  if (record.verification_status != verification) {
    record.verification_status = verification;
    changed = true;
  }
  // On this path the time is only filled in when absent; a changed status keeps the earlier time.
  if (!record.last_verified_at) {
    record.last_verified_at = now;
    changed = true;
  }
  return changed;
}

// A tracked record takes precedence over a candidate with the same id, which can only fill gaps in
// it. Ids not yet listed are appended, so the caller sorts afterwards.
void merge_scan_candidate(std::vector<InstalledPluginRecord>& listed,
                          const InstalledPluginRecord& candidate) {
  auto it = std::find_if(listed.begin(), listed.end(), [&](const InstalledPluginRecord& r) {
    return r.plugin_id == candidate.plugin_id;
  });
  if (it == listed.end()) {
    listed.push_back(candidate);
    return;
  }
  InstalledPluginRecord& record = *it;
  // The listed files are relative to the install location, so the two are taken together or not at
  // all.
  const bool takes_files = record.installed_files.empty() && !candidate.installed_files.empty();
  switch (record.status) {
    case InstalledPluginStatus::ManualStep:
      // The scan gives script candidates the status ManualStep, so only a found plugin can
      // complete an external installer's pending step.
      if (record.source_type == InstalledPluginSourceType::ExternalInstaller &&
          candidate.status == InstalledPluginStatus::Installed) {
        record.status = InstalledPluginStatus::Installed;
        record.verification_status = candidate.verification_status;
        if (takes_files) {
          record.installed_files = candidate.installed_files;
          record.install_location = candidate.install_location;
        }
      }
      break;
    // The files turned up elsewhere or under other names, so the candidate's status replaces the
    // missing one. A file list the record already has is kept.
    case InstalledPluginStatus::MissingFiles:
      record.status = candidate.status;
      record.verification_status = candidate.verification_status;
      if (takes_files) {
        record.installed_files = candidate.installed_files;
        record.install_location = candidate.install_location;
        record.download_path = candidate.download_path;
      }
      break;
    case InstalledPluginStatus::Installed:
      break;
  }
}

models::BootstrapPayload bootstrap(const AppHandle& app) {
  return bootstrap(app, catalog::load_plugin_catalog);
}

models::BootstrapPayload bootstrap(const AppHandle& app, const catalog::CatalogLoader& load_catalog) {
  models::PersistedState state;
  models::ObsDetectionState detection;
  bool loaded = false;
  bool changed = false;

  // The catalog is constant, so one read serves both the refresh and the
  // reply. When it fails, the refresh runs without it (no record counts as a
  // legacy theme) and bootstrap then fails with the reader's error.
  std::vector<PluginCatalogEntry> plugins;
  std::optional<AppError> catalog_error;
  try {
    plugins = load_catalog();
  } catch (const AppError& e) {
    catalog_error = e;
  }
  try {
    update_state(app, [&](models::PersistedState& current) {
      // Set before anything here can throw, so the handler below can tell a state that never
      // arrived from a later failure.
      loaded = true;
      detection = detect_obs_installation(app, current.settings);
      const std::string now = rfc3339_utc(app.clock->now());
      changed = refresh_tracked_records(current, detection, plugins, now);
      // Copied before the save is attempted, so the reply has the refreshed records even if saving
      // fails.
      state = current;
      return changed;
    });
  } catch (const AppError& e) {
    if (!loaded) {
      print_error_line("Falling back to a default desktop state during bootstrap: " + e.display());
      state = models::PersistedState{};
      detection = detect_obs_installation(app, state.settings);
    } else if (changed) {
      // The reply still shows the refreshed records.
      print_error_line("Could not persist refreshed install statuses: " + e.display());
    } else {
      // The state was loaded but nothing had been marked as changed, for example because detection
      // threw, so there is no refreshed result to fall back on.
      throw;
    }
  }

  // Held back until here so that a failing catalog does not prevent the status refresh from being
  // saved.
  if (catalog_error) throw *catalog_error;

  std::vector<InstalledPluginRecord> listed;
  listed.reserve(state.installed_plugins.size());
  for (const auto& [id, record] : state.installed_plugins) listed.push_back(record);
  for (const auto& candidate : scan_external_installations(app, state.settings, plugins)) {
    merge_scan_candidate(listed, candidate);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.plugin_id < b.plugin_id; });

  models::BootstrapPayload payload;
  payload.settings = state.settings;
  payload.obs_detection = std::move(detection);
  // Moved only now because the scan above still reads the catalog.
  payload.plugins = std::move(plugins);
  payload.installed_plugins = std::move(listed);
  payload.install_history = std::move(state.install_history);
  payload.current_platform = std::string(kObsPlatform);
  payload.current_version = app.version;
  payload.support_configured = !support_base_url().empty();
  return payload;
}

models::InstalledPluginRecord adopt_installation(const AppHandle& app,
                                                 const std::string& plugin_id) {
  return adopt_installation(app, plugin_id, catalog::load_plugin_catalog);
}

models::InstalledPluginRecord adopt_installation(const AppHandle& app, const std::string& plugin_id,
                                                 const catalog::CatalogLoader& load_catalog) {
  InstalledPluginRecord adopted;
  update_state(app, [&](models::PersistedState& state) {
    // Adopting a tracked id again returns the existing record, with no catalog read, save or
    // second history row.
    if (auto tracked = state.installed_plugins.find(plugin_id);
        tracked != state.installed_plugins.end()) {
      adopted = tracked->second;
      return false;
    }
    const auto catalog = load_catalog();
    const auto candidates = scan_external_installations(app, state.settings, catalog);
    auto found = std::find_if(candidates.begin(), candidates.end(),
                              [&](const auto& c) { return c.plugin_id == plugin_id; });
    // Thrown before the state is edited, so a refusal leaves no half-made adoption in it.
    if (found == candidates.end()) throw AppError::message(std::string(kNoAdoptableInstallation));

    adopted = *found;
    // The scan marks its candidates as External; from here on the record counts as managed. Its
    // status is kept, so an adopted script stays a manual step.
    adopted.managed = true;
    adopted.install_method = models::InstallMethod::Managed;
    adopted.installed_at = rfc3339_utc(app.clock->now());

    models::InstallHistoryEntry row;
    row.plugin_id = adopted.plugin_id;
    const auto* entry = catalog::find_entry(catalog, adopted.plugin_id);
    row.plugin_name = entry ? entry->name : adopted.plugin_id;
    row.version = adopted.installed_version;
    row.action = models::InstallHistoryAction::Adopt;
    row.managed = true;
    row.install_location = adopted.install_location;
    row.message = std::string(kAdoptedMessage);
    row.timestamp = rfc3339_utc(app.clock->now());
    row.file_count = adopted.installed_files.size();
    row.backup_root = std::nullopt;
    row.verification_status = adopted.verification_status;
    push_install_history(state, std::move(row));

    // The row and the record go in through the same update, so neither is stored by a separate
    // save.
    state.installed_plugins.insert_or_assign(plugin_id, adopted);
    return true;
  });
  return adopted;
}

std::vector<CommandSpec> state_commands() {
  return {
      {"bootstrap", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) { return json::to_compact(bootstrap(app)); }},
      {"adopt_installation", {string_arg("pluginId")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         // Index 0 is the position of "pluginId" in the argument list above; the two must stay in
         // step.
         return json::to_compact(adopt_installation(app, command_arg<std::string>(args, 0)));
       }},
  };
}

}  // namespace kestrova::commands
