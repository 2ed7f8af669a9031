/*
 * Looks on disk for catalogue plugins and scripts already present for the saved OBS location and
 * returns an unmanaged record for each entry it matches. scan_external_installations walks the
 * install target and the managed script folder into one list of files, then searches the
 * lower-cased relative paths for each entry's terms. The files are grouped once into joined texts;
 * groups refer to files by index and hits by pointer, so the list must not change after grouping.
 * Terms and paths are lowered for ASCII letters only.
 */
#include "commands/external_scan.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <system_error>

#include "commands/plugin_paths.h"
#include "commands/validate_obs.h"
#include "utils/errors.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::InstalledPluginRecord;
using models::PluginCatalogEntry;

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string text) {
  for (char& c : text) c = lower_ascii(c);
  return text;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the (well-formed) UTF-8 sequence starting at text[at].
std::uint32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  // The lead byte sets the length and gives the top bits, then each continuation byte adds six
  // more. E2 80 83 starts as 2, becomes 0x80 and ends as 0x2003, an em space, with length 3.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::uint32_t cp = lead;
  length = 1;
  if (lead >= 0xF0) {
    cp = lead & 0x07;
    length = 4;
  } else if (lead >= 0xE0) {
    cp = lead & 0x0F;
    length = 3;
  } else if (lead >= 0xC0) {
    cp = lead & 0x1F;
    length = 2;
  }
  // A sequence cut off by the end of the text is read as a single byte, so callers still advance
  // by one and nothing past the end is read.
  if (at + length > text.size()) {
    length = 1;
    return lead;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte)) {
      length = 1;
      return lead;
    }
    cp = (cp << 6) | (byte & 0x3F);
  }
  return cp;
}

// Unicode White_Space.
bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

ScannedFileEntry make_entry(const fs::path& root, const fs::path& relative, ScanRootKind kind) {
  ScannedFileEntry entry;
  entry.root = root;
  entry.relative_path = to_lossy_utf8(relative.native());
  std::replace(entry.relative_path.begin(), entry.relative_path.end(), '\\', '/');
  entry.relative_lower = ascii_lower(entry.relative_path);
  const std::string name = to_lossy_utf8(relative.filename().native());
  entry.file_name = ascii_lower(name);
  // The stem and extension split at the last "." unless the name starts
  // with its only "." (a hidden file has no extension).
  const auto dot = entry.file_name.rfind('.');
  // "Foo.Tar.gz" gives the stem "foo.tar" and the extension "gz"; ".hidden" stays whole and leaves
  // the extension unset.
  if (dot == std::string::npos || dot == 0) {
    entry.file_stem = entry.file_name;
  } else {
    entry.file_stem = entry.file_name.substr(0, dot);
    entry.extension = entry.file_name.substr(dot + 1);
  }
  entry.root_kind = kind;
  return entry;
}

// Lists the regular files of folder and, while depth is below max_depth, of its subfolders.
// relative grows in step with folder so that entries hold paths from root. The root counts as
// depth 1, so a max_depth of 2 takes "a.so" and "x/a.so" but not "x/y/a.so".
void walk_folder(const fs::path& root, const fs::path& folder, const fs::path& relative, int depth,
                 int max_depth, ScanRootKind kind, std::vector<ScannedFileEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be opened adds nothing, and the walk of its parent goes on.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // The entry's own type (lstat): a link is a link, never what it names.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    const fs::path name = it->path().filename();
    if (fs::is_directory(status)) {
      if (depth < max_depth) {
        walk_folder(root, it->path(), relative / name, depth + 1, max_depth, kind, out);
      }
    } else if (fs::is_regular_file(status)) {
      out.push_back(make_entry(root, relative / name, kind));
    }
  }
}

// The files of one group joined into one text, each followed by a NUL (a
// byte no file name holds), so that a term is searched once per group
// rather than once per file.
class FileGroup {
 public:
  void add(std::size_t file_index, const std::string& relative_lower) {
    // Offsets are appended in ascending order, which the binary search in mark_matches depends on.
    starts_.push_back(text_.size());
    indices_.push_back(file_index);
    text_ += relative_lower;
    text_.push_back('\0');
  }

  bool empty() const { return indices_.empty(); }

  // Marks every file of the group whose path contains `term`.
  void mark_matches(std::string_view term, std::vector<char>& matched) const {
    // An empty term would match every file, and one holding a NUL could match across the boundary
    // between two files.
    if (term.empty() || contains(term, std::string_view("\0", 1))) return;
    std::size_t pos = 0;
    while ((pos = text_.find(term, pos)) != std::string::npos) {
      // The file holding the match is the last one starting at or before pos. For "a.so" and
      // "b/c.so" the starts are 0 and 5, so "c.so" found at 7 belongs to the second file. The
      // search then resumes at the next file, since one match per file is enough.
      const auto next = std::upper_bound(starts_.begin(), starts_.end(), pos);
      const auto k = static_cast<std::size_t>(next - starts_.begin()) - 1;
      matched[indices_[k]] = 1;
      if (next == starts_.end()) break;
      pos = *next;
    }
  }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> indices_;
};

// A script skips the type and install-method checks but still has to support macOS. For other
// entries a missing type or method is acceptable; an empty platform list means no restriction.
bool eligible(const PluginCatalogEntry& entry, bool script) {
  using models::ResourceInstallType;
  bool kind_ok = script;
  if (!kind_ok) {
    const auto& type = entry.resource_type;
    const bool type_ok = !type || *type == "tool" || *type == "plugin" || *type == "script";
    const auto install = entry.resource_install_type;
    const bool install_ok = !install || (*install != ResourceInstallType::ZipExtract &&
                                         *install != ResourceInstallType::BrowserSourceBundle &&
                                         *install != ResourceInstallType::DockBundle &&
                                         *install != ResourceInstallType::ThemeBundle);
    kind_ok = type_ok && install_ok;
  }
  if (!kind_ok) return false;
  const auto& platforms = entry.supported_platforms;
  return platforms.empty() || std::find(platforms.begin(), platforms.end(),
                                        models::SupportedPlatform::Macos) != platforms.end();
}

// Collects the lower-case texts to search for from the module name, aliases and hints; the entry's
// display name is added for scripts only. Sorting comes first because unique removes only
// neighbouring duplicates.
std::vector<std::string> terms_of(const PluginCatalogEntry& entry, bool script) {
  std::vector<std::string> terms;
  auto add = [&](std::string_view text) {
    for (auto& t : token_variants(text)) terms.push_back(std::move(t));
  };
  add(entry.module_name);
  if (entry.install_strategy) {
    for (const auto& t : entry.install_strategy->module_name_aliases) add(t);
    for (const auto& t : entry.install_strategy->binary_name_hints) add(t);
    for (const auto& t : entry.install_strategy->resource_dir_hints) add(t);
  }
  if (script) add(entry.name);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

bool is_script_file(const ScannedFileEntry& file) {
  return file.extension && (*file.extension == "lua" || *file.extension == "py");
}

InstalledPluginRecord candidate_from(const AppHandle& app, const PluginCatalogEntry& entry,
                                     bool script,
                                     const std::vector<const ScannedFileEntry*>& files) {
  using models::InstalledPluginSourceType;
  using models::InstalledPluginStatus;
  // files must not be empty. The caller passes them sorted by relative path, so the first in that
  // order supplies the install location and, for a script, the download path.
  const ScannedFileEntry& first = *files.front();
  InstalledPluginRecord record;
  record.plugin_id = entry.id;
  // The version is the catalogue's and the times are those of the scan; neither is read from the
  // files found.
  record.installed_version = entry.version;
  record.installed_at = rfc3339_utc(app.clock->now());
  record.managed = false;
  record.install_location = path_text(first.root);
  for (const auto* f : files) record.installed_files.push_back(f->relative_path);
  record.status = script ? InstalledPluginStatus::ManualStep : InstalledPluginStatus::Installed;
  record.source_type =
      script ? InstalledPluginSourceType::Script : InstalledPluginSourceType::Archive;
  record.install_kind = models::InstallKind::Full;
  record.package_id = std::nullopt;
  if (script) record.download_path = path_text(first.root / fs::path(first.relative_path));
  record.install_method = models::InstallMethod::External;
  record.backup = std::nullopt;
  record.verification_status = models::InstallVerificationStatus::Verified;
  record.last_verified_at = rfc3339_utc(app.clock->now());
  return record;
}

}  // namespace

std::vector<ScannedFileEntry> walk_scan_root(const fs::path& root, ScanRootKind kind,
                                             int max_depth) {
  std::vector<ScannedFileEntry> out;
  std::error_code ec;
  // A missing root is no error and gives an empty list. Unlike the entries below it, the root may
  // itself be a link to a folder, because is_directory follows links.
  if (max_depth < 1 || !fs::is_directory(root, ec)) return out;
  walk_folder(root, root, fs::path(), 1, max_depth, kind, out);
  return out;
}

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last character. If decoding from
    // there does not finish exactly at end, the bytes are not one whole character and trimming
    // stops.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t length = 0;
    const std::uint32_t cp = decode_at(text, start, length);
    if (start + length != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_script_plugin(const PluginCatalogEntry& entry) {
  if (ascii_lower(entry.category) == "scripts") return true;
  // The spaces keep the end of one field and the start of the next from running together into a
  // marker such as "lua".
  const std::string text = ascii_lower(entry.category + " " + entry.tagline + " " +
                                       entry.description + " " + entry.long_description);
  static constexpr std::string_view kMarkers[] = {
      "lua",           "python",           "obs script",
      "script plugin", "tools -> scripts", "tools \xE2\x86\x92 scripts"};
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view marker) { return contains(text, marker); });
}

// Gives up to four spellings, sorted and without duplicates: "Move Transition" yields "move
// transition", "move-transition", "move_transition" and "movetransition".
std::vector<std::string> token_variants(std::string_view text) {
  const std::string lowered = ascii_lower(trim_unicode_whitespace(text));

  // One "-" per character that is not an ASCII letter or digit (a
  // multi-byte character counts once).
  std::string slug;
  for (const char c : lowered) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (!is_continuation(byte)) {
      slug.push_back('-');
    }
  }
  // Dashes at both ends are dropped but runs inside stay: "(Lua) Timer" becomes "-lua--timer" and
  // then "lua--timer".
  const auto first = slug.find_first_not_of('-');
  slug = first == std::string::npos ? std::string()
                                    : slug.substr(first, slug.find_last_not_of('-') - first + 1);

  std::string underscored = slug;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  std::string compact;
  std::copy_if(slug.begin(), slug.end(), std::back_inserter(compact),
               [](char c) { return c != '-'; });

  std::vector<std::string> variants;
  const std::string* const forms[] = {&lowered, &slug, &underscored, &compact};
  for (const std::string* v : forms) {
    // Spellings of three bytes or fewer are left out: "Go 3" keeps "go 3", "go-3" and "go_3" but
    // not "go3".
    if (v->size() > 3) variants.push_back(*v);
  }
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

bool matches_term(const ScannedFileEntry& file, std::string_view term) {
  return contains(file.relative_lower, term);
}

std::vector<InstalledPluginRecord> scan_external_installations(
    const AppHandle& app, const models::AppSettings& settings,
    const std::vector<PluginCatalogEntry>& catalog) {
  std::vector<InstalledPluginRecord> candidates;
  // No stored path, a path that fails validation and an unsupported location all give an empty
  // list rather than an error.
  if (!settings.obs_path) return candidates;

  ResolvedObsLocation location;
  try {
    location =
        apply_saved_install_scope(validate_obs_path(app, fs::path(*settings.obs_path)), settings);
  } catch (const AppError&) {
    return candidates;
  }
  if (!location.is_supported) return candidates;

  std::vector<ScannedFileEntry> files =
      walk_scan_root(location.install_target_path, ScanRootKind::InstallTarget);
  try {
    const fs::path scripts =
        managed_script_root(app, location.resolved_path, location.validation_kind);
    auto more = walk_scan_root(scripts, ScanRootKind::ManagedScripts);
    files.insert(files.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  } catch (const AppError&) {
    // Only the install target is scanned then.
  }
  if (files.empty()) return candidates;

  // Files a plugin may match (anything under the install target) and files
  // a script may match (Lua and Python files under either root).
  FileGroup target_files;
  FileGroup script_files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A Lua or Python file under the install target lands in both groups, while the managed script
    // folder feeds only script_files.
    if (files[i].root_kind == ScanRootKind::InstallTarget)
      target_files.add(i, files[i].relative_lower);
    if (is_script_file(files[i])) script_files.add(i, files[i].relative_lower);
  }

  std::vector<char> matched(files.size(), 0);
  for (const auto& entry : catalog) {
    const bool script = is_script_plugin(entry);
    if (!eligible(entry, script)) continue;
    const FileGroup& group = script ? script_files : target_files;
    if (group.empty()) continue;
    const auto terms = terms_of(entry, script);
    if (terms.empty()) continue;

    // The marks are reused for every catalogue entry and mark_matches only sets them, so they are
    // cleared here; the terms of one entry then add up to a single set of hits.
    std::fill(matched.begin(), matched.end(), 0);
    for (const auto& term : terms) group.mark_matches(term, matched);
    std::vector<const ScannedFileEntry*> hits;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (matched[i]) hits.push_back(&files[i]);
    }
    if (hits.empty()) continue;
    std::stable_sort(hits.begin(), hits.end(), [](const auto* a, const auto* b) {
      return a->relative_path < b->relative_path;
    });
    // The same relative path can occur under both roots and is kept once. The install target's
    // files were listed first and the sort is stable, so its copy is the one that stays.
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const auto* a, const auto* b) {
                             return a->relative_path == b->relative_path;
                           }),
               hits.end());
    candidates.push_back(candidate_from(app, entry, script, hits));
  }
  return candidates;
}

}  // namespace kestrova::commands
