#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/state.h"

namespace kestrova::commands {

// The default places of OBS.app: the applications root's OBS.app, then
// ~/Applications/OBS.app (the first one again when the home folder is unknown).
std::vector<std::filesystem::path> candidate_paths(const AppHandle& app);

// What detection finds now for the given settings. Never fails: the stored
// obsPath first, then each default place not yet checked.
models::ObsDetectionState detect_obs_installation(const AppHandle& app,
                                                  const models::AppSettings& settings);

// Detection with the stored settings. Throws AppError when the state cannot
// be loaded.
models::ObsDetectionState detect_obs(const AppHandle& app);

// The modal folder chooser; a chosen folder is saved as persist_obs_path
// does, a dismissed chooser answers as detect_obs.
models::ObsDetectionState choose_obs_directory(const AppHandle& app);

// Validates `path` and stores the validated location as obsPath (with
// setupCompleted). Throws AppError; nothing is saved when validation fails
// (a path holding a NUL is refused with kPathHasNulMessage, here and in
// validate_obs_path_command).
models::ObsDetectionState persist_obs_path(const AppHandle& app, const std::string& path);

// Validates `path` only; nothing is loaded or saved.
models::ObsDetectionState validate_obs_path_command(const AppHandle& app, const std::string& path);

// The family's commands: detect_obs, choose_obs_directory, save_obs_path and
// validate_obs_path_command.
std::vector<CommandSpec> detect_obs_commands();

}  // namespace kestrova::commands
