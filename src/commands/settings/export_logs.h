#pragma once

// Exporting the diagnostics file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/state.h"

namespace kestrova::commands {

// The folder the diagnostics file goes to: the first that can be named of
// Downloads, Desktop, Documents, the log folder and the configuration folder;
// nothing when none can.
std::optional<std::filesystem::path> export_folder(const AppHandle& app);

// Writes "kestrova-diagnostics-YYYYMMDD-HHMMSS.json" with the settings, the
// OBS detection result, the tracked installs, the history and every log file
// (keys sorted at every depth) and replies with its path and the number of
// log files. The file is written beside its name and renamed into place, so
// a failed write (a full disk) leaves no partial export. Throws AppError with
// the text to show on failure, naming the folder or file concerned.
models::DesktopActionResponse export_logs(const AppHandle& app);

// "export_logs", for the family's list.
std::vector<CommandSpec> export_logs_commands();

}  // namespace kestrova::commands
