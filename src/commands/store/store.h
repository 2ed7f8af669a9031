#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "lib/app_handle.h"
#include "models/state.h"

namespace kestrova::commands {

// The only road to state.json (in the application configuration folder).

// Reads the state: state.json, else the first readable state file of the
// earlier layout (copied into state.json), else the default state (not
// written). An unreadable state.json is renamed to state.invalid.json and
// loading goes on as if it were missing. Throws AppError when a file exists
// but cannot be read.
models::PersistedState load_state(const AppHandle& app);

// Writes the whole state, pretty-printed with a 2-space indent, to a
// temporary file in the same folder and renames it over state.json, so a
// failure (or a crash) leaves the old file as it was. A state file that is
// locked or read-only is refused, not replaced. Throws AppError; an I/O error
// names the state file or its folder.
void save_state(const AppHandle& app, const models::PersistedState& state);

// Throws the AppError a save_state would fail with now for want of a
// writable state file: its folder cannot be made, no file can be made in it
// (a read-only or full disk), or the state file is locked or read-only. The
// error names the folder or file. Writes nothing but a temporary file that
// it removes at once. Run before work that must end in a save.
void check_state_file_replaceable(const AppHandle& app);

// Appends the entry and keeps the newest 200.
void push_install_history(models::PersistedState& state, models::InstallHistoryEntry entry);

// The process-wide lock that every load-change-save sequence holds.
std::mutex& state_lock();

// load_state, change, save_state under state_lock(). `change` returns false
// to skip the save. Returns the state as saved (or as loaded when skipped).
models::PersistedState update_state(const AppHandle& app,
                                    const std::function<bool(models::PersistedState&)>& change);

std::filesystem::path state_file_path(const AppHandle& app);

// Removes the temporary files that save_state left beside state.json when
// its process ended in the middle of a save (their names carry the writer's
// process id): only those whose process no longer exists. The state file
// itself is never touched.
void remove_stale_state_temporaries(const AppHandle& app) noexcept;

}  // namespace kestrova::commands
