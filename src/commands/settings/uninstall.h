#pragma once

// Uninstalling a tracked add-on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/state.h"

namespace kestrova::commands {

// Where one listed file of a record lies: the absolute target and the folder
// it was resolved against, which pruning never leaves nor removes.
struct TrackedPath {
  std::filesystem::path target;
  std::filesystem::path boundary;
};

// Resolves one entry of `installedFiles` safely: nothing for an absolute
// entry, one with a ".." or root component, one that names the install
// location itself (or its boundary), one whose parent folders lead out of
// the boundary through a symbolic link, and one that does not exist (seen
// without following a link at the end). The entry is looked for inside the
// install location; a script record's entry also beside it, in the parent
// folder. A relative or empty install location resolves nothing.
std::optional<TrackedPath> resolve_tracked_path(const models::InstalledPluginRecord& record,
                                                const std::string& path);

// Deletes the files a tracked record lists, prunes the folders this empties
// (up to, not including, the install location), removes the install's
// backup folder when it lies inside "install-backups" in the data folder,
// adds an "uninstall" history row and drops the record. Prints a trace with
// the prefix "[uninstall] " to standard error. Throws AppError with the text
// to show on refusal or failure.
models::UninstallPluginResponse uninstall_plugin(const AppHandle& app,
                                                 const std::string& plugin_id);

// Completes an uninstall that a process ending in the middle left
// unfinished (its journal was found at start-up): deletes what is left of
// the listed files, removes the backup, adds the history row and drops the
// record. Nothing when it is complete (also when the record had already
// gone), else the text of what failed (the caller keeps the journal).
std::optional<std::string> complete_unfinished_uninstall(const AppHandle& app, const std::string& plugin_id);

// "uninstall_plugin", for the family's list.
std::vector<CommandSpec> uninstall_commands();

}  // namespace kestrova::commands
