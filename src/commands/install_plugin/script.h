#pragma once

// OBS scripts (.lua, .py) reached through an official resource page: copied
// into scripts/<moduleName>/ of OBS Studio's folder, recorded as a manual
// step (the user still adds the script in OBS Studio's Scripts window) and
// answered with the steps to attach it.
//
//   return install_script_file(app, entry, workspace / name, name, overwrite, *flag);

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

inline constexpr std::string_view kScriptsTargetLabel = "your managed OBS scripts library";

// The eight lines that tell the user how to attach the script at `path`.
std::string build_script_attach_instructions(const std::filesystem::path& path);

// Copies the downloaded script with backup, verifies it and records it.
// Failure replies (OBS location, conflict, copy, verification, cancellation)
// come back as the reply; a state file that cannot be read or written is
// thrown (the copied script stays).
models::InstallResponse install_script_file(const AppHandle& app, const models::PluginCatalogEntry& entry,
                                            const std::filesystem::path& downloaded,
                                            std::string_view file_name, bool overwrite,
                                            const std::atomic<bool>& cancel_flag);

}  // namespace kestrova::commands
