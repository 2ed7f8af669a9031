#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "models/state.h"

namespace kestrova::commands {

// A validated OBS location: where plugin installs go, and what was found.
struct ResolvedObsLocation {
  std::filesystem::path resolved_path;        // the OBS.app bundle or the OBS support folder
  std::filesystem::path install_target_path;  // the folder plugin installs copy into
  std::string install_target_label;           // "OBS user plugin folder"
  std::string validation_kind;                // "macos-app-bundle" or "macos-support-root"
  std::string message;
  std::optional<std::string> obs_version;
  bool is_supported = true;

  bool operator==(const ResolvedObsLocation&) const = default;
};

inline constexpr std::string_view kObsPlatform = "macos";
inline constexpr std::string_view kInstallTargetLabel = "OBS user plugin folder";
inline constexpr std::string_view kKindAppBundle = "macos-app-bundle";
inline constexpr std::string_view kKindSupportRoot = "macos-support-root";
inline constexpr std::string_view kObsNotFoundMessage =
    "OBS.app was not found in /Applications or ~/Applications. Choose OBS.app manually to "
    "continue.";

// ~/Library/Application Support/obs-studio, and its "plugins" folder (where
// plugin installs go). Meaningful only when the home folder is known.
std::filesystem::path obs_support_folder(const UserFolders& folders);
std::filesystem::path obs_install_target(const UserFolders& folders);

// Decides whether `path` is a usable OBS location: a path inside (or at) an
// ".app" bundle holding Contents/MacOS/OBS resolves to that bundle; the OBS
// support folder or its plugins folder resolves to the support folder.
// Throws AppError: "Home directory could not be resolved." when the home
// folder is unknown, else "{path} is not a valid OBS location: {reason}"
// naming `path` as given.
ResolvedObsLocation validate_obs_path(const AppHandle& app, const std::filesystem::path& path);

// The location unchanged: the install scope setting changes no location.
ResolvedObsLocation apply_saved_install_scope(ResolvedObsLocation location,
                                              const models::AppSettings& settings);

// The canonical absolute path with links resolved; the path unchanged when
// that fails (for instance when it does not exist). Never fails.
std::filesystem::path normalize(const std::filesystem::path& path);

// The version in <bundle>/Contents/Info.plist (XML or binary property list),
// from its CFBundleShortVersionString. Nothing when the file is missing,
// unreadable or has no such string.
std::optional<std::string> detect_obs_version(const std::filesystem::path& bundle);

// The version an add-on bundle (a ".plugin" folder) declares in its
// Contents/Info.plist (XML or binary property list): CFBundleShortVersionString,
// else CFBundleVersion, trimmed. Nothing when the file is missing, larger
// than kBundleInfoMaxBytes, unreadable or has neither string.
inline constexpr std::uintmax_t kBundleInfoMaxBytes = 1 << 20;
std::optional<std::string> plugin_bundle_version(const std::filesystem::path& bundle);

// The first run of two to four dot-separated digit groups in the trimmed
// text; the text unchanged when there is none.
std::string extract_version(std::string_view text);

// The page's record for a valid location.
models::ObsDetectionState detection_from_resolved(std::optional<std::string> stored_path,
                                                  const ResolvedObsLocation& location,
                                                  std::vector<std::string> checked_paths);

// A folder named like an app bundle (".app") without Contents/MacOS/OBS.
bool is_bundle_without_obs_executable(const std::filesystem::path& path);

// The page's record when nothing valid was found. With `incomplete_bundle`
// (a checked OBS.app folder without the OBS executable) the message says
// what is missing in it.
models::ObsDetectionState obs_not_found_detection(
    std::vector<std::string> checked_paths,
    const std::optional<std::filesystem::path>& incomplete_bundle = std::nullopt);

// A path's display form: invalid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace kestrova::commands
