/*
 * Decides whether a chosen path belongs to an OBS installation and turns the answer into the
 * record the page shows. validate_obs_path() resolves links, walks up the path looking for an app
 * bundle with the OBS executable, and then tries the OBS support folder; either way plugins go to
 * the user plugin folder. Versions come from Info.plist through libplist, with a plain text search
 * as a second try for OBS itself. The two detection functions then build the found and not-found
 * records. File system queries use error codes, so an unreadable path counts as absent instead of
 * throwing.
 */
#include "commands/validate_obs/validate_obs.h"

#include <plist/plist.h>
#include <re2/re2.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>

#include "utils/errors.h"
#include "utils/text.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBundleMessage =
    "OBS.app was found and macOS plugin installs can target your user plugin folder.";
constexpr std::string_view kSupportRootMessage =
    "OBS support files were validated and the user plugin folder is ready.";
constexpr std::string_view kInvalidReason =
    "expected OBS.app or the obs-studio support folder in Library/Application Support";
constexpr std::string_view kHomeUnknown = "Home directory could not be resolved.";

// The path's components without the empty one a trailing separator leaves
// and without interior "." entries, so "a/b/" and "a/./b" both read as a, b.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (part.empty()) continue;
    // A "." in first place is kept, so "./a" and "a" stay different, and ".." entries are not
    // resolved either.
    if (part == "." && !out.empty()) continue;
    out.push_back(part);
  }
  return out;
}

// The comparison is by text alone and never touches the disk, so a link and its target count as
// different paths here.
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// `p` and each of its ancestors, nearest first.
std::vector<fs::path> self_and_ancestors(const fs::path& p) {
  std::vector<fs::path> prefixes;
  fs::path current;
  // For "/a/b.app/c" the prefixes grow as "/", "/a", "/a/b.app" and "/a/b.app/c"; the return below
  // reverses them.
  for (const auto& part : components(p)) {
    current /= part;
    prefixes.push_back(current);
  }
  return {prefixes.rbegin(), prefixes.rend()};
}

bool is_obs_bundle(const fs::path& candidate) {
  // The match is exact, so ".APP" is refused, and so is a folder named just ".app", which has no
  // extension by the rules of std::filesystem.
  if (candidate.extension().native() != ".app") return false;
  std::error_code ec;
  return fs::exists(candidate / "Contents" / "MacOS" / "OBS", ec);
}

std::optional<std::string> read_whole_file(const fs::path& p) {
  std::error_code ec;
  // Tested before opening, because opening a pipe could block and some platforms let a directory
  // be opened as a stream.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return data;
}

// Freeing the root frees the whole tree. Nodes from plist_dict_get_item() belong to that tree and
// must not get an owner of their own.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The CFBundleShortVersionString of a property list libplist can read:
// nullopt when the data is no property list at all, an empty string when it
// is one without a usable short version string.
std::optional<std::string> string_from_plist(const std::string& data, const char* key) {
  // libplist takes a 32-bit length, so larger data is refused here instead of being cut short by
  // the cast below.
  if (data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t raw_root = nullptr;
  // The outcome is judged by the root pointer, which stays null when nothing could be parsed.
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw_root);
  if (!raw_root) return std::nullopt;
  PlistPtr root(raw_root);
  // A readable list of the wrong shape gives an empty string, not nullopt. plugin_bundle_version()
  // relies on the difference: it goes on to its next key after an empty string but gives up on
  // nullopt.
  if (plist_get_node_type(root.get()) != PLIST_DICT) return std::string();
  plist_t item = plist_dict_get_item(root.get(), key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::string();
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::string();
  // The text is owned by the node, so it has to be copied before root frees the tree on return.
  return std::string(text, static_cast<size_t>(length));
}

std::optional<std::string> short_version_from_plist(const std::string& data) {
  return string_from_plist(data, "CFBundleShortVersionString");
}

// The same key looked up in the file as plain text, for an XML file that
// the property list reader refuses.
std::optional<std::string> short_version_from_text(const std::string& data) {
  // RE2 reads its input as UTF-8 by default, so data in another encoding, binary lists included,
  // is turned away before the search.
  if (to_lossy_utf8(data) != data) return std::nullopt;
  // Compiled once, on first use. "<string>30.1.2</string>" after the key captures "30.1.2"; an
  // empty element does not match, because the group needs at least one character.
  static const RE2 key_re(R"(<key>CFBundleShortVersionString</key>\s*<string>([^<]+)</string>)");
  std::string raw;
  if (!RE2::PartialMatch(data, key_re, &raw)) return std::nullopt;
  return raw;
}

}  // namespace

fs::path obs_support_folder(const UserFolders& folders) {
  return folders.application_support / "obs-studio";
}

fs::path obs_install_target(const UserFolders& folders) {
  return obs_support_folder(folders) / "plugins";
}

std::string path_text(const fs::path& path) { return to_lossy_utf8(path.native()); }

fs::path normalize(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return path;
  return canonical;
}

ResolvedObsLocation validate_obs_path(const AppHandle& app, const fs::path& path) {
  const fs::path normalized = normalize(path);
  const bool home_known = !app.folders.home.empty();

  // Nearest first, so the innermost bundle wins when bundles are nested. Given
  // "/Applications/OBS.app/Contents/MacOS/OBS", the loop tries the executable, MacOS and Contents
  // before it accepts OBS.app.
  for (const auto& candidate : self_and_ancestors(normalized)) {
    if (!is_obs_bundle(candidate)) continue;
    // Even a good bundle is an error without a home folder, since the install target lies in the
    // user's own folders and could not be named.
    if (!home_known) throw AppError::message(std::string(kHomeUnknown));
    ResolvedObsLocation location;
    location.resolved_path = candidate;
    location.install_target_path = obs_install_target(app.folders);
    location.install_target_label = std::string(kInstallTargetLabel);
    location.validation_kind = std::string(kKindAppBundle);
    location.message = std::string(kBundleMessage);
    location.obs_version = detect_obs_version(candidate);
    location.is_supported = true;
    return location;
  }

  // This comes before the support folder is built from the same folders. It also means that with
  // an unknown home a path outside any OBS bundle reports the home error, not an invalid path.
  if (!home_known) throw AppError::message(std::string(kHomeUnknown));
  const fs::path support = obs_support_folder(app.folders);
  const fs::path target = obs_install_target(app.folders);
  // Only these two folders themselves match; a path further down, such as a single plugin's folder
  // inside "plugins", is refused below.
  if (same_path(normalized, support) || same_path(normalized, target)) {
    ResolvedObsLocation location;
    location.resolved_path = support;
    location.install_target_path = target;
    location.install_target_label = std::string(kInstallTargetLabel);
    location.validation_kind = std::string(kKindSupportRoot);
    location.message = std::string(kSupportRootMessage);
    location.obs_version = detect_obs_version(normalized);
    location.is_supported = true;
    return location;
  }

  throw AppError::invalid_path(path, kInvalidReason);
}

ResolvedObsLocation apply_saved_install_scope(ResolvedObsLocation location,
                                              const models::AppSettings& /*settings*/) {
  // Plugins always go to the user plugin folder, whatever the scope says.
  return location;
}

std::optional<std::string> detect_obs_version(const fs::path& bundle) {
  const auto data = read_whole_file(bundle / "Contents" / "Info.plist");
  if (!data) return std::nullopt;
  auto raw = short_version_from_plist(*data);
  // The text search is for data libplist could not read at all. An empty string is already an
  // answer, and the next check turns it into nullopt.
  if (!raw) raw = short_version_from_text(*data);
  if (!raw || raw->empty()) return std::nullopt;
  return extract_version(to_lossy_utf8(*raw));
}

std::optional<std::string> plugin_bundle_version(const fs::path& bundle) {
  const fs::path info = bundle / "Contents" / "Info.plist";
  std::error_code ec;
  // The size is asked for before reading, so that an oversized file is never loaded into memory. A
  // file of exactly 1048576 bytes still passes.
  const auto size = fs::file_size(info, ec);
  if (ec || size > kBundleInfoMaxBytes) return std::nullopt;
  const auto data = read_whole_file(info);
  if (!data) return std::nullopt;
  // The second key gets its turn when the first is missing, is not a string or is blank after
  // trimming.
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    const auto raw = string_from_plist(*data, key);
    if (!raw) return std::nullopt;  // not a property list at all
    std::string version = trim_white_space(to_lossy_utf8(*raw));
    if (!version.empty()) return version;
  }
  return std::nullopt;
}

std::string extract_version(std::string_view text) {
  static const RE2 version_re(R"((\d+(?:\.\d+){1,3}))");
  const std::string raw(text);
  const std::string trimmed = trim_white_space(raw);
  std::string version;
  if (RE2::PartialMatch(trimmed, version_re, &version)) return version;
  return raw;
}

models::ObsDetectionState detection_from_resolved(std::optional<std::string> stored_path,
                                                  const ResolvedObsLocation& location,
                                                  std::vector<std::string> checked_paths) {
  models::ObsDetectionState state;
  state.platform = std::string(kObsPlatform);
  state.stored_path = std::move(stored_path);
  state.detected_path = path_text(location.resolved_path);
  state.obs_version = location.obs_version;
  state.install_target_path = path_text(location.install_target_path);
  state.install_target_label = location.install_target_label;
  state.validation_kind = location.validation_kind;
  state.is_valid = true;
  state.is_supported = location.is_supported;
  // Both results of validate_obs_path() are marked supported, so a location taken from there
  // unchanged never asks for a manual choice.
  state.requires_manual_selection = !location.is_supported;
  state.message = location.message;
  state.checked_paths = std::move(checked_paths);
  return state;
}

bool is_bundle_without_obs_executable(const fs::path& path) {
  std::error_code ec;
  // The directory test keeps a missing path, or a plain file with this extension, from being
  // reported as an incomplete bundle.
  return path.extension().native() == ".app" && fs::is_directory(path, ec) && !is_obs_bundle(path);
}

models::ObsDetectionState obs_not_found_detection(std::vector<std::string> checked_paths,
                                                  const std::optional<fs::path>& incomplete_bundle) {
  models::ObsDetectionState state;
  state.platform = std::string(kObsPlatform);
  state.is_valid = false;
  // This stays true although nothing was found, so is_valid is the field that tells whether there
  // is a usable location. The path and version fields are left at their defaults.
  state.is_supported = true;
  state.requires_manual_selection = true;
  state.message = incomplete_bundle
                      ? path_text(*incomplete_bundle) +
                            " has no OBS executable inside it (Contents/MacOS/OBS is missing). Reinstall OBS "
                            "Studio or choose OBS.app manually to continue."
                      : std::string(kObsNotFoundMessage);
  state.checked_paths = std::move(checked_paths);
  return state;
}

}  // namespace kestrova::commands
