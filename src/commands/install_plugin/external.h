#pragma once

// Installers that the user runs (macOS packages and disk images, Linux
// packages, AppImages, Windows installers, the "official installer" of a
// resource page): after the download into Downloads/Kestrova the file is
// checked, handed to the system opener where this platform can run it,
// recorded as a guided manual step and the user is told what to do next.
//
//   cancel_before_opening_download(*flag, installer);   // a pending cancel removes it
//   return finalize_external_download(app, entry, package.label, installer,
//                                     package.id, package.file_type);

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

inline constexpr std::string_view kWindowsLaunchReason =
    "Automatic Windows installer launch is only available on Windows.";

// The next step for the user, by the installer's file type.
std::string external_installer_guidance(const std::optional<models::PluginPackageFileType>& file_type);

// The name endings (lower-case) of the installers that the system opener is
// handed: on macOS ".pkg", ".mpkg", ".dmg"; a Linux build adds ".deb" and
// ".rpm".
const std::vector<std::string_view>& opened_installer_endings();

// Whether the file's own name ends in one of those endings, letter case
// aside.
bool opens_as_installer(const std::filesystem::path& installer_path);

// Nothing while the flag is clear; otherwise deletes the downloaded file
// (ignoring a failure) and throws AppError::Canceled "The download was
// canceled and the downloaded file was removed.".
void cancel_before_opening_download(const std::atomic<bool>& cancel_flag,
                                    const std::filesystem::path& installer_path);

// Hands a file or folder to the system opener; its failure becomes
// AppError::Message with the opener's text.
void open_path(const AppHandle& app, const std::filesystem::path& path);

// Checks that the installer is a file, opens it when its name is an
// installer type the system opens (an AppImage's folder; a Windows installer
// is left for the user; any other file stays where it is and its folder is
// opened), records the guided install and replies. Throws AppError when the file is missing, the opener fails or the
// state file cannot be read or written; nothing is recorded then.
models::InstallResponse finalize_external_download(const AppHandle& app,
                                                   const models::PluginCatalogEntry& entry,
                                                   std::string_view label,
                                                   const std::filesystem::path& installer_path,
                                                   const std::optional<std::string>& package_id,
                                                   const std::optional<models::PluginPackageFileType>& file_type);

}  // namespace kestrova::commands
