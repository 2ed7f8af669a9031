// Replacing the bundle with administrator rights: the exact osascript command
// for hostile paths, the inner shell command run for real over folders named
// with those characters, osascript's failure reports, the runner, and the
// branch of install_update_bundle that a failed writability check takes.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "commands/update/elevation.h"
#include "commands/update/install.h"
#include "commands/update/update.h"
#include "unit/update/update_fixture.h"

namespace kestrova::commands {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// ElevatedOutcome. With it, a failed EXPECT_EQ shows the status and the text instead of raw bytes.
void PrintTo(const ElevatedOutcome& o, std::ostream* os) { *os << "{" << o.status << ", \"" << o.error_text << "\"}"; }
}  // namespace kestrova::commands

namespace kestrova::testing::update {
namespace {

using commands::build_elevated_replace_command;
using commands::ElevatedCommand;
using commands::ElevatedOutcome;

// The prefix includes the opening quote, so its length is the index of the first character inside
// the literal. The suffix starts with a space because it is compared with what follows the closing
// quote.
constexpr std::string_view kScriptPrefix = "do shell script \"";
constexpr std::string_view kScriptSuffix = " with administrator privileges";

// The shell command inside the AppleScript of an elevated command, with the
// string literal's escapes undone; fails the test when the script has any
// other shape (text outside the literal, an unknown escape, no closing quote).
std::string inner_shell_command(const ElevatedCommand& command) {
  // The failures recorded here do not stop the test: the caller receives an empty string and goes
  // on to its own checks.
  if (command.arguments.size() != 2 || command.arguments[0] != "-e") {
    ADD_FAILURE() << "unexpected arguments";
    return {};
  }
  const std::string& script = command.arguments[1];
  if (!script.starts_with(kScriptPrefix)) {
    ADD_FAILURE() << "script does not start with do shell script: " << script;
    return {};
  }
  std::string out;
  for (std::size_t i = kScriptPrefix.size(); i < script.size(); ++i) {
    const char c = script[i];
    // Inside the literal a quote from a path must be escaped, so the first bare quote has to be
    // the closing one. If a path managed to end the literal early, the scan would stop here and
    // the rest of that path would show up as text that differs from the suffix.
    if (c == '"') {
      EXPECT_EQ(script.substr(i + 1), kScriptSuffix) << "text after the string literal";
      return out;
    }
    // Copying byte by byte is enough for UTF-8 names, since no byte of a multi-byte character
    // equals a quote or a backslash.
    if (c != '\\') {
      out += c;
      continue;
    }
    // The increment moves to the escaped character and the loop's own increment then steps past
    // it, so the second backslash of a pair is not taken for the start of another escape. The
    // script text '\\'' therefore comes back as '\'', which is how the shell needs it. A script
    // that ends in a lone backslash leaves the loop and is reported as an unclosed literal.
    if (++i == script.size()) break;
    switch (script[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: ADD_FAILURE() << "unknown escape \\" << script[i]; return {};
    }
  }
  ADD_FAILURE() << "string literal not closed: " << script;
  return {};
}

struct ShellRun {
  // Stays -1 when the shell was ended by a signal, a value no normal exit can produce.
  int status = -1;
  std::string err;
};

// Runs `/bin/sh -c command` in the folder `cwd`.
ShellRun run_shell(const std::string& command, const fs::path& cwd) {
  // The error file sits beside `cwd`, not in it, because a caller checks that the command left
  // `cwd` empty. It is removed again before returning so that listings of the parent folder stay
  // exact too.
  const fs::path err_file = cwd.parent_path() / "shell-stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child redirects its error output before it changes folder, and leaves through _exit so
    // that the test program's exit handlers and buffered output are not run a second time. 126
    // (setup failed) and 127 (no shell) lie outside the 0 to 3 that the replacement command uses,
    // so neither can pass for one of its results.
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // The file is read only after waitpid has returned, when the shell has written all it will.
  // WEXITSTATUS has a meaning only if WIFEXITED holds, hence the test before it.
  ShellRun run{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, read_file(err_file)};
  fs::remove(err_file);
  return run;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty, or the search would keep finding a match.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, and callers compare the result with exact lists,
  // which they must write in sorted order.
  std::sort(names.begin(), names.end());
  return names;
}

// Old and new bundles get the same version here, so only the marker tells them apart. No
// executable is needed because the shell command moves the folder as a whole and does not look
// inside.
void make_bundle(const fs::path& bundle, const std::string& marker) {
  write_file(bundle / "Contents" / "Info.plist", info_plist("Kestrova", "1.0.0"));
  write_file(bundle / "Contents" / "Resources" / "marker.txt", marker);
}

std::string marker_of(const fs::path& bundle) {
  return read_file(bundle / "Contents" / "Resources" / "marker.txt");
}

// --- the command ---------------------------------------------------------------------------

struct HostilePath {
  const char* name;
  std::string path;
  std::string in_script;  // the path as it must appear in the AppleScript text
};

const std::vector<HostilePath>& hostile_paths() {
  // Each path is quoted twice. For the shell it is wrapped in single quotes and an inner ' becomes
  // '\''; for AppleScript each backslash and double quote then gets a backslash and line breaks
  // and tabs become \n, \r and \t. So o'brien turns into o'\''brien and then o'\\''brien. The raw
  // strings show the script text exactly as it must come out. A test below picks the entry at
  // index 5, so new entries belong behind it.
  static const std::vector<HostilePath> cases = {
      {"plain", "/Applications/Kestrova.app", "'/Applications/Kestrova.app'"},
      {"spaces", "/Applications/My  Apps/Kestrova.app", "'/Applications/My  Apps/Kestrova.app'"},
      {"single quote", "/Users/o'brien/Kestrova.app", R"('/Users/o'\\''brien/Kestrova.app')"},
      {"double quotes", "/Apps/say \"hi\"/Kestrova.app", R"('/Apps/say \"hi\"/Kestrova.app')"},
      {"backslashes", "/Apps/back\\slash\\/Kestrova.app", R"('/Apps/back\\slash\\/Kestrova.app')"},
      {"quote, double quote, backslash", "/Apps/'\"\\/Kestrova.app", R"('/Apps/'\\''\"\\/Kestrova.app')"},
      {"command substitution", "/Apps/$(rm -rf ~)/Kestrova.app", "'/Apps/$(rm -rf ~)/Kestrova.app'"},
      {"backticks and variables", "/Apps/`id`$HOME${IFS}/Kestrova.app", "'/Apps/`id`$HOME${IFS}/Kestrova.app'"},
      {"shell operators", "/Apps/a; b && c | d > e/Kestrova.app", "'/Apps/a; b && c | d > e/Kestrova.app'"},
      {"line breaks and tab", "/Apps/one\ntwo\rthree\tfour/Kestrova.app",
       R"('/Apps/one\ntwo\rthree\tfour/Kestrova.app')"},
      {"ends the AppleScript literal", "/Apps/\" & (do shell script \"id\") & \"/Kestrova.app",
       R"('/Apps/\" & (do shell script \"id\") & \"/Kestrova.app')"},
      {"non-ASCII", "/Applications/Prüfung 测试 🎬/Kestrova.app", "'/Applications/Prüfung 测试 🎬/Kestrova.app'"},
      {"leading dash", "-rf", "'-rf'"},
  };
  return cases;
}

TEST(ElevatedReplaceCommand, QuotesEveryPathForTheShellThenForAppleScript) {
  // The command with {I} standing for the installed bundle's quoted path.
  const std::string expected_script =
      "do shell script \""
      "/bin/mv -f -- {I} '/tmp/aside/Kestrova.app' || { /bin/rm -rf -- '/tmp/aside/Kestrova.app'; exit 1; }; "
      "if /bin/mv -f -- '/tmp/stage/Kestrova.app' {I}; then /bin/rm -rf -- '/tmp/aside/Kestrova.app'; exit 0; fi; "
      "/bin/rm -rf -- {I}; /bin/mv -f -- '/tmp/aside/Kestrova.app' {I} || exit 3; exit 2"
      "\" with administrator privileges";
  // The expected script is a swap with a way back. The old bundle goes aside (exit 1 if it
  // cannot), then the new one moves in (exit 0). If that second move fails, whatever arrived is
  // deleted and the old bundle is moved back: exit 2 when that works, exit 3 when it does not. The
  // "--" before the paths matters for the "-rf" case, since shell quotes alone do not stop mv or
  // rm from reading it as options.
  for (const auto& c : hostile_paths()) {
    SCOPED_TRACE(c.name);
    const ElevatedCommand command =
        build_elevated_replace_command("/tmp/stage/Kestrova.app", c.path, "/tmp/aside/Kestrova.app");
    EXPECT_EQ(command.program, "/usr/bin/osascript");
    // Has to be fatal, because the lines after it index into the arguments.
    ASSERT_EQ(command.arguments.size(), 2u);
    EXPECT_EQ(command.arguments[0], "-e");
    // The placeholder cannot clash with the hostile text: "${IFS}" contains "{IF", not "{I}", and
    // replace_all does not look again at what it inserted.
    EXPECT_EQ(command.arguments[1], replace_all(expected_script, "{I}", c.in_script));
  }

  // The staged and the previous bundle's paths go through the same quoting.
  const HostilePath& q = hostile_paths()[5];
  const ElevatedCommand command = build_elevated_replace_command(q.path + "/s", q.path + "/i", q.path + "/p");
  auto occurrences = [&](const std::string& suffix) {
    // The suffix belongs inside the quotes, so the closing quote is cut off and put back after it:
    // '…/Kestrova.app' becomes '…/Kestrova.app/s'. That works without more quoting because the
    // suffixes hold no special characters.
    const std::string quoted = q.in_script.substr(0, q.in_script.size() - 1) + suffix + "'";
    std::size_t n = 0;
    for (auto at = command.arguments[1].find(quoted); at != std::string::npos;
         at = command.arguments[1].find(quoted, at + 1))
      ++n;
    return n;
  };
  // The staged path is used once, as the source of the second move. The installed path appears in
  // both moves, in the clean-up and in the restore; the previous path in the first move, in two
  // deletions and in the restore.
  EXPECT_EQ(occurrences("/s"), 1u);
  EXPECT_EQ(occurrences("/i"), 4u);
  EXPECT_EQ(occurrences("/p"), 4u);
}

// Folder names made of the hostile characters ("/" cannot be in a name).
const std::vector<std::pair<const char*, std::string>>& hostile_names() {
  // The embedded commands touch files by relative name, so if one of them ran it would leave a
  // canary in the shell's working folder. The last entry combines the characters, and
  // FailedMovesLeaveTheInstalledBundle takes it with back(), so it has to stay last.
  static const std::vector<std::pair<const char*, std::string>> names = {
      {"spaces", "My  Apps"},
      {"single quotes", "o'brien's"},
      {"double quotes", "say \"hi\""},
      {"backslashes", "back\\slash\\"},
      {"command substitution", "$(touch subst-canary)"},
      {"backticks", "`touch tick-canary`"},
      {"variables and operators", "$HOME ${IFS}; touch op-canary && x | y > z"},
      {"line breaks", "one\ntwo\rthree\tfour"},
      {"AppleScript literal end", "\" & (do shell script \"touch as-canary\") & \""},
      {"non-ASCII", "Prüfung 测试 🎬"},
      {"everything", "'\"\\$(touch all-canary)`touch all2-canary`\n'"},
  };
  return names;
}

TEST(ElevatedReplaceCommand, InnerShellCommandSwapsBundlesInHostileFolders) {
  for (const auto& [label, name] : hostile_names()) {
    SCOPED_TRACE(label);
    TempDir base;
    const fs::path cwd = base.path() / "cwd";
    fs::create_directories(cwd);
    // The name is used for the folder and for the bundle, so the hostile characters appear twice
    // in each path. The different prefixes keep the three folders apart.
    const fs::path installed = base.path() / ("apps " + name) / (name + ".app");
    const fs::path staged = base.path() / ("stage " + name) / "unpacked" / (name + ".app");
    const fs::path previous = base.path() / ("aside " + name) / (name + ".app");
    make_bundle(installed, "old");
    make_bundle(staged, "new");
    // Only the parent is created. If `previous` itself existed, mv would put the old bundle inside
    // it instead of giving it that name.
    fs::create_directories(previous.parent_path());

    // The path makes the full round trip: the builder quotes it twice, inner_shell_command undoes
    // the AppleScript layer and a real shell undoes the other.
    const std::string inner = inner_shell_command(build_elevated_replace_command(staged, installed, previous));
    const ShellRun run = run_shell(inner, cwd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(marker_of(installed), "new");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(previous));
    // Nothing ran that the command does not say: no canary anywhere.
    EXPECT_TRUE(listing(cwd).empty());
    // Listing the base folder in full also catches files or folders made from a fragment of a path
    // that was split at a space or line break.
    EXPECT_EQ(listing(base.path()),
              (std::vector<std::string>{"apps " + name, "aside " + name, "cwd", "stage " + name}));
    EXPECT_EQ(listing(installed.parent_path()), std::vector<std::string>{name + ".app"});
  }
}

TEST(ElevatedReplaceCommand, FailedMovesLeaveTheInstalledBundle) {
  const std::string name = hostile_names().back().second;
  struct Case {
    const char* label;
    // The failures come from missing files rather than from permissions, so they happen for any
    // user the tests run as.
    bool staged_exists;
    bool aside_folder_exists;
    int status;
  };
  // In the first case the folder for `previous` is missing, so the first mv fails and nothing has
  // moved. In the second the old bundle does go aside, the staged one is not there to move in, and
  // the old one is moved back.
  const std::vector<Case> cases = {
      {"no place to move the old bundle to", true, false, commands::kElevatedAsideFailed},
      {"the new bundle cannot be moved in", false, true, commands::kElevatedMoveInFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir base;
    const fs::path cwd = base.path() / "cwd";
    fs::create_directories(cwd);
    const fs::path installed = base.path() / name / "Kestrova.app";
    const fs::path staged = base.path() / ("stage" + name) / "Kestrova.app";
    const fs::path previous = base.path() / ("aside" + name) / "Kestrova.app";
    make_bundle(installed, "old");
    if (c.staged_exists) make_bundle(staged, "new");
    if (c.aside_folder_exists) fs::create_directories(previous.parent_path());

    const ShellRun run =
        run_shell(inner_shell_command(build_elevated_replace_command(staged, installed, previous)), cwd);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The text of mv has to survive in the error output, since it is the part that explains the
    // failure to the user.
    EXPECT_NE(run.err.find("mv"), std::string::npos) << run.err;
    EXPECT_EQ(marker_of(installed), "old");
    EXPECT_FALSE(fs::exists(previous));
    EXPECT_EQ(listing(installed.parent_path()), std::vector<std::string>{"Kestrova.app"});
  }
}

// --- osascript's report and the runner -----------------------------------------------------

TEST(ElevatedReplaceCommand, ReadsOsascriptFailureReports) {
  // The number in the closing parentheses becomes the status and the text between "execution
  // error:" and that number becomes the error text; the leading position such as "0:187:" is
  // optional. If the report does not end in a number of this form, as with "(x1)", the whole text
  // is kept, without its line end, under kElevationUnreadable.
  const std::vector<std::pair<std::string, ElevatedOutcome>> cases = {
      {"0:187: execution error: mv: rename /a to /b: Permission denied (1)\n",
       {1, "mv: rename /a to /b: Permission denied"}},
      {"0:241: execution error: User canceled. (-128)\n", {-128, "User canceled."}},
      {"execution error: The command exited with a non-zero status. (2)", {2, "The command exited with a non-zero status."}},
      {"execution error: (3)", {3, ""}},
      {"osascript: cannot open script\n", {commands::kElevationUnreadable, "osascript: cannot open script"}},
      {"0:1: execution error: odd (x1)", {commands::kElevationUnreadable, "0:1: execution error: odd (x1)"}},
      {"", {commands::kElevationUnreadable, ""}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(commands::osascript_failure(text), expected);
  }
}

TEST(ElevatedReplaceCommand, DefaultRunnerWaitsAndReadsTheReport) {
  const auto run = commands::default_elevated_runner();
  // /bin/sh plays the part of osascript here. On success the output is ignored. On failure the
  // status is taken from the report and not from the process: both failing commands exit with 1,
  // yet the second one yields -128.
  EXPECT_EQ(run({"/bin/sh", {"-c", "echo ignored; exit 0"}}), (ElevatedOutcome{0, ""}));
  EXPECT_EQ(run({"/bin/sh", {"-c", "echo '0:9: execution error: mv: denied (1)' >&2; exit 1"}}),
            (ElevatedOutcome{1, "mv: denied"}));
  EXPECT_EQ(run({"/bin/sh", {"-c", "echo '0:9: execution error: User canceled. (-128)' >&2; exit 1"}}),
            (ElevatedOutcome{-128, "User canceled."}));
  // A program that cannot be started at all is an exception, not an outcome with some status, so
  // callers have to deal with both.
  try {
    run({"/nonexistent/osascript", {"-e", "x"}});
    ADD_FAILURE() << "a missing program started";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

// --- the replacement through a runner -----------------------------------------------------

class ElevatedReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installed = dir.path() / "Applications" / "Kestrova.app";
    staged = dir.path() / "stage" / "Kestrova.app";
    aside = dir.path() / "tmp";
    make_bundle(installed, "old");
    make_bundle(staged, "new");
    fs::create_directories(aside);
    logging::install(dir.path() / "logs", "Kestrova");
  }
  void TearDown() override {
    // The runner set by a test outlives the fixture and its lambda captures `this` or locals, so
    // the earlier one has to be put back before they are gone.
    if (saved) commands::set_elevated_runner(std::move(*saved));
    logging::shutdown();
  }

  void use_runner(commands::ElevatedRunner runner) {
    auto previous = commands::set_elevated_runner(std::move(runner));
    // A test may change the runner several times. Only the first call gets back the runner from
    // before the test; later calls get the test's own lambdas, which must not be restored.
    if (!saved) saved = std::move(previous);
  }

  std::string replace_error() {
    try {
      commands::replace_bundle_with_administrator_rights(staged, installed, aside);
    } catch (const AppError& e) {
      return e.display();
    }
    ADD_FAILURE() << "the replacement succeeded";
    return {};
  }

  TempDir dir;
  fs::path installed, staged, aside;
  std::optional<commands::ElevatedRunner> saved;
  std::vector<ElevatedCommand> commands_run;
};

TEST_F(ElevatedReplaceTest, RunsTheBuiltCommandAndCleansUp) {
  // Runs the built command for real but as the current user, so the bundles are actually swapped
  // without a password prompt.
  use_runner([this](const ElevatedCommand& command) {
    commands_run.push_back(command);
    const ShellRun run = run_shell(inner_shell_command(command), dir.path());
    return ElevatedOutcome{run.status, run.err};
  });
  commands::replace_bundle_with_administrator_rights(staged, installed, aside);
  EXPECT_EQ(marker_of(installed), "new");
  EXPECT_FALSE(fs::exists(staged));
  // The replacement makes its own folder under `aside` for the old bundle, and that folder has to
  // go as well, not just the bundle in it.
  EXPECT_TRUE(listing(aside).empty());
  ASSERT_EQ(commands_run.size(), 1u);
  EXPECT_EQ(commands_run[0].program, "/usr/bin/osascript");
  EXPECT_NE(read_file(dir.path() / "logs" / "Kestrova.log")
                .find("updater install: asking for administrator rights to replace " + installed.string()),
            std::string::npos);
}

TEST_F(ElevatedReplaceTest, ReportsEachFailure) {
  const std::string at = installed.string();
  struct Case {
    const char* label;
    ElevatedOutcome outcome;
    std::string expected;
    // True only for status 3, where the old bundle could not be moved back: the folder may then
    // hold the last copy of it, so deleting it would lose the app.
    bool aside_kept;
  };
  // Statuses 1 to 3 are the exit codes of the shell command, and -128 is what osascript reports
  // when the user cancels. The expected texts are only beginnings, because the kept folder's name
  // ends in a part that differs on each run. With no error text, as in "other", the message falls
  // back to the exit status.
  const std::vector<Case> cases = {
      {"declined", {-128, "User canceled."},
       "Replacing the app at " + at + " needs administrator rights, which were not granted. The update was "
       "not installed.", false},
      {"aside", {1, "mv: rename: Permission denied"},
       "Could not move the installed app bundle at " + at + " aside: mv: rename: Permission denied", false},
      {"move in", {2, "mv: No space left on device"},
       "Could not move the new app bundle into place at " + at + ": mv: No space left on device", false},
      {"restore", {3, "mv: Input/output error"},
       "Could not move the new app bundle into place at " + at +
           ": mv: Input/output error; the previous bundle was left at " + aside.string() + "/.Kestrova.app.previous-",
       true},
      {"other", {-1, ""}, "Could not replace the app at " + at + " with administrator rights: exit status -1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // This runner returns a result without touching a file, so one pair of bundles serves all the
    // cases and the installed marker has to stay "old" throughout.
    use_runner([&](const ElevatedCommand&) { return c.outcome; });
    const std::string text = replace_error();
    EXPECT_TRUE(text.starts_with(c.expected)) << text;
    EXPECT_EQ(marker_of(installed), "old");
    const auto left = listing(aside);
    if (c.aside_kept) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(text.ends_with(left[0] + "/Kestrova.app")) << text;
      // Nothing was really moved aside, so the kept folder is empty and a plain remove is enough.
      // It must go before the next case, which expects an empty listing.
      fs::remove(aside / left[0]);
    } else {
      EXPECT_TRUE(left.empty());
    }
  }

  // A runner that throws takes another path than one that returns a failure: the cause's text is
  // put behind a message of its own, and the aside folder must still be cleaned up.
  use_runner([](const ElevatedCommand&) -> ElevatedOutcome {
    throw AppError(IoError{"No such file or directory", {ENOENT, std::generic_category()}});
  });
  EXPECT_EQ(replace_error(), "Could not ask for administrator rights to replace the app at " + at +
                                 ": No such file or directory");
  EXPECT_TRUE(listing(aside).empty());
}

// --- the branch of install_update_bundle ---------------------------------------------------

TEST_F(ElevatedReplaceTest, UnwritableFolderTakesTheElevationBranch) {
  const auto bytes = make_tar(bundle_entries("Kestrova.app", "1.2.0"));
  const fs::path apps = installed.parent_path();
  ScopedEnv env;
  // Temporary folders that follow TMPDIR now land in `aside`, where the listing below would show
  // any that were left behind.
  env.set("TMPDIR", aside.string());
  use_runner([this](const ElevatedCommand& command) {
    commands_run.push_back(command);
    const ShellRun run = run_shell(inner_shell_command(command), dir.path());
    return ElevatedOutcome{run.status, run.err};
  });

  // Each case refuses a single folder and allows the others, which shows that either refusal alone
  // is enough to leave the ordinary replacement.
  const std::vector<std::pair<const char*, fs::path>> cases = {
      {"applications folder", apps},
      {"the bundle itself", installed},
  };
  for (const auto& [label, locked_folder] : cases) {
    SCOPED_TRACE(label);
    const fs::path locked = locked_folder;  // a lambda may not capture a structured binding before clang 16
    std::set<fs::path> asked;
    // Records each folder it is asked about, so the test can tell a refusal that was really
    // consulted from a branch taken for some other reason.
    const commands::FolderWritableCheck writable = [&](const fs::path& folder) {
      asked.insert(folder);
      return folder != locked;
    };
#ifdef __APPLE__
    // The list grows with each run of the command and both cases share it, so it is emptied to let
    // the count below stand for this case alone.
    commands_run.clear();
    commands::install_update_bundle(bytes, installed, writable);
    EXPECT_EQ(read_file(installed / "Contents" / "Resources" / "marker.txt"), "new");
    ASSERT_EQ(commands_run.size(), 1u);
    EXPECT_TRUE(listing(aside).empty());  // staging and aside folders are gone
    // The swap really happened, so the next case needs an old bundle again.
    make_bundle(installed, "old");
#else
    try {
      commands::install_update_bundle(bytes, installed, writable);
      ADD_FAILURE() << "the install went on";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "Replacing the app at " + installed.string() +
                                 " needs administrator rights, which this build cannot ask for. Move the app "
                                 "to a folder you can write to, or install the update by hand.");
    }
    // The refusal has to come before any command is run, not after one has failed.
    EXPECT_TRUE(commands_run.empty());
    EXPECT_EQ(marker_of(installed), "old");
#endif
    EXPECT_TRUE(asked.count(locked)) << "the check was not asked about " << locked;
    EXPECT_EQ(listing(apps), std::vector<std::string>{"Kestrova.app"});
  }
}

}  // namespace
}  // namespace kestrova::testing::update
