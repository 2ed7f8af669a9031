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

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The text without Unicode white space at either end.
std::string trim_unicode_whitespace(std::string_view text);

// True for an entry in the category "scripts" (any ASCII case), or one whose
// category, tagline and descriptions mention Lua, Python or OBS scripts.
bool is_script_plugin(const models::PluginCatalogEntry& entry);

// The search terms of a name: the trimmed, lower-cased text, its slug
// (every character that is not an ASCII letter or digit becomes "-", outer
// "-" removed), the slug with "_" for "-", and the slug without "-"; only
// those longer than 3 bytes, sorted byte by byte, without duplicates.
std::vector<std::string> token_variants(std::string_view text);

// True when the file's lower-cased relative path contains the term.
bool matches_term(const ScannedFileEntry& file, std::string_view term);

// The candidates for the external installations below the stored OBS
// location, in catalog order. Empty when obsPath is not set, does not
// validate or is not supported, and when nothing matches. Never fails.
std::vector<models::InstalledPluginRecord> scan_external_installations(
    const AppHandle& app, const models::AppSettings& settings,
    const std::vector<models::PluginCatalogEntry>& catalog);

}  // namespace kestrova::commands
