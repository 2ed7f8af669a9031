/*
 * Sorts the files of an unpacked archive into planned and rejected ones and turns the result into
 * a plan. The file extension alone decides which list a file joins; documentation joins neither.
 * An install plan results only if nothing was rejected and a theme file lies directly in the
 * payload root. Otherwise theme_review_plan builds a plan that carries a list to show but no files
 * to install.
 */
#include "commands/install_plugin/theme_inspect.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "utils/errors.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kAssetExtensions = {"png", "jpg", "jpeg", "gif", "svg",
                                                   "bmp", "webp", "ico", "cur", "ttf",
                                                   "otf", "woff", "woff2"};
// Affects only the reason shown for a rejected file, not whether it is rejected: an extension in
// neither list is refused as well, with the "unsupported" text.
const std::vector<std::string> kForbiddenExtensions = {
    "so",  "sh",  "py",  "gz",  "xz",  "7z",  "exe", "dll", "msi", "pkg", "deb",
    "rpm", "bat", "cmd", "com", "ps1", "lua", "jar", "zip", "tar", "dylib", "appimage"};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Reads the file's own permissions; a file whose permissions cannot be read
// counts as not executable.
bool has_execute_bit(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return false;
  // One bit is enough: mode 0744 counts through its owner bit, 0644 does not.
  constexpr auto any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & any_exec) != fs::perms::none;
}

// The planned reason of a theme file or asset, or nothing for a file that is
// rejected.
std::optional<std::string_view> planned_reason(const std::string& extension) {
  if (extension == "qss") return kReasonThemeStylesheet;
  if (extension == "obt") return kReasonThemePreset;
  if (extension == "ovt") return kReasonThemeVariant;
  if (contains(kAssetExtensions, extension)) return kReasonThemeAsset;
  return std::nullopt;
}

bool is_theme_file(const std::string& extension) {
  return extension == "qss" || extension == "obt" || extension == "ovt";
}

std::size_t component_count(const fs::path& path) {
  std::size_t n = 0;
  // Counts from the payload root, so "dark.qss" gives 1 and "dark/dark.qss" gives 2. The empty
  // part that a trailing slash produces is not counted.
  for (const auto& part : path) {
    if (!part.empty()) ++n;
  }
  return n;
}

}  // namespace

PlannedArchiveInstall theme_review_plan(std::string summary,
                                        std::vector<models::InstallReviewItem> items) {
  PlannedArchiveInstall plan;
  plan.kind = PlannedArchiveKind::ReviewOnly;
  plan.review_plan.detected_kind = models::InstallReviewDetectedKind::Ambiguous;
  plan.review_plan.summary = std::move(summary);
  plan.review_plan.next_action = std::string(kThemeReviewNextAction);
  plan.review_plan.items = std::move(items);
  return plan;
}

PlannedArchiveInstall inspect_theme_archive_install(const fs::path& extraction_folder,
                                                    const models::PluginCatalogEntry& entry) {
  const fs::path payload_root = preferred_payload_root(extraction_folder);

  std::vector<PlannedArchiveItem> planned;
  std::vector<models::InstallReviewItem> rejected;
  bool root_theme_file = false;
  for (const auto& file : regular_files_below(payload_root)) {
    // Has to come before the extension tests; otherwise a readme would land in the rejected list
    // and block the install.
    if (is_documentation_file(file.relative)) continue;
    const std::string extension = lower_extension(file.relative);
    if (auto reason = planned_reason(extension)) {
      planned.push_back({file.path, file.relative, std::string(*reason),
                         PlannedItemTarget::ThemeFolder});
      if (is_theme_file(extension) && component_count(file.relative) == 1) root_theme_file = true;
      continue;
    }
    const bool forbidden = contains(kForbiddenExtensions, extension) || has_execute_bit(file.path);
    // A temporary item with no reason, built so that rejected files get their review entry from
    // the same function as planned ones. The reason is filled in right after.
    PlannedArchiveItem shown{file.path, file.relative, "", PlannedItemTarget::ThemeFolder};
    models::InstallReviewItem item = planned_review_item(shown);
    item.reason = std::string(forbidden ? kReasonThemeForbidden : kReasonThemeUnsupported);
    rejected.push_back(std::move(item));
  }

  if (planned.empty()) {
    return theme_review_plan("Could not verify theme layout for " + entry.name +
                                 ". No recognized OBS theme files were found in the archive.",
                             std::move(rejected));
  }

  if (!root_theme_file || !rejected.empty()) {
    // Rejected files come first and are all listed; planned ones only fill up to the limit. With 3
    // rejected and 20 planned files, 9 planned are added; with 15 rejected, none.
    std::vector<models::InstallReviewItem> review = rejected;
    for (std::size_t i = 0; i < planned.size() && review.size() < kThemeReviewListSize; ++i) {
      review.push_back(planned_review_item(planned[i]));
    }
    // When both conditions fail, the missing root theme file is the one reported; the rejected
    // files still appear in the list.
    if (!root_theme_file) {
      return theme_review_plan(
          "This archive looks like an OBS theme package, but no theme file (.qss, .obt, or .ovt) "
          "was found at the package root.",
          std::move(review));
    }
    return theme_review_plan(
        "This archive looks like an OBS theme package, but some files do not match the safe theme "
        "layout for " +
            entry.name + ".",
        std::move(review));
  }

  PlannedArchiveInstall plan;
  plan.kind = PlannedArchiveKind::Theme;
  // The refused plans carry this same detected kind, so callers have to tell the outcomes apart by
  // plan.kind.
  plan.review_plan.detected_kind = models::InstallReviewDetectedKind::Ambiguous;
  plan.review_plan.summary = "This archive looks like an OBS theme package. " +
                             std::to_string(planned.size()) +
                             " files will be installed into the OBS theme folder for " + entry.name +
                             ".";
  plan.review_plan.next_action = std::string(kThemeNextAction);
  // The review items and the count in the summary are both taken from planned, so they must be
  // done before it is moved into the plan.
  for (const auto& item : planned) plan.review_plan.items.push_back(planned_review_item(item));
  plan.items = std::move(planned);
  return plan;
}

}  // namespace kestrova::commands
