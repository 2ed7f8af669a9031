#pragma once

// Where an install writes inside OBS Studio's folders: the managed script
// and theme folders for an OBS location, the theme tests of catalog entries
// and packages, and the stored OBS location turned into a validated one (or
// into the failure reply that ends the install).
//
//   auto where = resolved_obs_location(app, plugin_id);
//   if (auto* reply = std::get_if<models::InstallResponse>(&where)) return *reply;
//   const auto& location = std::get<ResolvedObsLocation>(where);
//   auto scripts = managed_script_root(app, location.resolved_path, location.validation_kind);

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/validate_obs.h"
#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

inline constexpr std::string_view kNoSystemConfigFolder =
    "Could not resolve the system config directory.";
inline constexpr std::string_view kObsNotConfigured =
    "OBS Studio is not configured yet. Finish setup before installing plugins.";

// ~/Library/Application Support/obs-studio/scripts for every kind of OBS
// location. Creates nothing. Throws AppError::Message (kNoSystemConfigFolder)
// when the per-user application-support folder cannot be named.
std::filesystem::path managed_script_root(const AppHandle& app,
                                          const std::filesystem::path& resolved_path,
                                          std::string_view validation_kind);

// ~/Library/Application Support/obs-studio/themes, created with any missing
// parents. Throws AppError::Message as above, or AppError::Io when the
// folder cannot be created.
std::filesystem::path managed_theme_root(const AppHandle& app,
                                         const std::filesystem::path& resolved_path,
                                         std::string_view validation_kind);

// True when the entry's resourceType is exactly "theme", its category is
// "themes" in any ASCII letter case, or its resourceInstallType is
// theme_bundle.
bool is_theme_resource(const models::PluginCatalogEntry& entry);

// The extension of a path's file name (after its last "."), ASCII
// lower-cased; empty when there is none, when the name starts with its only
// ".", or when the extension is not valid UTF-8.
std::string lower_extension(const std::filesystem::path& path);

// True when some path's extension (lower_extension) is one of `extensions`
// (lower case, without dot) and, when `top_level_only` is set, that path is
// one bare file name (no folder, root or "." component).
bool theme_has_descriptor(const std::vector<std::filesystem::path>& paths,
                          const std::vector<std::string>& extensions, bool top_level_only);
bool theme_has_descriptor(const std::vector<std::string>& paths,
                          const std::vector<std::string>& extensions, bool top_level_only);

// The stored obsPath validated as an install location, or a failure reply
// (already announced by its terminal "error" event) that the caller returns
// unchanged: "OBS_PATH_INVALID" when the state cannot be loaded, obsPath is
// not set or does not validate; "OBS_PATH_UNSUPPORTED" with the location's
// message when it is not supported.
std::variant<ResolvedObsLocation, models::InstallResponse> resolved_obs_location(
    const AppHandle& app, std::string_view plugin_id);

}  // namespace kestrova::commands
