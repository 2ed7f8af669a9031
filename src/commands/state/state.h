#pragma once

// What the page shows of the local library: `bootstrap` (settings, OBS
// detection, the whole catalog, tracked installs brought up to date with the
// files on disk plus add-ons found installed by other means, and the
// history) and `adopt_installation`, which takes such an add-on into the
// tracked state.
//
//   std::string reply = json::to_compact(bootstrap(app));
//   auto record = adopt_installation(app, "move-transition");

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "models/plugin.h"
#include "models/state.h"
#include "models/catalog.h"

namespace kestrova::commands {

inline constexpr std::string_view kNoAdoptableInstallation =
    "No adoptable external installation was detected for that plugin.";
inline constexpr std::string_view kAdoptedMessage =
    "The existing OBS installation was adopted into managed state.";

// The page's start-up record. Loads the state (falling back to the default
// state, unsaved, when it cannot be loaded), detects OBS Studio, refreshes
// every tracked record against the disk and saves the state when a record
// changed, then reads the catalog again for the reply and adds the scan's
// candidates to the listed installs (never to the state). Throws AppError
// only when that second catalog read fails.
models::BootstrapPayload bootstrap(const AppHandle& app);
models::BootstrapPayload bootstrap(const AppHandle& app, const catalog::CatalogLoader& load_catalog);

// The absolute paths at which a tracked file of the record may exist: its
// install location joined with the file, and for a script record also the
// location's parent joined with it. Nothing for a file given as an absolute
// path or with a ".." component, and for a record whose location is not an
// absolute path.
std::vector<std::filesystem::path> tracked_path_candidates(
    const models::InstalledPluginRecord& record, std::string_view file);

// Brings one record up to date with the disk; `legacy_theme` marks an .qss
// theme installed for an OBS Studio that wants .obt/.ovt themes. Changed
// values take `now` (RFC 3339). Returns whether the record changed.
bool refresh_install_status(models::InstalledPluginRecord& record, bool legacy_theme,
                            const std::string& now);

// Whether the record is such a legacy theme record, judged with the first
// catalog entry of its id.
bool is_legacy_theme_record(const models::InstalledPluginRecord& record, bool modern_obs,
                            const std::vector<models::PluginCatalogEntry>& catalog);

// Folds one scan candidate into the listed installs: appended when no
// record of its id is listed; otherwise a "missing-files" record (and a
// guided external-installer record) takes the candidate's findings.
void merge_scan_candidate(std::vector<models::InstalledPluginRecord>& listed,
                          const models::InstalledPluginRecord& candidate);

// Takes the first scan candidate of the plugin into the tracked state as a
// managed record with an "adopt" history row, and returns it. A plugin that
// is already tracked is returned unchanged and nothing is written. Throws
// AppError (kNoAdoptableInstallation when the scan finds nothing for it).
models::InstalledPluginRecord adopt_installation(const AppHandle& app,
                                                 const std::string& plugin_id);
models::InstalledPluginRecord adopt_installation(const AppHandle& app, const std::string& plugin_id,
                                                 const catalog::CatalogLoader& load_catalog);

// The family's commands: "bootstrap" and "adopt_installation".
std::vector<CommandSpec> state_commands();

}  // namespace kestrova::commands
