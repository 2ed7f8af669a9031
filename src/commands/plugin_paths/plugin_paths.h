#pragma once

// Where an install writes inside OBS Studio's folders: the managed script
// and theme folders for an OBS location and the theme tests of catalog
// entries and packages.
//
//   auto scripts = managed_script_root(app, location.resolved_path, location.validation_kind);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/validate_obs/validate_obs.h"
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

// True when an OBS version text (leading "v" and surrounding white space
// allowed) is Semantic Versioning text of at least 30.2.0, the first
// release whose theme picker wants .obt/.ovt themes.
bool obs_version_uses_theme_descriptors(const std::optional<std::string>& version);

}  // namespace kestrova::commands
