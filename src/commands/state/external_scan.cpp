#include "commands/state/external_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <system_error>

#include "commands/plugin_paths/plugin_paths.h"
#include "commands/validate_obs/validate_obs.h"
#include "models/catalog_memo.h"
#include "utils/ascii.h"
#include "models/catalog.h"
#include "utils/errors.h"
#include "utils/text.h"
#include "utils/url.h"

namespace kestrova::commands {

namespace fs = std::filesystem;
using models::InstalledPluginRecord;
using models::PluginCatalogEntry;

namespace {

// The code host whose web addresses name the catalog's repositories.
constexpr std::string_view kCodeHostDomain = "github.com";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The characters at which a term may begin or end inside a path.
bool is_token_edge(char c) { return c == '/' || c == '_' || c == '-' || c == '.' || c == ' '; }

// The text form of a relative path: lossy UTF-8 with every "\\" turned
// into "/", into `out` (its storage reused).
void relative_text(std::string_view relative, std::string& out) {
  if (std::all_of(relative.begin(), relative.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(relative);
  } else {
    out = to_lossy_utf8(relative);
  }
  std::replace(out.begin(), out.end(), '\\', '/');
}

// `relative` is the file's path below the root as the file system gives it,
// `name` its last component.
ScannedFileEntry make_entry(const fs::path& root, std::string_view relative, std::string_view name,
                            ScanRootKind kind) {
  ScannedFileEntry entry;
  entry.root = root;
  relative_text(relative, entry.relative_path);
  entry.relative_lower = ascii::lower(entry.relative_path);
  entry.file_name = ascii::lower(to_lossy_utf8(name));
  // The stem and extension split at the last "." unless the name starts
  // with its only "." (a hidden file has no extension).
  const auto dot = entry.file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    entry.file_stem = entry.file_name;
  } else {
    entry.file_stem = entry.file_name.substr(0, dot);
    entry.extension = entry.file_name.substr(dot + 1);
  }
  entry.root_kind = kind;
  return entry;
}

// Whether a file of this name is a Lua or Python file: its extension, as
// ScannedFileEntry splits it, is "lua" or "py" in any letter case. Text
// conversion keeps every "." where it is and never makes ASCII letters of
// other bytes, so the file-system name can be read as it is.
bool is_script_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return ascii::iequals(extension, "lua") || ascii::iequals(extension, "py");
}

// Closes a folder listing when it goes out of scope.
struct FolderListing {
  DIR* dir = nullptr;
  ~FolderListing() {
    if (dir) ::closedir(dir);
  }
};

// Walks the folder open at `folder_fd` (taken over and closed here) and the
// folders below it, to at most `max_depth` levels, depth first in the order
// the file system lists each folder, without following links:
// visitor.enter(name) and visitor.leave() around each folder,
// visitor.file(relative, name) for each regular file. `relative` holds the
// folder's path below the root (empty for the root itself); it grows by one
// name for each entry and is restored after it. Each folder is opened by its
// name in its parent, so the system resolves one name, not the whole path.
// A folder that cannot be opened or listed ends its own part of the walk.
template <class Visitor>
void walk_folder(int folder_fd, std::string& relative, int depth, int max_depth, Visitor& visitor) {
  FolderListing listing{::fdopendir(folder_fd)};
  if (!listing.dir) {
    ::close(folder_fd);
    return;
  }
  const int fd = ::dirfd(listing.dir);
  while (const dirent* entry = ::readdir(listing.dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The entry's own type, as the folder listing gives it (or lstat where
    // it does not): a link is a link, never what it names.
    bool folder_entry = false;
    bool regular = false;
    if (entry->d_type != DT_UNKNOWN) {
      folder_entry = entry->d_type == DT_DIR;
      regular = entry->d_type == DT_REG;
    } else {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      folder_entry = S_ISDIR(st.st_mode);
      regular = S_ISREG(st.st_mode);
    }
    if (folder_entry ? depth >= max_depth : !regular) continue;
    const std::size_t mark = relative.size();
    if (mark != 0) relative += fs::path::preferred_separator;
    relative += name;
    if (folder_entry) {
      // Not followed should it have become a link since it was listed.
      const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        visitor.enter(name);
        walk_folder(child, relative, depth + 1, max_depth, visitor);
        visitor.leave();
      }
    } else {
      visitor.file(std::string_view(relative), name);
    }
    relative.resize(mark);
  }
}

// The root itself may be a link to a folder.
template <class Visitor>
void walk_root(const fs::path& root, int max_depth, Visitor& visitor) {
  if (max_depth < 1) return;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string relative;
  walk_folder(fd, relative, 1, max_depth, visitor);
}

// Every file as a ScannedFileEntry.
struct EntryCollector {
  const fs::path& root;
  ScanRootKind kind;
  std::vector<ScannedFileEntry> files;

  void enter(std::string_view) {}
  void leave() {}
  void file(std::string_view relative, std::string_view name) {
    files.push_back(make_entry(root, relative, name, kind));
  }
};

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

// The name of the entry's repository on the code host: the part after "/"
// of `githubRepo`, else the second path segment (every trailing ".git"
// removed) of the first of `githubReleaseUrl`, `sourceUrl`, `homepageUrl`,
// `manualInstallUrl` on the code host's web site.
std::optional<std::string> repository_name(const PluginCatalogEntry& entry) {
  const auto repo = catalog::code_host_repository(entry, kCodeHostDomain);
  if (!repo) return std::nullopt;
  const std::string_view name = std::string_view(*repo).substr(repo->find('/') + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> terms_of(const PluginCatalogEntry& entry, bool script) {
  std::vector<std::string> terms;
  auto add = [&](std::string_view text) {
    for (auto& t : token_variants(text)) terms.push_back(std::move(t));
  };
  add(entry.module_name);
  // Projects often name their repository "obs-<plugin>" and the bundle
  // "<plugin>.plugin", or the other way round.
  if (const auto repo = repository_name(entry)) {
    add(*repo);
    if (ascii::istarts_with(*repo, "obs-")) add(std::string_view(*repo).substr(4));
  }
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

// A file of the scan that matched an entry: its root and the text of its
// path below it.
struct MatchedFile {
  const fs::path* root;
  std::string relative_path;
};

// The version declared by the first add-on bundle (a folder named
// "<name>.plugin") that holds one of the files, in their order.
std::optional<std::string> found_bundle_version(const std::vector<const MatchedFile*>& files) {
  for (const auto* f : files) {
    const std::string& path = f->relative_path;
    for (std::size_t begin = 0; begin < path.size();) {
      const std::size_t end = std::min(path.find('/', begin), path.size());
      if (end == path.size()) break;  // the file's own name is no bundle
      if (ascii::lower(std::string_view(path).substr(begin, end - begin)).ends_with(".plugin")) {
        if (auto version = plugin_bundle_version(*f->root / fs::path(path.substr(0, end)))) return version;
        break;
      }
      begin = end + 1;
    }
  }
  return std::nullopt;
}

InstalledPluginRecord candidate_from(const AppHandle& app, const PluginCatalogEntry& entry,
                                     bool script, const std::vector<const MatchedFile*>& files) {
  using models::InstalledPluginSourceType;
  using models::InstalledPluginStatus;
  const MatchedFile& first = *files.front();
  // What the bundle itself says; the catalog's version only when it says nothing.
  const auto bundle_version = script ? std::nullopt : found_bundle_version(files);
  std::vector<std::string> installed_files;
  for (const auto* f : files) installed_files.push_back(f->relative_path);
  std::optional<std::string> download_path;
  if (script) download_path = path_text(*first.root / fs::path(first.relative_path));
  return models::make_installed_plugin_record(
      {.plugin_id = std::string(entry.id),
       .installed_version = bundle_version ? *bundle_version : std::string(entry.version),
       .install_location = path_text(*first.root),
       .installed_files = std::move(installed_files),
       .install_method = models::InstallMethod::External,
       .status = script ? InstalledPluginStatus::ManualStep : InstalledPluginStatus::Installed,
       .source_type = script ? InstalledPluginSourceType::Script : InstalledPluginSourceType::Archive,
       .install_kind = models::InstallKind::Full,
       .verification_status = models::InstallVerificationStatus::Verified,
       .package_id = std::nullopt,
       .download_path = std::move(download_path),
       .backup = std::nullopt},
      app.clock->now());
}

// What the scan derives from a catalog: whether each entry counts as a
// script, and the terms of every eligible entry in one index whose owners
// are the entries' positions.
struct CatalogIndex {
  std::vector<char> script;
  TermIndex terms;

  explicit CatalogIndex(const std::vector<PluginCatalogEntry>& catalog) {
    script.reserve(catalog.size());
    for (std::size_t i = 0; i < catalog.size(); ++i) {
      const bool is_script = is_script_plugin(catalog[i]);
      script.push_back(is_script);
      if (!eligible(catalog[i], is_script)) continue;
      for (const auto& term : terms_of(catalog[i], is_script))
        terms.add(term, static_cast<std::uint32_t>(i));
    }
  }
};

// The index of the last catalog scanned, used again while the catalog given
// equals the one it was derived from.
std::shared_ptr<const CatalogIndex> index_of(const std::vector<PluginCatalogEntry>& catalog) {
  static models::CatalogMemo<CatalogIndex> memo;
  return memo.get(catalog, [](const std::vector<PluginCatalogEntry>& c) { return CatalogIndex(c); });
}

// Matches each file against every entry's terms as the walk finds it and
// keeps the files that matched. The terms are looked up one path component
// at a time: a folder's components once, when the walk enters it, and then
// only each file's own name. A plugin takes any file under the install
// target, a script the Lua and Python files under either root.
class MatchingVisitor {
 public:
  MatchingVisitor(const CatalogIndex& index, std::vector<MatchedFile>& files,
                  std::vector<std::vector<std::uint32_t>>& matched)
      : index_(index), files_(files), matched_(matched) {}

  void start(const fs::path& root, ScanRootKind kind) {
    root_ = &root;
    kind_ = kind;
  }

  void enter(std::string_view name) {
    marks_.push_back(folder_owners_.size());
    find_in(name, folder_owners_);
  }

  void leave() {
    folder_owners_.resize(marks_.back());
    marks_.pop_back();
  }

  void file(std::string_view relative, std::string_view name) {
    owners_.assign(folder_owners_.begin(), folder_owners_.end());
    find_in(name, owners_);
    if (owners_.empty()) return;
    const bool script_file = is_script_name(name);
    const auto n = static_cast<std::uint32_t>(files_.size());
    bool kept = false;
    for (const std::uint32_t owner : owners_) {
      const bool kind_ok =
          index_.script[owner] ? script_file : kind_ == ScanRootKind::InstallTarget;
      auto& hits = matched_[owner];
      if (kind_ok && (hits.empty() || hits.back() != n)) {
        hits.push_back(n);
        kept = true;
      }
    }
    if (!kept) return;
    MatchedFile& found = files_.emplace_back();
    found.root = root_;
    relative_text(relative, found.relative_path);
  }

 private:
  // The owners of the terms in one name, as the relative path's text has it.
  void find_in(std::string_view name, std::vector<std::uint32_t>& owners) {
    relative_text(name, lower_);
    ascii::lower_in_place(lower_);
    index_.terms.find(lower_, owners);
  }

  const CatalogIndex& index_;
  std::vector<MatchedFile>& files_;
  std::vector<std::vector<std::uint32_t>>& matched_;
  const fs::path* root_ = nullptr;
  ScanRootKind kind_ = ScanRootKind::InstallTarget;
  std::vector<std::uint32_t> folder_owners_;  // matched by the folders the walk is in
  std::vector<std::size_t> marks_;            // size of folder_owners_ before each of them
  std::vector<std::uint32_t> owners_;
  std::string lower_;
};

}  // namespace

std::vector<ScannedFileEntry> walk_scan_root(const fs::path& root, ScanRootKind kind,
                                             int max_depth) {
  EntryCollector collector{root, kind, {}};
  walk_root(root, max_depth, collector);
  return std::move(collector.files);
}

bool is_script_plugin(const PluginCatalogEntry& entry) {
  if (ascii::lower(entry.category) == "scripts") return true;
  const std::string text = ascii::lower(entry.category + " " + entry.tagline + " " +
                                       entry.description + " " + entry.long_description);
  static constexpr std::string_view kMarkers[] = {
      "lua",           "python",           "obs script",
      "script plugin", "tools -> scripts", "tools \xE2\x86\x92 scripts"};
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view marker) { return contains(text, marker); });
}

std::vector<std::string> token_variants(std::string_view text) {
  const std::string lowered = ascii::lower(trim_white_space(text));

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
    if (v->size() > 3) variants.push_back(*v);
  }
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

bool matches_term(const ScannedFileEntry& file, std::string_view term) {
  if (term.empty() || contains(term, "/")) return false;
  const std::string_view path = file.relative_lower;
  for (auto at = path.find(term); at != std::string_view::npos; at = path.find(term, at + 1)) {
    const std::size_t end = at + term.size();
    if ((at == 0 || is_token_edge(path[at - 1])) &&
        (end == path.size() || is_token_edge(path[end])))
      return true;
  }
  return false;
}

void TermIndex::add(std::string_view term, std::uint32_t owner) {
  if (term.empty() || contains(term, "/")) return;
  auto it = owners_.find(term);
  if (it == owners_.end())
    it = owners_.emplace(std::string(term), std::vector<std::uint32_t>{}).first;
  it->second.push_back(owner);
  longest_ = std::max(longest_, term.size());
  shapes_.set(shape_of(term));
}

std::size_t TermIndex::shape_of(std::string_view text) {
  const std::size_t h = text.size() * 0x9E3779B1u ^
                        static_cast<unsigned char>(text.front()) * 0x85EBCA77u ^
                        static_cast<unsigned char>(text.back()) * 0xC2B2AE3Du;
  return (h >> 8) & 0xFFFF;
}

void TermIndex::find(std::string_view path, std::vector<std::uint32_t>& owners) const {
  if (owners_.empty()) return;
  std::size_t inline_cuts[32];
  std::vector<std::size_t> more_cuts;
  for (std::size_t begin = 0; begin <= path.size();) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view component = path.substr(begin, end - begin);
    begin = end + 1;
    // The cuts of the component: each edge character in it, then its end.
    const auto edges =
        static_cast<std::size_t>(std::count_if(component.begin(), component.end(), is_token_edge));
    std::size_t* cuts = inline_cuts;
    if (edges + 1 > std::size(inline_cuts)) {
      more_cuts.resize(edges + 1);
      cuts = more_cuts.data();
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < component.size(); ++i) {
      if (is_token_edge(component[i])) cuts[n++] = i;
    }
    cuts[n++] = component.size();
    // Every run of whole tokens: from the start of the component or the
    // character after a cut, to a later cut.
    std::size_t run_start = 0;
    for (std::size_t from = 0; from < n; run_start = cuts[from++] + 1) {
      for (std::size_t k = from; k < n; ++k) {
        const std::size_t length = cuts[k] - run_start;
        if (length > longest_) break;
        if (length == 0) continue;
        const std::string_view run = component.substr(run_start, length);
        if (!shapes_.test(shape_of(run))) continue;
        const auto it = owners_.find(run);
        if (it != owners_.end()) owners.insert(owners.end(), it->second.begin(), it->second.end());
      }
    }
  }
}

std::vector<InstalledPluginRecord> scan_external_installations(
    const AppHandle& app, const models::AppSettings& settings,
    const std::vector<PluginCatalogEntry>& catalog) {
  std::vector<InstalledPluginRecord> candidates;
  if (!settings.obs_path) return candidates;

  ResolvedObsLocation location;
  try {
    location =
        apply_saved_install_scope(validate_obs_path(app, fs::path(*settings.obs_path)), settings);
  } catch (const AppError&) {
    return candidates;
  }
  if (!location.is_supported) return candidates;

  const auto index = index_of(catalog);
  if (index->terms.empty()) return candidates;

  std::vector<std::pair<fs::path, ScanRootKind>> roots;
  roots.emplace_back(location.install_target_path, ScanRootKind::InstallTarget);
  try {
    roots.emplace_back(managed_script_root(app, location.resolved_path, location.validation_kind),
                       ScanRootKind::ManagedScripts);
  } catch (const AppError&) {
    // Only the install target is scanned then.
  }

  std::vector<MatchedFile> files;
  std::vector<std::vector<std::uint32_t>> matched(catalog.size());  // per entry, into files
  MatchingVisitor visitor(*index, files, matched);
  for (const auto& [root, kind] : roots) {
    visitor.start(root, kind);
    walk_root(root, kScanMaxDepth, visitor);
  }

  for (std::size_t c = 0; c < catalog.size(); ++c) {
    if (matched[c].empty()) continue;
    std::vector<const MatchedFile*> hits;
    hits.reserve(matched[c].size());
    for (const std::uint32_t i : matched[c]) hits.push_back(&files[i]);
    std::stable_sort(hits.begin(), hits.end(), [](const auto* a, const auto* b) {
      return a->relative_path < b->relative_path;
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const auto* a, const auto* b) {
                             return a->relative_path == b->relative_path;
                           }),
               hits.end());
    candidates.push_back(candidate_from(app, catalog[c], index->script[c] != 0, hits));
  }
  return candidates;
}

}  // namespace kestrova::commands
