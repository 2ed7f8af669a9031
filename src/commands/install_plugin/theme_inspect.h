#pragma once

// Theme archives: whether an unpacked tree is a safe OBS theme package (at
// least one .qss, .obt or .ovt file at the top of its payload and otherwise
// only images and fonts). A safe package becomes a Theme plan whose files go
// to the OBS theme folder through build_planned_install_operations; anything
// else becomes a review-only plan listing what did not fit.
//
//   auto plan = inspect_theme_archive_install(extracted, entry);
//   if (plan.kind == PlannedArchiveKind::Theme)
//     operations = build_planned_install_operations(plan, entry, managed_theme_root(...));
//
// theme_has_descriptor (the descriptor test on installed relative paths)
// lives with the other theme tests in commands/plugin_paths.h.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/install_plugin/plan.h"
#include "commands/plugin_paths/plugin_paths.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

inline constexpr std::string_view kReasonThemeStylesheet = "Theme stylesheet file";
inline constexpr std::string_view kReasonThemePreset = "OBS theme preset file";
inline constexpr std::string_view kReasonThemeVariant = "OBS theme variant file";
inline constexpr std::string_view kReasonThemeAsset = "Theme asset/support file";
inline constexpr std::string_view kReasonThemeForbidden =
    "Executables, installers, scripts, and nested archives are not allowed in OBS theme packages.";
inline constexpr std::string_view kReasonThemeUnsupported =
    "Unsupported file type for a safe OBS theme install.";

inline constexpr std::string_view kThemeReviewNextAction =
    "Review the detected theme files below, then open the official source page if the package "
    "needs manual theme install steps.";
inline constexpr std::string_view kThemeNextAction =
    "Review the proposed theme destinations below or continue with the official source page if "
    "anything looks unexpected.";

// Entries a theme review list holds before planned files stop being added.
inline constexpr std::size_t kThemeReviewListSize = 12;

// A Theme plan (every file a theme file or an asset, a theme file directly
// in the payload root) or a ReviewOnly plan. Never fails; links are never
// followed and documentation is skipped.
PlannedArchiveInstall inspect_theme_archive_install(const std::filesystem::path& extraction_folder,
                                                    const models::PluginCatalogEntry& entry);

// A ReviewOnly plan with no items, detectedKind "ambiguous", the theme
// review next action, and the given summary and review items.
PlannedArchiveInstall theme_review_plan(std::string summary,
                                        std::vector<models::InstallReviewItem> items);

}  // namespace kestrova::commands
