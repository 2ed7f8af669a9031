/*
 * Finds the OBS installation, from the stored path or the default places, and answers each command
 * with a detection state as compact JSON. Detection tries locations in order and stops at the
 * first that validate_obs_path accepts; a bad location shows up as an AppError, which detection
 * catches and the saving and validating commands let through. Only persist_location changes the
 * saved state; choosing a folder and saving a path both end there.
 */
#include "commands/detect_obs/detect_obs.h"

#include <algorithm>
#include <any>

#include "commands/store/store.h"
#include "commands/validate_obs/validate_obs.h"
#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/json_write.h"
#include "utils/path_argument.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

models::ObsDetectionState persist_location(const AppHandle& app, const fs::path& path) {
  // Both locals are filled inside the callback and read after update_state returns, to build the
  // answer. The resolved path is stored, not the path as given.
  ResolvedObsLocation location;
  std::string stored;
  // The state is loaded first, so an unreadable state file is reported
  // before the path; a path that fails validation leaves the file as it was.
  update_state(app, [&](models::PersistedState& state) {
    location = validate_obs_path(app, path);
    stored = path_text(location.resolved_path);
    state.settings.obs_path = stored;
    state.settings.setup_completed = true;
    return true;
  });
  return detection_from_resolved(stored, location, {stored});
}

}  // namespace

std::vector<fs::path> candidate_paths(const AppHandle& app) {
  const fs::path system_bundle = app.folders.applications_root / "OBS.app";
  // The list keeps two entries even without a home folder; detect_obs_installation skips the
  // repeated one.
  if (app.folders.home.empty()) return {system_bundle, system_bundle};
  return {system_bundle, app.folders.home / "Applications" / "OBS.app"};
}

models::ObsDetectionState detect_obs_installation(const AppHandle& app,
                                                  const models::AppSettings& settings) {
  std::vector<std::string> checked;
  // The first checked OBS.app folder that lacks the OBS executable, named
  // in the message when nothing valid is found.
  std::optional<fs::path> incomplete_bundle;
  auto note_if_incomplete = [&](const fs::path& path) {
    if (!incomplete_bundle && is_bundle_without_obs_executable(path)) incomplete_bundle = path;
  };

  if (settings.obs_path) {
    // Listed before validation, so the answer names this path whether or not it turns out usable.
    checked.push_back(*settings.obs_path);
    try {
      auto location = validate_obs_path(app, *settings.obs_path);
      return detection_from_resolved(*settings.obs_path, location, checked);
    } catch (const AppError&) {
      // An unusable stored path is listed and detection goes on.
      note_if_incomplete(*settings.obs_path);
    }
  }

  for (const auto& candidate : candidate_paths(app)) {
    std::string text = path_text(candidate);
    // Compared as text: with "/Applications" as the root, a stored "/Applications/OBS.app" that
    // failed is not validated again, and the search moves on to the place under the home folder.
    if (std::find(checked.begin(), checked.end(), text) != checked.end()) continue;
    checked.push_back(std::move(text));
    try {
      auto location = validate_obs_path(app, candidate);
      // No stored path is passed on, since this place was found by the search and is not saved.
      return detection_from_resolved(std::nullopt, location, checked);
    } catch (const AppError&) {
      note_if_incomplete(candidate);
    }
  }

  return obs_not_found_detection(std::move(checked), incomplete_bundle);
}

models::ObsDetectionState detect_obs(const AppHandle& app) {
  const auto state = load_state(app);
  return detect_obs_installation(app, state.settings);
}

models::ObsDetectionState choose_obs_directory(const AppHandle& app) {
  std::optional<fs::path> chosen;
  if (app.desktop) chosen = app.desktop->choose_folder();
  // Also taken when there is no desktop to show a chooser.
  if (!chosen) return detect_obs(app);
  return persist_location(app, *chosen);
}

models::ObsDetectionState persist_obs_path(const AppHandle& app, const std::string& path) {
  // path_argument runs before persist_location, so text it refuses never causes the state to be
  // loaded.
  return persist_location(app, path_argument(path));
}

models::ObsDetectionState validate_obs_path_command(const AppHandle& app, const std::string& path) {
  const auto location = validate_obs_path(app, path_argument(path));
  // The answer carries the resolved path, while the checked list keeps the text as given.
  return detection_from_resolved(path_text(location.resolved_path), location, {path});
}

std::vector<CommandSpec> detect_obs_commands() {
  return {
      {"detect_obs", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) { return json::to_compact(detect_obs(app)); }},
      // Runs the modal folder chooser on the UI thread.
      {"choose_obs_directory", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) { return json::to_compact(choose_obs_directory(app)); }},
      {"save_obs_path", {string_arg("path")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         return json::to_compact(persist_obs_path(app, command_arg<std::string>(args, 0)));
       }},
      {"validate_obs_path_command", {string_arg("path")}, Placement::Ui,
       [](AppHandle& app, CommandArgs& args) {
         return json::to_compact(validate_obs_path_command(app, command_arg<std::string>(args, 0)));
       }},
  };
}

}  // namespace kestrova::commands
