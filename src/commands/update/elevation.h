#pragma once

// Replacing the application bundle with administrator rights, asked for
// through the system's standard prompt: AppleScript's
//   do shell script "<command>" with administrator privileges
// run by /usr/bin/osascript. The command moves the installed bundle aside,
// moves the staged bundle into its place and puts the old one back when that
// fails.
//
// Every path is quoted twice: for the shell (inside single quotes, a single
// quote written as '\'') and then, the whole shell command, for the
// AppleScript string literal (backslash, double quote, line feed, carriage
// return and tab escaped). No path, whatever its characters, can change what
// the command does.
//
// The builders are pure and compiled on every platform; only macOS builds run
// the result (see install_update_bundle).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::commands {

inline constexpr std::string_view kOsascriptProgram = "/usr/bin/osascript";

// Exit statuses of the replacement shell command.
inline constexpr int kElevatedReplaced = 0;
inline constexpr int kElevatedAsideFailed = 1;     // nothing changed
inline constexpr int kElevatedMoveInFailed = 2;    // the old bundle was put back
inline constexpr int kElevatedRestoreFailed = 3;   // the old bundle is left at the aside path
// osascript's number for a prompt the user dismissed.
inline constexpr int kElevationCanceled = -128;
// A failure whose report could not be read.
inline constexpr int kElevationUnreadable = -1;

// A program and its arguments (after the program path).
struct ElevatedCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const ElevatedCommand&) const = default;
};

// The text inside single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

// An AppleScript string literal of the text, double quotes included.
std::string applescript_string(std::string_view text);

// The /bin/sh command that moves `installed_bundle` to `previous_bundle`,
// `staged_bundle` to `installed_bundle`, then removes `previous_bundle`; when
// the second move fails it moves `previous_bundle` back. Exits with one of
// the kElevated* statuses. `previous_bundle` must not exist yet.
std::string elevated_replace_shell_command(const std::filesystem::path& staged_bundle,
                                           const std::filesystem::path& installed_bundle,
                                           const std::filesystem::path& previous_bundle);

// /usr/bin/osascript -e 'do shell script "<shell command>" with administrator privileges'.
ElevatedCommand build_elevated_replace_command(const std::filesystem::path& staged_bundle,
                                               const std::filesystem::path& installed_bundle,
                                               const std::filesystem::path& previous_bundle);

// How an elevated command ended: the shell command's exit status (or
// kElevationCanceled) and the error text it reported, if any.
struct ElevatedOutcome {
  int status = 0;
  std::string error_text;
  bool operator==(const ElevatedOutcome&) const = default;
};

// Reads osascript's report of a failed script, such as
//   "0:187: execution error: mv: rename a to b: Permission denied (1)"
// into the status in the final parentheses and the text between
// "execution error: " and them. A text of another shape gives
// kElevationUnreadable and the text itself (trimmed).
ElevatedOutcome osascript_failure(std::string_view standard_error);

// Runs an elevated command and waits for it; throws AppError(IoError) when
// it cannot be started.
using ElevatedRunner = std::function<ElevatedOutcome(const ElevatedCommand&)>;

// Starts the program with the inherited environment, waits, and reads a
// failure through osascript_failure.
ElevatedRunner default_elevated_runner();
// Replaces the runner replace_bundle_with_administrator_rights uses (tests
// run the shell command themselves); returns the previous one.
ElevatedRunner set_elevated_runner(ElevatedRunner runner);

// Swaps the bundles through the elevated command. The old bundle is moved
// into a new folder below `aside_parent` and removed once the new one is in
// place; when it cannot be put back it stays there and the error names it.
// Throws AppError::Message with the reason when the user declines or the
// command fails.
void replace_bundle_with_administrator_rights(const std::filesystem::path& staged_bundle,
                                              const std::filesystem::path& installed_bundle,
                                              const std::filesystem::path& aside_parent);

}  // namespace kestrova::commands
