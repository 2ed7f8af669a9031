#pragma once

// Recognising catalog add-ons that were installed into OBS Studio's folders
// by other means. The scan walks the plugin install target and the managed
// script folder, derives search terms from each catalog entry and returns
// one candidate record per entry whose terms match files found there:
//
//   auto candidates = scan_external_installations(app, state.settings, catalog);
//
// Candidates are never saved by the scan; adoption (commands/state.h) turns
// one into a tracked record.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/app_handle.h"
#include "models/plugin.h"
#include "models/state.h"

namespace kestrova::commands {

enum class ScanRootKind { InstallTarget, ManagedScripts };

// One regular file found below a scan root. Texts are the lossy UTF-8 form
// of the file-system names.
struct ScannedFileEntry {
  std::filesystem::path root;
  std::string relative_path;             // "/"-separated, letter case kept
  std::string relative_lower;            // relative_path with ASCII letters lower-cased
  std::string file_name;                 // lower-cased
  std::string file_stem;                 // file name without its last extension, lower-cased
  std::optional<std::string> extension;  // after the last ".", lower-cased
  ScanRootKind root_kind = ScanRootKind::InstallTarget;

  bool operator==(const ScannedFileEntry&) const = default;
};

// How deep the scan looks: a file directly in a root is at level 1.
inline constexpr int kScanMaxDepth = 8;

// Every regular file below `root`, to at most `max_depth` levels, depth
// first, each folder's entries in the order the file system lists them. A
// root that is itself a symbolic link is followed; no link below it is
// (links are neither followed nor listed, so the walk cannot loop or leave
// the root). Folders and entries that cannot be read are skipped; a missing
// root gives nothing. Never fails.
std::vector<ScannedFileEntry> walk_scan_root(const std::filesystem::path& root, ScanRootKind kind,
                                             int max_depth = kScanMaxDepth);

// True for an entry in the category "scripts" (any ASCII case), or one whose
// category, tagline and descriptions mention Lua, Python or OBS scripts.
bool is_script_plugin(const models::PluginCatalogEntry& entry);

// The search terms of a name: the trimmed, lower-cased text, its slug
// (every character that is not an ASCII letter or digit becomes "-", outer
// "-" removed), the slug with "_" for "-", and the slug without "-"; only
// those longer than 3 bytes, sorted byte by byte, without duplicates.
std::vector<std::string> token_variants(std::string_view text);

// True when the term is a whole run of tokens of one component of the
// file's lower-cased relative path: it begins where the component begins or
// after one of "/", "_", "-", "." and " ", and ends where the component ends
// or before one of them. So "move-transition" matches
// "obs-move-transition.plugin/Contents/MacOS/obs-move-transition" and
// "move-transition.lua", and "scrab" does not match
// "scrabble-scoreboard.plugin". A term holding "/" matches nothing.
bool matches_term(const ScannedFileEntry& file, std::string_view term);

// Many terms matched at once. Each path is cut at its token edges once and
// every run of whole tokens inside one component is looked up in a table of
// the terms, which finds what matches_term finds term by term:
//
//   TermIndex index;
//   index.add("move-transition", 0);
//   index.find(file.relative_lower, owners);  // appends 0 when it matches
class TermIndex {
 public:
  // Adds `term` under `owner`, a number of the caller's choosing; a term may
  // have several owners.
  void add(std::string_view term, std::uint32_t owner);
  bool empty() const { return owners_.empty(); }
  // Appends to `owners` the owners of every term that matches_term would
  // match in `relative_lower`; an owner may be appended more than once.
  void find(std::string_view relative_lower, std::vector<std::uint32_t>& owners) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // A few bits of a text's length and of its first and last bytes.
  static std::size_t shape_of(std::string_view text);

  std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>> owners_;
  std::size_t longest_ = 0;
  // Whether some term has a given shape: most runs that are no term are
  // passed over without a look in the table.
  std::bitset<1u << 16> shapes_;
};

// The candidates for the external installations below the stored OBS
// location, in catalog order. Empty when obsPath is not set, does not
// validate or is not supported, and when nothing matches. Never fails.
// An entry's terms come from its module name, its strategy's hints, its
// code-host repository's name (also without a leading "obs-") and, for a
// script, its name. A candidate's installed version is the one the first
// matched ".plugin" bundle's Info.plist declares, else the catalog's.
std::vector<models::InstalledPluginRecord> scan_external_installations(
    const AppHandle& app, const models::AppSettings& settings,
    const std::vector<models::PluginCatalogEntry>& catalog);

}  // namespace kestrova::commands
