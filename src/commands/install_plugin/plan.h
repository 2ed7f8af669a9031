#pragma once

// The archive planner: after an add-on archive has been unpacked, decides
// what the unpacked tree holds and where each part belongs, before anything
// is copied.
//
//   if (auto layout = recognized_archive_layout(extracted)) {
//     // .plugin bundles (to the OBS plugin folder) or a folder with a .app
//     // (to managed-tools/<moduleName>)
//     auto operations = build_install_operations(*layout, entry, target);
//   } else {
//     auto plan = inspect_archive_install(extracted, entry);
//     if (plan.kind == PlannedArchiveKind::ReviewOnly) return review_response(..., plan.review_plan);
//     auto operations = build_planned_install_operations(plan, entry, target);
//   }
//
// The path rules below map a file's path inside the archive (relative to the
// payload root) to its place below an OBS plugin's bin and data folders.
// Every walk here lists folders in the file system's order, skips what it
// cannot read and never follows a symbolic link: a link is never a file to
// install nor a folder to enter, so nothing outside the unpacked tree is
// ever looked at.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/install_plugin/copy.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

// --- path rules -----------------------------------------------------------------------

// Only the ASCII letters and digits of `text`, in order, lower-cased
// ("Move-Transition 2.0" -> "movetransition20"). May be empty.
std::string normalized_hint(std::string_view text);

// normalized_hint of the entry's moduleName, name and, from its
// installStrategy, every moduleNameAliases and binaryNameHints item; empty
// results and repeats dropped, first occurrence kept.
std::vector<std::string> plugin_name_hints(const models::PluginCatalogEntry& entry);

// True when normalized_hint of the whole path text contains one of the hints
// (MyPlugin/bin/my-plugin.so is searched as "mypluginbinmypluginso"). An
// empty hint always matches; no hint never does.
bool normalized_path_contains_hint(const std::filesystem::path& path,
                                   const std::vector<std::string>& hints);

// True for documentation, examples and system clutter: a component (any
// letter case) "doc", "docs", "example", "examples", "documentation" or
// "__macosx", or one that starts with "."; or a file named readme, readme.md,
// readme.txt, license, license.md, license.txt, copying, copying.txt,
// authors, changelog or changelog.md in any letter case.
bool is_documentation_file(const std::filesystem::path& relative);

// The folder's only subfolder when, "__MACOSX" and dot entries aside, it
// holds exactly one folder and nothing else; otherwise the folder itself.
// Only one level is unwrapped. Links are not followed: a link is counted as
// a file, so a lone link never becomes the payload root.
std::filesystem::path preferred_payload_root(const std::filesystem::path& folder);

// The components after the last one that equals one of `markers` (lower
// case; components are compared ASCII-lower-cased), or nothing when no
// component matches or nothing follows the match.
std::optional<std::filesystem::path> relative_after_last_marker(
    const std::filesystem::path& relative, const std::vector<std::string>& markers);

// The path without a leading "obs-plugins" folder (only when more than one
// component remains) and then without one leading folder whose
// normalized_hint is one of the hints. When nothing remains, the path's last
// component.
std::filesystem::path strip_module_prefix(const std::filesystem::path& relative,
                                          const std::vector<std::string>& hints);

// Where a plugin binary goes below the plugin's bin folder: the part after
// the last "obs-plugins" or "bin" component, else strip_module_prefix; a
// leading "obs-plugins" component is then dropped.
std::filesystem::path binary_destination(const std::filesystem::path& relative,
                                         const std::vector<std::string>& hints);

// Where a resource goes below the plugin's data folder: the part after the
// last "data" component, else strip_module_prefix; then strip_module_prefix
// once more; the file name when nothing remains.
std::filesystem::path resource_destination(const std::filesystem::path& relative,
                                           const std::vector<std::string>& hints);

// --- walking ------------------------------------------------------------------------

enum class WalkStep { Continue, SkipChildren, Stop };

struct WalkEntry {
  std::filesystem::path path;      // root joined with relative
  std::filesystem::path relative;  // empty for the root itself
  std::filesystem::file_type type = std::filesystem::file_type::none;
  int depth = 0;                   // 0 for the root, 1 for its entries, ...
};

// Visits `root` (depth 0, a link as root is followed) and then everything
// below it, depth first, each folder's entries in the file system's order,
// each folder right before its contents. Below the root the type is the
// entry's own (a link is reported as a link and never entered). Entries and
// folders that cannot be read are skipped. With `max_depth`, nothing deeper
// than that is visited.
void walk_tree(const std::filesystem::path& root, std::optional<int> max_depth,
               const std::function<WalkStep(const WalkEntry&)>& visit);

// The regular files below `root` (links and everything else passed over), in
// walk order, each with its path relative to `root`.
std::vector<WalkEntry> regular_files_below(const std::filesystem::path& root);

// --- recognised layouts ------------------------------------------------------------

// How deep the bundle and application walks look, the extraction folder (or
// payload root) itself being depth 0.
inline constexpr int kLayoutWalkDepth = 4;

// Every folder below the extraction folder whose extension is exactly
// "plugin": each is copied whole into the OBS plugin folder.
struct MacPluginBundles {
  std::vector<std::filesystem::path> bundles;
  bool operator==(const MacPluginBundles&) const = default;
};

// The payload root of an archive whose payload holds a folder with the
// extension "app".
struct StandaloneApp {
  std::filesystem::path payload_root;
  bool operator==(const StandaloneApp&) const = default;
};

using ArchiveLayout = std::variant<MacPluginBundles, StandaloneApp>;

// Folders named *.plugin (case-sensitive) up to kLayoutWalkDepth below the
// extraction folder, in walk order. "__MACOSX" and dot folders are neither
// matched nor entered, and a matched bundle is not searched for further
// bundles.
std::vector<std::filesystem::path> find_plugin_bundles(const std::filesystem::path& extraction_folder);

// The first folder named *.app (case-sensitive) in a walk of the payload
// root to kLayoutWalkDepth, the root itself included; "__MACOSX" and dot
// folders are skipped.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& payload_root);

// MacPluginBundles when the extraction folder holds plugin bundles;
// otherwise StandaloneApp of the payload root when the payload holds an
// application bundle; otherwise nothing (the tree goes to
// inspect_archive_install).
std::optional<ArchiveLayout> recognized_archive_layout(const std::filesystem::path& extraction_folder);

// --- plans ---------------------------------------------------------------------------

enum class PlannedItemTarget { PluginBin, PluginData, ThemeFolder, ManagedTool };

enum class PlannedArchiveKind { ObsPlugin, Theme, StandaloneTool, ReviewOnly };

// One file of an installable plan.
struct PlannedArchiveItem {
  std::filesystem::path source;       // absolute, inside the unpacked archive
  std::filesystem::path destination;  // relative to the area named by target
  std::string reason;
  PlannedItemTarget target = PlannedItemTarget::PluginBin;

  bool operator==(const PlannedArchiveItem&) const = default;
};

struct PlannedArchiveInstall {
  std::vector<PlannedArchiveItem> items;  // empty for ReviewOnly
  models::InstallReviewPlan review_plan;
  PlannedArchiveKind kind = PlannedArchiveKind::ReviewOnly;
};

// One classified file: its absolute path, its path relative to the payload
// root and why it was picked.
struct PlanCandidate {
  std::filesystem::path path;
  std::filesystem::path relative;
  std::string reason;
};

inline constexpr std::string_view kReasonPluginBinary = "Likely OBS plugin binary";
inline constexpr std::string_view kReasonStandaloneExecutable =
    "Likely standalone companion executable";
inline constexpr std::string_view kReasonPluginResource = "Likely OBS plugin resource/support file";
inline constexpr std::string_view kReasonToolPayload =
    "Detected as part of a standalone companion app/tool payload";

inline constexpr std::string_view kObsPluginNextAction =
    "Review the proposed destinations below or continue with the official source page if anything "
    "looks unexpected.";
inline constexpr std::string_view kStandaloneNextAction =
    "Review the managed tool files below or open the official source page if you want to verify "
    "the upstream instructions first.";
inline constexpr std::string_view kReviewNextAction =
    "Review the detected files below, then open the official source page or add plugin-specific "
    "install strategy hints if this package should install automatically.";

// Most review items a review-only plan lists per group of candidates.
inline constexpr std::size_t kReviewItemsPerGroup = 8;

// Classifies every file below the payload root and picks a plan: ObsPlugin,
// StandaloneTool or ReviewOnly. Never fails.
PlannedArchiveInstall inspect_archive_install(const std::filesystem::path& extraction_folder,
                                              const models::PluginCatalogEntry& entry);

std::optional<PlannedArchiveInstall> heuristic_obs_plugin_plan(
    const models::PluginCatalogEntry& entry, const std::vector<PlanCandidate>& binaries,
    const std::vector<PlanCandidate>& resources);

std::optional<PlannedArchiveInstall> heuristic_standalone_plan(
    const models::PluginCatalogEntry& entry, const std::filesystem::path& payload_root,
    const std::vector<PlanCandidate>& tools, const std::vector<PlanCandidate>& resources);

PlannedArchiveInstall heuristic_review_plan(const models::PluginCatalogEntry& entry,
                                            const std::vector<PlanCandidate>& binaries,
                                            const std::vector<PlanCandidate>& resources,
                                            const std::vector<PlanCandidate>& tools);

// "OBS plugin bin/{}", "OBS plugin data/{}", "OBS theme folder/{}" or
// "Managed tool/{}" with the item's destination.
std::string planned_destination_label(const PlannedArchiveItem& item);

// The review item shown for a planned item.
models::InstallReviewItem planned_review_item(const PlannedArchiveItem& item);

// Copy operations of an installable plan, below `target_folder`: PluginBin
// and PluginData items go to <target>/<moduleName>/bin|data/<destination>,
// ThemeFolder and ManagedTool items to <target>/<destination>. Throws
// AppError::Message for a ReviewOnly plan and for a plan without items.
std::vector<InstallCopyOperation> build_planned_install_operations(
    const PlannedArchiveInstall& plan, const models::PluginCatalogEntry& entry,
    const std::filesystem::path& target_folder);

// Copy operations of a recognised layout: each plugin bundle to
// <target>/<bundle name>; an application payload root named *.app to
// <target>/<its name>, any other payload root onto <target> itself. Throws
// AppError::Message when a path has no name or there is nothing to copy.
std::vector<InstallCopyOperation> build_install_operations(const ArchiveLayout& layout,
                                                           const models::PluginCatalogEntry& entry,
                                                           const std::filesystem::path& target_folder);

}  // namespace kestrova::commands
