/*
 * Turns an unpacked add-on archive into a list of copy operations, or into a list for the user to
 * look over when the contents are unclear. Known bundle layouts are tried first; otherwise the
 * files below the payload root are sorted by name, folder and extension into binaries, tools and
 * resources, and these groups decide the kind of plan. The path rules then shorten each file's
 * archive path to its place in the bin, data or tool area. The finders and the classifier look at
 * the disk through one walker, and nothing is copied here: the result is only source and
 * destination pairs.
 */
#include "commands/install_plugin/plan.h"

#include <algorithm>
#include <system_error>

#include "commands/plugin_paths/plugin_paths.h"
#include "utils/ascii.h"
#include "utils/errors.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

// Text for matching and for display. File operations keep using the fs::path itself, because a
// lossy conversion may no longer name the same file.
std::string text_of(const fs::path& path) { return to_lossy_utf8(path.native()); }
std::string generic_text_of(const fs::path& path) { return to_lossy_utf8(path.generic_string()); }

// The path's named components; the empty part a trailing separator leaves
// is dropped.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// A `from` at or past the end gives an empty path, which callers take to mean that nothing
// remains.
fs::path join(const std::vector<fs::path>& parts, std::size_t from) {
  fs::path joined;
  for (std::size_t i = from; i < parts.size(); ++i) joined /= parts[i];
  return joined;
}

// Goes through components(), so "a/b/" gives "b", where filename() would give an empty name.
fs::path last_component(const fs::path& path) {
  const auto parts = components(path);
  return parts.empty() ? fs::path() : parts.back();
}

// The comparison is exact. The name tables below are in lower case, so callers must lower-case a
// value before looking it up.
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty hints must stay out: an empty string is found in any text, so a single one would make
// every path match in normalized_path_contains_hint. Spellings that differ only in case or
// punctuation, such as "My-Plugin" and "myplugin", are stored once.
void push_unique_hint(std::vector<std::string>& hints, std::string_view text) {
  std::string hint = normalized_hint(text);
  if (!hint.empty() && !contains(hints, hint)) hints.push_back(std::move(hint));
}

// "__MACOSX" resource-fork shadows and hidden folders are never part of a
// package's payload.
bool is_shadow_name(const fs::path& name) {
  const std::string& text = name.native();
  return ascii::iequals(text, "__MACOSX") || (!text.empty() && text.front() == '.');
}

// Markers say where a path is cut, while the folder lists below only help to classify a file.
// Entries must be lower case, since path components are lower-cased before the comparison.
const std::vector<std::string> kBinaryMarkers = {"obs-plugins", "bin"};
const std::vector<std::string> kResourceMarkers = {"data"};
const std::vector<std::string> kToolMarkers = {"macos"};

const std::vector<std::string> kBinaryExtensions = {"so", "dylib"};
// Wider than kBinaryMarkers on purpose of the cut: "64bit" marks a file as a binary but is not a
// cutting point, so bin/64bit/foo.so keeps its "64bit" folder and becomes 64bit/foo.so.
const std::vector<std::string> kBinaryFolders = {"bin", "64bit", "32bit", "obs-plugins"};
// "obs-plugins" is in the binary list too. Binaries are tested first, so here it catches the other
// files in that folder, such as obs-plugins/foo.dat.
const std::vector<std::string> kResourceFolders = {
    "data",    "fonts",  "locale", "locales", "effect", "effects", "shader",     "shaders",
    "preset",  "presets", "themes", "styles",  "images", "assets",  "obs-plugins"};
// One of these extensions is not enough by itself; the path must also contain a name or resource
// hint.
const std::vector<std::string> kResourceExtensions = {
    "py", "ini", "cfg", "txt", "png", "jpg", "jpeg", "gif", "svg",
    "lua", "ttf", "otf", "xml", "json", "plist", "effect", "shader"};

const std::vector<std::string> kDocumentationFolders = {"doc",      "docs",          "example",
                                                        "examples", "documentation", "__macosx"};
// Whole file names, so "readme.txt" is dropped but "readme.pdf" is not.
const std::vector<std::string> kDocumentationNames = {
    "readme",  "readme.md",   "readme.txt", "license", "license.md",  "license.txt",
    "copying", "copying.txt", "authors",    "changelog", "changelog.md"};

// The last element is the lower-cased file name, which inspect_archive_install reads separately.
std::vector<std::string> lower_components(const fs::path& path) {
  std::vector<std::string> lowered;
  for (const auto& part : components(path)) lowered.push_back(ascii::lower(text_of(part)));
  return lowered;
}

// Compares whole components and includes the file name, so "mydata" does not match "data" but a
// file that is itself called "data" does.
bool any_component_in(const std::vector<std::string>& lowered, const std::vector<std::string>& names) {
  return std::any_of(lowered.begin(), lowered.end(),
                     [&](const std::string& part) { return contains(names, part); });
}

models::InstallReviewPlan review_plan_of(models::InstallReviewDetectedKind kind, std::string summary,
                                         std::string_view next_action,
                                         std::vector<models::InstallReviewItem> items) {
  models::InstallReviewPlan plan;
  plan.detected_kind = kind;
  plan.summary = std::move(summary);
  plan.next_action = std::string(next_action);
  plan.items = std::move(items);
  return plan;
}

std::vector<models::InstallReviewItem> review_items_of(const std::vector<PlannedArchiveItem>& items) {
  std::vector<models::InstallReviewItem> review;
  review.reserve(items.size());
  for (const auto& item : items) review.push_back(planned_review_item(item));
  return review;
}

// Serves files that have only been classified. The caller supplies the label and the destination,
// because a candidate carries no target area yet.
models::InstallReviewItem candidate_review_item(const PlanCandidate& candidate,
                                                std::string_view label_prefix,
                                                const fs::path& destination) {
  models::InstallReviewItem item;
  item.source_path = text_of(candidate.path);
  item.proposed_destination = std::string(label_prefix) + generic_text_of(destination);
  item.reason = candidate.reason;
  return item;
}

// The deepest folder (relative to the payload root) that holds every
// candidate's file.
fs::path common_parent(const std::vector<const PlanCandidate*>& candidates) {
  // The list must not be empty, since the first candidate supplies the starting prefix. Each
  // candidate can only shorten it: parents tool/bin and tool/data leave "tool", and parents with
  // nothing in common leave an empty path, which stands for the payload root.
  std::vector<fs::path> common = components(candidates.front()->relative.parent_path());
  for (const auto* candidate : candidates) {
    const auto parts = components(candidate->relative.parent_path());
    std::size_t n = 0;
    while (n < common.size() && n < parts.size() && common[n] == parts[n]) ++n;
    common.resize(n);
  }
  return join(common, 0);
}

// A path without the empty name a trailing separator leaves.
fs::path without_trailing_separator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace

// --- path rules -----------------------------------------------------------------------

std::string normalized_hint(std::string_view text) {
  std::string hint;
  hint.reserve(text.size());
  for (char c : text) {
    // Plain ASCII ranges, so the bytes of other characters are dropped along with spaces and
    // punctuation. A name without any ASCII letter or digit ends up empty.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      hint.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      hint.push_back(ascii::lower(c));
    }
  }
  return hint;
}

std::vector<std::string> plugin_name_hints(const models::PluginCatalogEntry& entry) {
  std::vector<std::string> hints;
  push_unique_hint(hints, entry.module_name);
  push_unique_hint(hints, entry.name);
  if (entry.install_strategy) {
    for (const auto& alias : entry.install_strategy->module_name_aliases) push_unique_hint(hints, alias);
    for (const auto& hint : entry.install_strategy->binary_name_hints) push_unique_hint(hints, hint);
  }
  return hints;
}

// Separators vanish as well, so a hint can match across folder borders: my/plugin.so becomes
// "mypluginso", which contains "myplugin".
bool normalized_path_contains_hint(const fs::path& path, const std::vector<std::string>& hints) {
  const std::string normalized = normalized_hint(text_of(path));
  return std::any_of(hints.begin(), hints.end(), [&](const std::string& hint) {
    return normalized.find(hint) != std::string::npos;
  });
}

bool is_documentation_file(const fs::path& relative) {
  const auto parts = components(relative);
  // The file name is checked together with its folders, so docs/guide/a.lua and a hidden .cache.so
  // are both left out.
  for (const auto& part : parts) {
    const std::string lowered = ascii::lower(text_of(part));
    if (contains(kDocumentationFolders, lowered) || (!lowered.empty() && lowered.front() == '.')) {
      return true;
    }
  }
  // Must come before parts.back(), which needs at least one component.
  if (parts.empty()) return false;
  const std::string& raw = parts.back().native();
  if (to_lossy_utf8(raw) != raw) return false;  // a name that is not UTF-8 names nothing listed
  return contains(kDocumentationNames, ascii::lower(raw));
}

fs::path preferred_payload_root(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be listed is still returned as the root, so callers get a usable path and
  // the later walk simply finds nothing.
  if (ec) return folder;
  std::size_t files = 0;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Without this, an archive holding MyPlugin next to __MACOSX would count two folders and would
    // not be unwrapped.
    if (is_shadow_name(it->path().filename())) continue;
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (fs::is_regular_file(status) || fs::is_symlink(status)) {
      // A link is never entered, so it keeps the folder as the payload root.
      ++files;
    }
  }
  // Two folders side by side, such as bin and data, must keep their parent as the root, because
  // their names are what the classification and the path rules go by.
  if (files == 0 && folders.size() == 1) return folders.front();
  return folder;
}

std::optional<fs::path> relative_after_last_marker(const fs::path& relative,
                                                   const std::vector<std::string>& markers) {
  const auto parts = components(relative);
  // Counts down from the last component; testing before decrementing keeps the unsigned index from
  // wrapping at zero. For obs-plugins/foo/bin/64bit/foo.so with the binary markers the match is
  // "bin", giving 64bit/foo.so.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (!contains(markers, ascii::lower(text_of(parts[i])))) continue;
    // A match on the final component ends the search even if an earlier marker exists, so
    // data/x/data gives nothing and the caller falls back to strip_module_prefix.
    if (i + 1 == parts.size()) return std::nullopt;
    return join(parts, i + 1);
  }
  return std::nullopt;
}

fs::path strip_module_prefix(const fs::path& relative, const std::vector<std::string>& hints) {
  const auto parts = components(relative);
  std::size_t start = 0;
  // Compared in normalized form, so "OBS Plugins" counts too. The size test keeps a path that
  // consists of this name alone.
  if (parts.size() > 1 && normalized_hint(text_of(parts[0])) == "obsplugins") start = 1;
  // The component must equal a hint, not merely contain it. With the hint "myplugin",
  // obs-plugins/my-plugin/en.ini becomes en.ini, while a folder my-plugin-extras stays.
  if (start < parts.size() && contains(hints, normalized_hint(text_of(parts[start])))) ++start;
  fs::path rest = join(parts, start);
  // Stripping can use up the whole path, as with obs-plugins/myplugin. The last name is kept then,
  // because an empty destination would mean the folder itself instead of a file in it.
  if (rest.empty()) return parts.empty() ? fs::path() : parts.back();
  return rest;
}

fs::path binary_destination(const fs::path& relative, const std::vector<std::string>& hints) {
  // With the hint "myplugin", my-plugin/bin/64bit/my-plugin.so is cut after "bin" to
  // 64bit/my-plugin.so, while my-plugin/my-plugin.so has no marker and loses only its module
  // folder.
  fs::path path = relative_after_last_marker(relative, kBinaryMarkers)
                      .value_or(strip_module_prefix(relative, hints));
  const auto parts = components(path);
  if (!parts.empty() && ascii::lower(text_of(parts.front())) == "obs-plugins") return join(parts, 1);
  return path;
}

fs::path resource_destination(const fs::path& relative, const std::vector<std::string>& hints) {
  fs::path path = relative_after_last_marker(relative, kResourceMarkers)
                      .value_or(strip_module_prefix(relative, hints));
  // The cut after "data" can leave the module folder in front: data/my-plugin/locale/en-US.ini
  // first becomes my-plugin/locale/en-US.ini and only here locale/en-US.ini. Without this step the
  // module name would appear twice below the target.
  path = strip_module_prefix(path, hints);
  if (path.empty()) return last_component(relative);
  return path;
}

// --- walking ------------------------------------------------------------------------

void walk_tree(const fs::path& root, std::optional<int> max_depth,
               const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::error_code ec;
  // status() follows a link given as root, unlike symlink_status() used for the entries below. If
  // the root's status cannot be read, `visit` is not called at all.
  WalkEntry top{root, fs::path(), fs::status(root, ec).type(), 0};
  if (ec) return;
  const WalkStep first = visit(top);
  // At the root, SkipChildren and Stop have the same effect. A root that is not a folder is
  // visited once and the walk ends.
  if (first != WalkStep::Continue || top.type != fs::file_type::directory) return;
  if (max_depth && *max_depth <= 0) return;

  // One open folder. An explicit stack takes the place of recursion, and the top level is the
  // folder being listed now.
  struct Level {
    fs::directory_iterator it;
    fs::path relative;
  };
  std::vector<Level> stack;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  stack.push_back({std::move(it), fs::path()});

  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // The entry and its parent path are copied and the iterator is advanced before anything is
    // pushed. push_back may move the stack's storage and leave `level` dangling, and the parent
    // has to resume at its next entry.
    const fs::directory_entry current = *level.it;
    const fs::path parent_relative = level.relative;
    level.it.increment(ec);
    if (ec) level.it = fs::directory_iterator();  // the rest of this folder cannot be listed

    std::error_code entry_ec;
    // A link to a folder has the type symlink here and so fails the directory test below. This
    // keeps the walk inside the tree and free of link cycles.
    const fs::file_status status = current.symlink_status(entry_ec);
    if (entry_ec) continue;
    // The stack size equals the entry's depth: while the root's own entries are listed the stack
    // holds one level, so they get depth 1.
    WalkEntry entry{current.path(), parent_relative / current.path().filename(), status.type(),
                    static_cast<int>(stack.size())};
    const WalkStep step = visit(entry);
    if (step == WalkStep::Stop) return;
    if (step == WalkStep::SkipChildren || entry.type != fs::file_type::directory) continue;
    // A folder at the limit has been visited already; only its contents are left out. With a limit
    // of 4, a folder at depth 4 is seen and its entries at depth 5 are not.
    if (max_depth && entry.depth >= *max_depth) continue;
    fs::directory_iterator below(entry.path, fs::directory_options::skip_permission_denied, entry_ec);
    if (entry_ec) continue;
    // The new folder becomes the top, so its contents are visited before its remaining siblings.
    // entry.relative may be moved because nothing reads it afterwards.
    stack.push_back({std::move(below), std::move(entry.relative)});
  }
}

// Has no depth limit and does not filter hidden or __MACOSX files. Callers drop those with
// is_documentation_file. A root that is itself a file gives an empty list.
std::vector<WalkEntry> regular_files_below(const fs::path& root) {
  std::vector<WalkEntry> files;
  walk_tree(root, std::nullopt, [&](const WalkEntry& entry) {
    if (entry.depth > 0 && entry.type == fs::file_type::regular) files.push_back(entry);
    return WalkStep::Continue;
  });
  return files;
}

// --- recognised layouts ------------------------------------------------------------

std::vector<fs::path> find_plugin_bundles(const fs::path& extraction_folder) {
  std::vector<fs::path> bundles;
  walk_tree(extraction_folder, kLayoutWalkDepth, [&](const WalkEntry& entry) {
    if (entry.depth == 0) return WalkStep::Continue;
    // A plain file or a link named *.plugin is not a bundle.
    if (entry.type != fs::file_type::directory) return WalkStep::Continue;
    const fs::path name = entry.path.filename();
    // Must precede the extension test, otherwise a shadow copy such as __MACOSX/Foo.plugin would
    // be listed as a second bundle.
    if (is_shadow_name(name)) return WalkStep::SkipChildren;
    if (name.extension() == ".plugin") {
      // The bundle is copied whole; what lies inside it is its own business.
      bundles.push_back(entry.path);
      return WalkStep::SkipChildren;
    }
    return WalkStep::Continue;
  });
  return bundles;
}

std::optional<fs::path> find_app_bundle(const fs::path& payload_root) {
  std::optional<fs::path> found;
  walk_tree(payload_root, kLayoutWalkDepth, [&](const WalkEntry& entry) {
    if (entry.type != fs::file_type::directory) return WalkStep::Continue;
    // The root may end in a separator, which would make filename() empty and hide its ".app"
    // extension.
    const fs::path name = without_trailing_separator(entry.path).filename();
    // The root is exempt because the caller chose it; its own name must not end the walk before it
    // starts.
    if (entry.depth > 0 && is_shadow_name(name)) return WalkStep::SkipChildren;
    if (name.extension() == ".app") {
      found = entry.path;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  return found;
}

std::optional<ArchiveLayout> recognized_archive_layout(const fs::path& extraction_folder) {
  // Searches from the extraction folder, not the payload root. An archive holding only Foo.plugin
  // would be unwrapped to that very folder, and find_plugin_bundles does not match its root.
  // Bundles also win over an application in the same archive.
  auto bundles = find_plugin_bundles(extraction_folder);
  if (!bundles.empty()) return ArchiveLayout{MacPluginBundles{std::move(bundles)}};
  fs::path payload_root = preferred_payload_root(extraction_folder);
  // The layout carries the payload root and not the application found, so files lying next to the
  // .app are copied with it. When the archive holds only Foo.app, the payload root is that bundle,
  // which is why find_app_bundle also tests depth 0.
  if (find_app_bundle(payload_root)) return ArchiveLayout{StandaloneApp{std::move(payload_root)}};
  return std::nullopt;
}

// --- plans ---------------------------------------------------------------------------

PlannedArchiveInstall inspect_archive_install(const fs::path& extraction_folder,
                                              const models::PluginCatalogEntry& entry) {
  const fs::path payload_root = preferred_payload_root(extraction_folder);
  const std::vector<std::string> name_hints = plugin_name_hints(entry);
  // The extra hints only widen which files count as resources. Destinations are worked out with
  // plugin_name_hints, so a folder matched only by a resource hint stays in the destination path.
  std::vector<std::string> resource_hints = name_hints;
  if (entry.install_strategy) {
    for (const auto& hint : entry.install_strategy->resource_dir_hints) {
      push_unique_hint(resource_hints, hint);
    }
  }

  std::vector<PlanCandidate> binaries;
  std::vector<PlanCandidate> tools;
  std::vector<PlanCandidate> resources;
  // Each file joins the first group that fits, in the order binary, tool, resource. A file that
  // fits none is in no group, so it can reach a plan only through the payload walk in
  // heuristic_standalone_plan.
  for (const auto& file : regular_files_below(payload_root)) {
    if (is_documentation_file(file.relative)) continue;
    const std::string extension = lower_extension(file.relative);
    const std::vector<std::string> lowered = lower_components(file.relative);
    const std::string lowered_name = lowered.empty() ? std::string() : lowered.back();

    // A library extension needs support from a known folder or a name hint: with the hint
    // "myplugin", libs/foo.so is not taken as a plugin binary but libs/myplugin.so is.
    if (contains(kBinaryExtensions, extension) &&
        (any_component_in(lowered, kBinaryFolders) ||
         normalized_path_contains_hint(file.relative, name_hints))) {
      binaries.push_back({file.path, file.relative, std::string(kReasonPluginBinary)});
    } else if (lowered_name.find("unins") == std::string::npos &&
               relative_after_last_marker(file.relative, kToolMarkers)) {
      // The test goes by location, not by permission bits: a file below a "MacOS" folder counts,
      // unless its name contains "unins", as "uninstall" does.
      tools.push_back({file.path, file.relative, std::string(kReasonStandaloneExecutable)});
    } else if (any_component_in(lowered, kResourceFolders) ||
               (contains(kResourceExtensions, extension) &&
                normalized_path_contains_hint(file.relative, resource_hints))) {
      resources.push_back({file.path, file.relative, std::string(kReasonPluginResource)});
    }
  }

  // A kind declared in the catalog entry is tried first. If it yields no plan, control breaks out
  // of the switch and the groups decide as if no kind had been declared.
  if (entry.install_strategy && entry.install_strategy->kind) {
    switch (*entry.install_strategy->kind) {
      case models::PluginInstallStrategyKind::ObsPlugin:
        // With this declared kind, resources alone are enough for a plan, whereas the undeclared
        // case below also needs a binary.
        if (auto plan = heuristic_obs_plugin_plan(entry, binaries, resources)) return *plan;
        break;
      case models::PluginInstallStrategyKind::StandaloneTool:
        if (auto plan = heuristic_standalone_plan(entry, payload_root, tools, resources)) return *plan;
        break;
      case models::PluginInstallStrategyKind::Hybrid:
        // Hybrid entries go to review whatever was found, since no single installable plan here
        // covers both plugin files and tools.
        return heuristic_review_plan(entry, binaries, resources, tools);
    }
  }
  // Without a deciding strategy, only a one-sided find is planned automatically. Binaries together
  // with tools, or resources alone, end in the review plan.
  if (!binaries.empty() && tools.empty()) {
    if (auto plan = heuristic_obs_plugin_plan(entry, binaries, resources)) return *plan;
  } else if (!tools.empty() && binaries.empty()) {
    if (auto plan = heuristic_standalone_plan(entry, payload_root, tools, resources)) return *plan;
  }
  return heuristic_review_plan(entry, binaries, resources, tools);
}

std::optional<PlannedArchiveInstall> heuristic_obs_plugin_plan(
    const models::PluginCatalogEntry& entry, const std::vector<PlanCandidate>& binaries,
    const std::vector<PlanCandidate>& resources) {
  if (binaries.empty() && resources.empty()) return std::nullopt;
  const std::vector<std::string> hints = plugin_name_hints(entry);
  // Destinations already taken. The "bin:" and "data:" prefixes keep the areas apart, so the same
  // relative path may occur once in each.
  std::vector<std::string> keys;
  std::vector<PlannedArchiveItem> items;
  auto plan_group = [&](const std::vector<PlanCandidate>& group, std::string_view key_prefix,
                        PlannedItemTarget target, auto destination_of) {
    for (const auto& candidate : group) {
      fs::path destination = destination_of(candidate.relative, hints);
      std::string key = std::string(key_prefix) + generic_text_of(destination);
      // The first candidate in walk order keeps the destination: a/bin/x.so and b/bin/x.so both
      // map to x.so, and only the first is planned. bin/32bit/x.so and bin/64bit/x.so differ and
      // both stay.
      if (contains(keys, key)) continue;
      keys.push_back(std::move(key));
      items.push_back({candidate.path, std::move(destination), candidate.reason, target});
    }
  };
  plan_group(binaries, "bin:", PlannedItemTarget::PluginBin, binary_destination);
  plan_group(resources, "data:", PlannedItemTarget::PluginData, resource_destination);
  if (items.empty()) return std::nullopt;

  // The numbers count candidates, before repeated destinations are dropped.
  std::string summary =
      resources.empty()
          ? "Detected " + std::to_string(binaries.size()) + " likely OBS plugin binaries for " +
                entry.name + " and built an install plan from the archive contents."
          : "Detected " + std::to_string(binaries.size()) + " likely OBS plugin binaries and " +
                std::to_string(resources.size()) + " resource files for " + entry.name + ".";
  PlannedArchiveInstall plan;
  plan.kind = PlannedArchiveKind::ObsPlugin;
  // The review items are built from `items`, so this has to happen before `items` is moved into
  // the plan below.
  plan.review_plan = review_plan_of(models::InstallReviewDetectedKind::ObsPlugin, std::move(summary),
                                    kObsPluginNextAction, review_items_of(items));
  plan.items = std::move(items);
  return plan;
}

std::optional<PlannedArchiveInstall> heuristic_standalone_plan(
    const models::PluginCatalogEntry& entry, const fs::path& payload_root,
    const std::vector<PlanCandidate>& tools, const std::vector<PlanCandidate>& resources) {
  // Also guarantees that common_parent gets a non-empty list.
  if (tools.empty()) return std::nullopt;
  // Pointers into the caller's vectors, valid because both outlive this call and are not changed
  // by it.
  std::vector<const PlanCandidate*> all;
  for (const auto& candidate : tools) all.push_back(&candidate);
  for (const auto& candidate : resources) all.push_back(&candidate);
  // Resources can widen the root: a tool in MyTool/macos and a resource in MyTool/data give
  // MyTool, while the tool alone gives MyTool/macos.
  const fs::path tool_root = payload_root / common_parent(all);

  std::vector<PlannedArchiveItem> items;
  // Takes every file below the tool root and not just the candidates, so unclassified files the
  // tool may need come along. Paths are relative to that root, which preserves the layout inside
  // it.
  for (const auto& file : regular_files_below(tool_root)) {
    if (is_documentation_file(file.relative)) continue;
    items.push_back({file.path, file.relative, std::string(kReasonToolPayload),
                     PlannedItemTarget::ManagedTool});
  }
  if (items.empty()) return std::nullopt;

  PlannedArchiveInstall plan;
  plan.kind = PlannedArchiveKind::StandaloneTool;
  plan.review_plan = review_plan_of(
      models::InstallReviewDetectedKind::StandaloneTool,
      "Detected a standalone companion app/tool for " + entry.name +
          " and mapped its payload into the managed tools area.",
      kStandaloneNextAction, review_items_of(items));
  plan.items = std::move(items);
  return plan;
}

PlannedArchiveInstall heuristic_review_plan(const models::PluginCatalogEntry& entry,
                                            const std::vector<PlanCandidate>& binaries,
                                            const std::vector<PlanCandidate>& resources,
                                            const std::vector<PlanCandidate>& tools) {
  const std::vector<std::string> hints = plugin_name_hints(entry);
  std::vector<models::InstallReviewItem> review;
  auto list_group = [&](const std::vector<PlanCandidate>& group, std::string_view label_prefix,
                        auto destination_of) {
    // Caps each group separately, so a package with 20 binaries and 3 tools lists 8 and 3.
    const std::size_t shown = std::min(group.size(), kReviewItemsPerGroup);
    for (std::size_t i = 0; i < shown; ++i) {
      review.push_back(candidate_review_item(group[i], label_prefix,
                                             destination_of(group[i].relative, hints)));
    }
  };
  list_group(binaries, "OBS plugin bin/", binary_destination);
  list_group(resources, "OBS plugin data/", resource_destination);
  // Tools are shown with their path below the payload root unchanged; the hints parameter exists
  // only to match the other two destination functions.
  list_group(tools, "Managed tool/",
             [](const fs::path& relative, const std::vector<std::string>&) { return relative; });

  std::string summary;
  // The conflict between plugin files and tools is reported first, even when resources were found
  // as well.
  if (!binaries.empty() && !tools.empty()) {
    summary = entry.name +
              " includes both plugin-like files and standalone executables, so the package still "
              "needs review before the app can place files automatically.";
  } else if (!resources.empty()) {
    summary = entry.name +
              " includes support files but not enough unambiguous plugin binaries to install safely.";
  } else {
    summary = entry.name +
              " did not expose a clearly safe install layout, so the app stopped before copying "
              "anything.";
  }
  // `items` stays empty and the files appear only in review_plan, so there is nothing that could
  // be turned into copy operations.
  PlannedArchiveInstall plan;
  plan.kind = PlannedArchiveKind::ReviewOnly;
  plan.review_plan = review_plan_of(models::InstallReviewDetectedKind::Ambiguous, std::move(summary),
                                    kReviewNextAction, std::move(review));
  return plan;
}

std::string planned_destination_label(const PlannedArchiveItem& item) {
  std::string_view prefix;
  // These prefixes repeat the ones heuristic_review_plan passes for its groups. Change them
  // together, so that both kinds of plan label an area the same way.
  switch (item.target) {
    case PlannedItemTarget::PluginBin: prefix = "OBS plugin bin/"; break;
    case PlannedItemTarget::PluginData: prefix = "OBS plugin data/"; break;
    case PlannedItemTarget::ThemeFolder: prefix = "OBS theme folder/"; break;
    case PlannedItemTarget::ManagedTool: prefix = "Managed tool/"; break;
  }
  return std::string(prefix) + generic_text_of(item.destination);
}

models::InstallReviewItem planned_review_item(const PlannedArchiveItem& item) {
  models::InstallReviewItem review;
  review.source_path = text_of(item.source);
  review.proposed_destination = planned_destination_label(item);
  review.reason = item.reason;
  return review;
}

std::vector<InstallCopyOperation> build_planned_install_operations(
    const PlannedArchiveInstall& plan, const models::PluginCatalogEntry& entry,
    const fs::path& target_folder) {
  // Checked before the empty-list test below, so a review-only plan gets its own message instead
  // of the one about missing files.
  if (plan.kind == PlannedArchiveKind::ReviewOnly) {
    throw AppError::message("A review-only archive plan cannot be converted into install operations.");
  }
  std::vector<InstallCopyOperation> operations;
  operations.reserve(plan.items.size());
  for (const auto& item : plan.items) {
    fs::path destination;
    switch (item.target) {
      case PlannedItemTarget::PluginBin:
        // For module "my-plugin", 64bit/my-plugin.so lands in
        // <target>/my-plugin/bin/64bit/my-plugin.so. The module name and the destination must be
        // relative, because operator/ drops everything on its left when the right side is
        // absolute.
        destination = target_folder / entry.module_name / "bin" / item.destination;
        break;
      case PlannedItemTarget::PluginData:
        destination = target_folder / entry.module_name / "data" / item.destination;
        break;
      case PlannedItemTarget::ThemeFolder:
      case PlannedItemTarget::ManagedTool:
        // No module folder is added here, so the caller must pass a target that is already the
        // theme folder or the tool's own folder.
        destination = target_folder / item.destination;
        break;
    }
    operations.push_back({item.source, std::move(destination)});
  }
  if (operations.empty()) {
    throw AppError::message(entry.name +
                            " did not contain any installable files after heuristic inspection.");
  }
  return operations;
}

std::vector<InstallCopyOperation> build_install_operations(const ArchiveLayout& layout,
                                                           const models::PluginCatalogEntry& entry,
                                                           const fs::path& target_folder) {
  std::vector<InstallCopyOperation> operations;
  if (const auto* app = std::get_if<StandaloneApp>(&layout)) {
    // Needed for the extension test: a path ending in a separator has neither a file name nor an
    // extension.
    const fs::path folder = without_trailing_separator(app->payload_root);
    if (folder.extension() == ".app") {
      const fs::path name = folder.filename();
      if (name.empty()) throw AppError::message("A standalone app bundle was missing a file name.");
      // The bundle's own name is kept below the target. Copying onto the target itself would spill
      // the bundle's contents there and lose the .app folder.
      operations.push_back({app->payload_root, target_folder / name});
    } else {
      // Not a bundle itself: its contents land directly in the tool folder.
      operations.push_back({app->payload_root, target_folder});
    }
  } else {
    // ArchiveLayout has just two alternatives, so std::get cannot fail once get_if has ruled out
    // StandaloneApp.
    for (const auto& bundle : std::get<MacPluginBundles>(layout).bundles) {
      const fs::path name = without_trailing_separator(bundle).filename();
      // "." and ".." would make the destination the target folder itself or its parent instead of
      // a new folder inside it.
      if (name.empty() || name == "." || name == "..") {
        throw AppError::message("A macOS plugin bundle was missing a file name.");
      }
      operations.push_back({bundle, target_folder / name});
    }
  }
  // Only an empty bundle list leads here, since the application branch always adds one operation.
  if (operations.empty()) {
    throw AppError::message(entry.name + " did not contain any installable files after inspection.");
  }
  return operations;
}

}  // namespace kestrova::commands
