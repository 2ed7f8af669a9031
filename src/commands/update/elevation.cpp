// The administrator-rights branch of the bundle replacement: the command
// builder, osascript's failure report and the runner.

#include "commands/update/elevation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "commands/update/update.h"
#include "lib/log_facility.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"

// Swaps an installed application bundle for a staged one through a single shell command run by
// osascript, then turns that command's exit status into a return or an error. The three paths are
// quoted for the shell, joined into one command, and quoted again as an AppleScript literal before
// a runner gets them. The default runner spawns the program, collects its standard error and
// parses the status from it. The runner sits in a mutex-guarded slot, so another can be put in its
// place before a replacement starts.
extern char** environ;

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

// The result is a view into the argument, so it is valid only as long as that text; blank input
// gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string quoted(const fs::path& p) { return shell_quote(p.native()); }

std::mutex g_runner_mu;
// Built on the first call. It hands out a reference, so callers hold g_runner_mu while they use
// it.
ElevatedRunner& runner_slot() {
  static ElevatedRunner runner = default_elevated_runner();
  return runner;
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  // -1 means nothing to close. A copy would close the same descriptor a second time, so instances
  // stay where they are made.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The shell knows no escapes inside single quotes, so a quote has to end the string, appear
// escaped, and start a new one: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Applied after shell_quote, so the backslashes that one adds are doubled here and AppleScript
// hands the shell the original command: '\'' travels as '\\''.
std::string applescript_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// The destination of each move must be absent, because mv puts its source inside an existing
// directory; that is also why the installed path is cleared before the old bundle returns. The
// doubled braces are fmt escapes for a shell group, whose exit ends the whole command. If the
// first move works and the second fails, the command exits 2 after a successful restore and 3
// otherwise. A failure to delete the old bundle after a successful swap still exits 0.
std::string elevated_replace_shell_command(const fs::path& staged_bundle, const fs::path& installed_bundle,
                                           const fs::path& previous_bundle) {
  const std::string staged = quoted(staged_bundle);
  const std::string installed = quoted(installed_bundle);
  const std::string previous = quoted(previous_bundle);
  // A move between volumes copies and can fail half-way, so whatever a
  // failed move left at its destination (which did not exist before) is
  // removed before going back.
  return fmt::format(
      "/bin/mv -f -- {1} {2} || {{ /bin/rm -rf -- {2}; exit {3}; }}; "
      "if /bin/mv -f -- {0} {1}; then /bin/rm -rf -- {2}; exit {4}; fi; "
      "/bin/rm -rf -- {1}; /bin/mv -f -- {2} {1} || exit {6}; exit {5}",
      staged, installed, previous, kElevatedAsideFailed, kElevatedReplaced, kElevatedMoveInFailed,
      kElevatedRestoreFailed);
}

ElevatedCommand build_elevated_replace_command(const fs::path& staged_bundle, const fs::path& installed_bundle,
                                               const fs::path& previous_bundle) {
  const std::string shell = elevated_replace_shell_command(staged_bundle, installed_bundle, previous_bundle);
  return ElevatedCommand{
      std::string(kOsascriptProgram),
      {"-e", "do shell script " + applescript_string(shell) + " with administrator privileges"},
  };
}

// Worked example: after the marker, "User canceled. (-128)" has 21 characters with the last
// parenthesis at 15, so the number is the 21 - 15 - 2 = 4 characters "-128" and the text is "User
// canceled.".
ElevatedOutcome osascript_failure(std::string_view standard_error) {
  const std::string_view text = trim_ascii(standard_error);
  constexpr std::string_view kMarker = "execution error: ";
  const auto marker = text.find(kMarker);
  if (marker == std::string_view::npos || !text.ends_with(')')) return {kElevationUnreadable, std::string(text)};
  const std::string_view rest = text.substr(marker + kMarker.size());
  // Searching from the end keeps parentheses within the message itself, such as those in a path,
  // out of the number.
  const auto open = rest.rfind('(');
  if (open == std::string_view::npos) return {kElevationUnreadable, std::string(text)};
  const std::string_view number = rest.substr(open + 1, rest.size() - open - 2);
  int status = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), status);
  // The whole span must be a number that fits an int; "()", "(1a)" and an overflowing value count
  // as unreadable.
  if (number.empty() || ec != std::errc{} || end != number.data() + number.size())
    return {kElevationUnreadable, std::string(text)};
  return {status, std::string(trim_ascii(rest.substr(0, open)))};
}

ElevatedRunner default_elevated_runner() {
  return [](const ElevatedCommand& command) -> ElevatedOutcome {
    std::array<int, 2> pipe_fds{-1, -1};
    if (::pipe(pipe_fds.data()) != 0)
      throw AppError(IoError{std::strerror(errno), {errno, std::generic_category()}});
    Fd read_end{pipe_fds[0]};
    Fd write_end{pipe_fds[1]};
    ::fcntl(read_end.fd, F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is dropped; only standard error goes into the pipe, as the failure report is
    // read from there.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, 2);
    posix_spawn_file_actions_addclose(&actions, write_end.fd);

    std::vector<std::string> argv_text{command.program};
    argv_text.insert(argv_text.end(), command.arguments.begin(), command.arguments.end());
    // The pointers refer into argv_text, which must be complete by now, since growing it could
    // move the strings. The list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence rc in the exception.
    const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw AppError(IoError{std::strerror(rc), {rc, std::generic_category()}});
    ::close(write_end.fd);
    // With the parent's copy closed, the read loop sees end of file once the child's side closes
    // too. The -1 keeps the destructor from closing that number again.
    write_end.fd = -1;

    // Drained before waiting: a child blocked on a full pipe would never exit.
    std::string err;
    std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(read_end.fd, buffer.data(), buffer.size());
      if (n > 0) {
        err.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
      if (errno != EINTR)
        throw AppError(IoError{std::strerror(errno), {errno, std::generic_category()}});
    }
    // On success anything written to standard error is ignored.
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {kElevatedReplaced, {}};
    if (!WIFEXITED(wait_status))
      return {kElevationUnreadable, fmt::format("{} ended without an exit status", command.program)};
    return osascript_failure(err);
  };
}

ElevatedRunner set_elevated_runner(ElevatedRunner runner) {
  std::lock_guard lock(g_runner_mu);
  std::swap(runner_slot(), runner);
  return runner;
}

void replace_bundle_with_administrator_rights(const fs::path& staged_bundle, const fs::path& installed_bundle,
                                              const fs::path& aside_parent) {
  // Copied under the lock and called outside it, so a prompt left open does not block
  // set_elevated_runner.
  ElevatedRunner runner;
  {
    std::lock_guard lock(g_runner_mu);
    runner = runner_slot();
  }
  // A folder of its own, so that the old bundle's place does not exist yet
  // and outlives the staging folder when it cannot be put back.
  const fs::path name = installed_bundle.filename();
  std::error_code made;
  const fs::path aside_folder = fs_safety::make_private_folder(aside_parent, "." + name.string() + ".previous-", made);
  if (made)
    throw AppError::message(fmt::format("Could not create a folder for the previous app bundle in {}: {}",
                                        aside_parent.string(), std::strerror(made.value())));
  const fs::path previous_bundle = aside_folder / name;

  const ElevatedCommand command = build_elevated_replace_command(staged_bundle, installed_bundle, previous_bundle);
  logging::info(kUpdateLogTarget, fmt::format("updater install: asking for administrator rights to replace {}",
                                              installed_bundle.string()));
  // rmdir removes only an empty folder, so an old bundle still inside is never deleted by the
  // cleanup.
  ElevatedOutcome outcome;
  try {
    outcome = runner(command);
  } catch (const AppError& e) {
    ::rmdir(aside_folder.c_str());
    throw AppError::message(fmt::format("Could not ask for administrator rights to replace the app at {}: {}",
                                        installed_bundle.string(), e.inner_text()));
  }
  // Empty unless the old bundle could not be put back.
  if (outcome.status != kElevatedRestoreFailed) ::rmdir(aside_folder.c_str());
  const std::string reason =
      outcome.error_text.empty() ? fmt::format("exit status {}", outcome.status) : outcome.error_text;
  switch (outcome.status) {
    case kElevatedReplaced:
      return;
    case kElevationCanceled:
      throw AppError::message(fmt::format(
          "Replacing the app at {} needs administrator rights, which were not granted. The update was not "
          "installed.",
          installed_bundle.string()));
    case kElevatedAsideFailed:
      throw AppError::message(fmt::format("Could not move the installed app bundle at {} aside: {}",
                                          installed_bundle.string(), reason));
    case kElevatedMoveInFailed:
      throw AppError::message(fmt::format("Could not move the new app bundle into place at {}: {}",
                                          installed_bundle.string(), reason));
    case kElevatedRestoreFailed:
      throw AppError::message(fmt::format(
          "Could not move the new app bundle into place at {}: {}; the previous bundle was left at {}",
          installed_bundle.string(), reason, previous_bundle.string()));
    // Takes kElevationUnreadable and any other number osascript reports.
    default:
      throw AppError::message(fmt::format("Could not replace the app at {} with administrator rights: {}",
                                          installed_bundle.string(), reason));
  }
}

}  // namespace kestrova::commands
