/*
 * Names the per-user OBS script and theme folders and answers questions about theme entries, paths
 * and OBS versions. The path tests rest on logical_components, which evens out different spellings
 * of a path before its name, extension or depth is judged. Only the theme folder is created on
 * disk here.
 */
#include "commands/plugin_paths/plugin_paths.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <tuple>

#include "utils/ascii.h"
#include "utils/errors.h"
#include "utils/semver.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

// The path's components as the platform reads a relative or absolute path:
// empty parts and interior "." parts are dropped, a leading "." is kept.
std::vector<fs::path> logical_components(const fs::path& path) {
  std::vector<fs::path> parts;
  bool first = true;
  for (const auto& part : path) {
    const bool leading = first;
    first = false;
    if (part.empty()) continue;
    // "a/./b.qss" becomes a, b.qss, while "./b.qss" keeps its dot and has two parts, which is why
    // it does not pass as a bare file name in theme_has_descriptor.
    if (part == "." && !(leading && !path.has_root_directory())) continue;
    parts.push_back(part);
  }
  return parts;
}

bool is_plain_name(const fs::path& part) {
  return part != "." && part != ".." && !part.has_root_path();
}

// The last component when it is a plain name.
std::optional<std::string> file_name_of(const fs::path& path) {
  const auto parts = logical_components(path);
  // "a/.." and "/" have no file name. "a/." does: its dot is dropped, leaving "a".
  if (parts.empty() || !is_plain_name(parts.back())) return std::nullopt;
  return parts.back().native();
}

fs::path obs_studio_folder(const AppHandle& app) {
  // Checked here so that both managed roots fail with the same message, and before any folder is
  // created.
  if (app.folders.application_support.empty()) {
    throw AppError::message(std::string(kNoSystemConfigFolder));
  }
  return obs_support_folder(app.folders);
}

}  // namespace

fs::path managed_script_root(const AppHandle& app, const fs::path& /*resolved_path*/,
                             std::string_view /*validation_kind*/) {
  // Both kinds of macOS location share the per-user OBS folders.
  return obs_studio_folder(app) / "scripts";
}

fs::path managed_theme_root(const AppHandle& app, const fs::path& /*resolved_path*/,
                            std::string_view /*validation_kind*/) {
  fs::path themes = obs_studio_folder(app) / "themes";
  std::error_code ec;
  // The error_code form leaves ec clear when the folder already exists, and lets a real failure be
  // reported as an AppError instead of a filesystem exception.
  fs::create_directories(themes, ec);
  if (ec) throw AppError::io(ec, "Could not create " + to_lossy_utf8(themes.native()));
  return themes;
}

bool is_theme_resource(const models::PluginCatalogEntry& entry) {
  return (entry.resource_type && *entry.resource_type == "theme") ||
         ascii::iequals(entry.category, "themes") ||
         entry.resource_install_type == models::ResourceInstallType::ThemeBundle;
}

std::string lower_extension(const fs::path& path) {
  const auto name = file_name_of(path);
  if (!name) return {};
  const auto dot = name->rfind('.');
  // Only the last dot counts: "Dark.v2.QSS" gives "qss". ".qss" gives nothing, and so does
  // "name.", whose extension is empty.
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name->substr(dot + 1);
  // The lossy conversion changes the text only if it holds invalid UTF-8, so a difference means
  // the extension is unusable.
  if (to_lossy_utf8(extension) != extension) return {};
  return ascii::lower(std::move(extension));
}

bool theme_has_descriptor(const std::vector<fs::path>& paths,
                          const std::vector<std::string>& extensions, bool top_level_only) {
  return std::any_of(paths.begin(), paths.end(), [&](const fs::path& path) {
    const std::string extension = lower_extension(path);
    // Keeps files without an extension from matching an empty string in the list.
    if (extension.empty()) return false;
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
      return false;
    if (!top_level_only) return true;
    const auto parts = logical_components(path);
    return parts.size() == 1 && is_plain_name(parts.front());
  });
}

bool theme_has_descriptor(const std::vector<std::string>& paths,
                          const std::vector<std::string>& extensions, bool top_level_only) {
  std::vector<fs::path> as_paths(paths.begin(), paths.end());
  return theme_has_descriptor(as_paths, extensions, top_level_only);
}

bool obs_version_uses_theme_descriptors(const std::optional<std::string>& version) {
  // A missing or unreadable version counts as one without descriptors.
  if (!version) return false;
  const auto parsed = normalized_version(*version);
  if (!parsed) return false;
  const auto numbers = std::tuple(parsed->major, parsed->minor, parsed->patch);
  const auto threshold = std::tuple(std::uint64_t{30}, std::uint64_t{2}, std::uint64_t{0});
  // Tuples compare number by number, so 30.10.0 is above 30.2.0 and 30.1.9 below. The pre-release
  // tag matters only at exactly 30.2.0; 31.0.0-rc1 already passes on its numbers.
  if (numbers != threshold) return numbers > threshold;
  return parsed->pre_release.empty();  // 30.2.0-beta1 comes before 30.2.0
}

}  // namespace kestrova::commands
