#pragma once

// Installing a downloaded update: reading bundle metadata, replacing the
// application bundle from the verified archive, and the relaunch.

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "utils/archive_bound.h"

namespace kestrova::commands {

using archive_paths::ExpansionLimit;

// --- installation ----------------------------------------------------------------------------

// What one application bundle's Info.plist says.
struct MacosBundleInfo {
  std::filesystem::path bundle_path;
  std::optional<std::string> executable;     // CFBundleExecutable
  std::optional<std::string> short_version;  // CFBundleShortVersionString
  std::optional<std::string> build_version;  // CFBundleVersion

  // short_version, else build_version.
  std::optional<std::string> bundle_version() const {
    return short_version ? short_version : build_version;
  }
};

// Reads <bundle>/Contents/Info.plist (XML or binary). Throws
// AppError::Message "Could not read macOS bundle metadata from {}: {}".
MacosBundleInfo read_macos_bundle_info_from_path(const std::filesystem::path& bundle);

// Scans a gzip-compressed tar archive for the first entry
// <...>/<Name>.app/Contents/Info.plist (its bundle root the first component
// ending in ".app") and reads it; bundle_path is relative to the archive.
MacosBundleInfo read_macos_bundle_info_from_archive(std::span<const std::uint8_t> bytes);

// The record of a property-list dictionary; string values only.
MacosBundleInfo bundle_info_from_dictionary(std::filesystem::path bundle_path, plist_t dictionary);

// The installed bundle of an executable: the folder holding it, or two levels
// above that when its path contains "Contents/MacOS". Throws AppError::Message
// when there is no such folder, or when it is not a folder named "*.app".
std::filesystem::path installed_bundle_path(const std::filesystem::path& executable);

// Whether the current user may create, rename and remove entries in a folder.
using FolderWritableCheck = std::function<bool(const std::filesystem::path& folder)>;

// Replaces the bundle at `installed_bundle` with the bundle the archive holds:
// unpacks it into a staging folder beside the installed bundle (no absolute
// or escaping paths or links, no devices), checks the staged Info.plist and
// executable, then swaps by rename; on any failure the installed bundle is
// left as it was. Throws AppError::Message with the installer's text. What
// the archive unpacks to is bound by `limit` (see ExpansionBudget).
void install_update_bundle(std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& installed_bundle,
                           const FolderWritableCheck& folder_writable, const ExpansionLimit& limit = {});

// What install_app_update needs of the operating system; replaceable in tests.
struct UpdateProcessHooks {
  // Starts a program with the arguments (after the program path) without
  // waiting; throws AppError(IoError) when it cannot be started.
  std::function<void(const std::filesystem::path& program, const std::vector<std::string>& args)>
      start_process;
  FolderWritableCheck folder_writable;
};

// posix_spawn with the inherited environment, access(W_OK).
UpdateProcessHooks default_update_process_hooks();
// Replaces the hooks install_app_update uses; returns the previous ones.
UpdateProcessHooks set_update_process_hooks(UpdateProcessHooks hooks);

// Starts <bundle>/Contents/MacOS/<executable> with the arguments the program
// was started with (app.arguments, without the program path) and asks the desktop to exit with code 0. Throws AppError::Message when the
// record has no executable or it cannot be started.
void relaunch_installed_macos_bundle(const AppHandle& app, const MacosBundleInfo& installed);

// The work of install_app_update. Returns only when the desktop's exit
// returned (tests); every failure throws AppError.
void install_app_update(const AppHandle& app);

}  // namespace kestrova::commands
