/*
 * Does the start-up work that depends on saved settings or on what earlier processes left behind,
 * and answers whether closing hides the window. The command modules do the actual work; the code
 * here sets the order, picks the handler for each journal kind and turns failures into messages or
 * defaults. Recovery returns its lines to the caller instead of logging them.
 */
#include "lib/setup.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "commands/install_plugin/copy.h"
#include "commands/install_plugin/install_journal.h"
#include "commands/install_plugin/install_plugin.h"
#include "commands/settings/settings.h"
#include "commands/settings/uninstall.h"
#include "commands/store/store.h"
#include "utils/errors.h"
#include "utils/run_journal.h"

namespace kestrova {

void sync_launch_at_login_on_start(AppHandle& app) {
  models::PersistedState state;
  try {
    state = commands::load_state(app);
  } catch (const std::exception&) {
    return;  // no saved settings to act on: launch at login is left alone
  }
  // Kept apart from loading, because a failed load is silent while a failed switch is reported.
  try {
    commands::sync_autostart_setting(app, state.settings.launch_on_startup);
  } catch (const AppError& e) {
    std::fprintf(stderr, "Could not sync launch-on-startup state: %s\n", e.display().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not sync launch-on-startup state: %s\n", e.what());
  }
}

std::vector<std::string> recover_unfinished_runs(const AppHandle& app) noexcept {
  std::vector<std::string> report;
  try {
    // Installs first: their rollbacks need the saved copies that a reset
    // cut short would otherwise remove before they are back.
    std::vector<journal::Unfinished> runs = journal::unfinished_journals(app.folders.data);
    auto rank = [](const journal::Unfinished& run) { return run.kind() == commands::kInstallJournalKind ? 0 : 1; };
    // Stable, so runs of equal rank keep the order in which they were listed: reset, install A,
    // install B becomes install A, install B, reset.
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const journal::Unfinished& a, const journal::Unfinished& b) { return rank(a) < rank(b); });
    for (journal::Unfinished& run : runs) {
      const std::string name = to_lossy_utf8(run.path().filename().native());
      if (run.kind().empty()) {
        run.remove();  // it ended before announcing anything: nothing changed
        continue;
      }
      std::vector<std::string> problems;
      std::string done;
      if (run.kind() == commands::kInstallJournalKind) {
        problems = commands::recover_install_journal(app, run);
        done = fmt::format("the unfinished install of {} was finished or rolled back", run.subject());
      } else if (run.kind() == "uninstall") {
        // An empty optional means success; otherwise it holds the text of the problem.
        if (auto problem = commands::complete_unfinished_uninstall(app, run.subject())) problems.push_back(*problem);
        done = fmt::format("the unfinished uninstall of {} was completed", run.subject());
      } else if (run.kind() == "reset") {
        if (auto problem = commands::complete_unfinished_reset(app)) problems.push_back(*problem);
        done = "the unfinished reset was completed";
      } else {
        // Skipping the rest of the loop body keeps the journal on disk.
        report.push_back(fmt::format("journal {} is of a kind this version does not know; it was left in place", name));
        continue;
      }
      if (problems.empty()) {
        // The journal goes only after its run has finished without problems. If the process ends
        // before this line, the same recovery runs again at the next start, so each handler must
        // cope with work that is already partly done.
        run.remove();
        report.push_back(fmt::format("{} (journal {})", done, name));
      } else {
        report.push_back(fmt::format("journal {} could not be finished and stays for the next start: {}", name,
                                     fmt::join(problems, " | ")));
      }
    }
  } catch (const std::exception& e) {
    // The handler encloses the whole loop: an exception ends the pass, the lines gathered so far
    // are still returned, and the journals not yet reached stay for another start.
    report.push_back(fmt::format("unfinished runs could not be looked at: {}", e.what()));
  }
  return report;
}

// With noexcept and no handler here, the three calls must not let an exception out, as that would
// end the process.
void remove_leftovers_of_earlier_runs(const AppHandle& app) noexcept {
  commands::remove_stale_state_temporaries(app);
  commands::remove_stale_install_workspaces();
  commands::prune_empty_backup_folders(app);
}

bool close_hides_window(const AppHandle& app) {
  try {
    return commands::load_state(app).settings.minimize_to_tray;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kestrova
