#pragma once

#include <chrono>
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
// A state.json that parses is read without waiting for the state lock (a
// save replaces it whole by a rename); setting an unreadable one aside and
// migrating a file of the earlier layout happen under the lock.
models::PersistedState load_state(const AppHandle& app);

// Writes the whole state, pretty-printed with a 2-space indent, to a
// temporary file in the same folder and renames it over state.json, so a
// failure (or a crash) leaves the old file as it was. A state file that is
// locked or read-only is refused, not replaced. Throws AppError; an I/O error
// names the state file or its folder.
// It takes no lock itself: a change of the state goes through update_state.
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

// load_state, change, save_state under the state lock: state_lock() for the
// threads of this process and an advisory lock (flock) on state.json.lock
// beside the file for every other copy of the program that runs for the same
// user, so that each change starts from what the last one saved. `change`
// returns false to skip the save. Returns the state as saved (or as loaded
// when skipped). Waiting for the lock has a bound (set_state_lock_wait);
// when it runs out, or the lock file cannot be opened, throws AppError::Io
// naming the lock file, and nothing is changed.
models::PersistedState update_state(const AppHandle& app,
                                    const std::function<bool(models::PersistedState&)>& change);

// How long update_state (and a load that has to write) waits for another
// thread or program to let go of the state lock; 10 seconds unless set.
// Returns the previous bound.
std::chrono::milliseconds set_state_lock_wait(std::chrono::milliseconds wait);

std::filesystem::path state_file_path(const AppHandle& app);

// "state.json.lock" beside the state file: never written, never removed.
std::filesystem::path state_lock_file_path(const AppHandle& app);

// Removes the temporary files that save_state left beside state.json when
// its process ended in the middle of a save (their names carry the writer's
// process id): only those whose process no longer exists. The state file
// itself is never touched.
void remove_stale_state_temporaries(const AppHandle& app) noexcept;

}  // namespace kestrova::commands
