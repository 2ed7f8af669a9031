#pragma once

// Records of the built-in plugin catalog: one catalog entry and the parts it
// is made of. Each is a plain value; its JSON layout (keys, order, defaults,
// keys accepted only on reading) is declared in plugin.cpp and used through
// the generic reader and writer. Texts are SharedText: read from a
// compiled-in document they view it instead of holding a copy.
//
//   auto entries = json::read_json<std::vector<models::PluginCatalogEntry>>(text);
//   std::string written = json::to_compact(entry);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json_schema.h"
#include "utils/shared_text.h"

namespace kestrova::json {
class Writer;
}

namespace kestrova::models {

// --- enumerations ---------------------------------------------------------------

enum class SupportedPlatform { Windows, Macos, Linux };

// How an imported resource is installed. "obs_script", "custom_dock_bundle"
// and "guide_only" are read as ScriptFile, DockBundle and ManualGuide.
enum class ResourceInstallType {
  NativePlugin,
  ScriptFile,
  ExternalInstaller,
  ZipExtract,
  BrowserSourceBundle,
  DockBundle,
  ThemeBundle,
  ManualGuide,
};

// Kind of the downloadable package of an imported resource.
enum class ResourcePackageType {
  Zip,
  TarGz,
  TarXz,
  Exe,
  Msi,
  Pkg,
  Dmg,
  Deb,
  Rpm,
  AppImage,
  Url,
  Py,
  Lua,
  Unknown,
};

// Kind of file behind a package's or release asset's download URL.
enum class PluginPackageFileType { Zip, TarGz, TarXz, Exe, Msi, Pkg, Dmg, Deb, Rpm, AppImage, Url };

// How an install handles a package or release asset.
enum class PluginPackageInstallType { Archive, External, Guide };

// The archive layout the install planner tries first for an entry.
enum class PluginInstallStrategyKind { ObsPlugin, StandaloneTool, Hybrid };

// --- parts of an entry ------------------------------------------------------------

// One downloadable package of a curated entry for one operating system.
struct PluginPackage {
  SharedText id;
  SupportedPlatform os = SupportedPlatform::Macos;
  SharedText label;
  PluginPackageFileType file_type = PluginPackageFileType::Zip;
  PluginPackageInstallType install_type = PluginPackageInstallType::Archive;
  SharedText download_url;
  bool recommended = false;
  std::vector<SharedText> notes;

  bool operator==(const PluginPackage&) const = default;
};

// Hints for the install planner and the external-installation scan.
struct PluginInstallStrategy {
  std::optional<PluginInstallStrategyKind> kind;
  std::vector<SharedText> module_name_aliases;
  std::vector<SharedText> binary_name_hints;
  std::vector<SharedText> resource_dir_hints;

  bool operator==(const PluginInstallStrategy&) const = default;
};

// A file of an installed resource that the user works with afterwards.
struct PluginPrimaryEntryFile {
  SharedText role;
  SharedText label;
  SharedText relative_path;

  bool operator==(const PluginPrimaryEntryFile&) const = default;
};

// A step the user still takes in OBS Studio after an install.
struct PluginSetupAction {
  SharedText kind;
  SharedText label;
  SharedText description;
  std::optional<SharedText> entry_role;

  bool operator==(const PluginSetupAction&) const = default;
};

// --- the catalog entry ---------------------------------------------------------------

// One add-on of the built-in catalog. Fields are in the written order.
// An absent optional text (written as null) is distinct from an empty one.
struct PluginCatalogEntry {
  // Defined out of line, so that a value-initialised entry (as a vector
  // makes them) is built member by member, not zero-filled first.
  PluginCatalogEntry();

  SharedText id;
  SharedText module_name;
  SharedText name;
  SharedText tagline;
  SharedText description;
  SharedText long_description;
  SharedText author;
  SharedText version;
  std::vector<SupportedPlatform> supported_platforms;
  SharedText supported_obs_versions;
  SharedText min_obs_version;
  std::optional<SharedText> max_obs_version;
  SharedText category;
  SharedText homepage_url;
  std::optional<SharedText> source_url;
  std::optional<SharedText> official_obs_url;
  std::optional<SharedText> github_url;
  std::optional<SharedText> release_url;
  std::optional<SharedText> github_repo;
  std::optional<SharedText> github_release_url;
  std::optional<SharedText> github_release_tag;
  std::optional<SharedText> updated_at;
  std::optional<ResourceInstallType> resource_install_type;
  std::optional<SharedText> install_type;
  std::optional<ResourcePackageType> package_type;
  std::optional<SharedText> file_type;
  std::optional<SharedText> resource_type;
  std::optional<SharedText> verified_source;
  std::optional<std::uint64_t> download_count_raw;
  std::optional<std::uint64_t> github_stars;
  std::vector<SharedText> search_tags;
  std::vector<SharedText> preferred_asset_patterns;
  std::optional<PluginPackageInstallType> fallback_install_type;
  SharedText icon_key;
  std::optional<SharedText> icon_url;
  std::vector<SharedText> screenshots;
  std::vector<SharedText> install_notes;
  bool verified = false;
  bool featured = false;
  bool guide_only = false;
  bool download_button_present = false;
  std::optional<SharedText> manual_install_url;
  std::optional<SharedText> managed_extract_path;
  std::vector<PluginPrimaryEntryFile> primary_entry_files;
  std::vector<SharedText> install_instructions;
  std::vector<SharedText> obs_followup_steps;
  std::vector<PluginSetupAction> setup_actions;
  std::optional<SharedText> status_note;
  SharedText last_updated;
  SharedText download_count;
  SharedText accent_from;
  SharedText accent_to;
  std::optional<PluginInstallStrategy> install_strategy;
  std::vector<PluginPackage> packages;

  bool operator==(const PluginCatalogEntry&) const = default;
};

// --- JSON layouts -------------------------------------------------------------------

const json::EnumSpec& describe(json::Tag<SupportedPlatform>);
const json::EnumSpec& describe(json::Tag<ResourceInstallType>);
const json::EnumSpec& describe(json::Tag<ResourcePackageType>);
const json::EnumSpec& describe(json::Tag<PluginPackageFileType>);
const json::EnumSpec& describe(json::Tag<PluginPackageInstallType>);
const json::EnumSpec& describe(json::Tag<PluginInstallStrategyKind>);

const json::RecordSpec& describe(json::Tag<PluginPackage>);
const json::RecordSpec& describe(json::Tag<PluginInstallStrategy>);
const json::RecordSpec& describe(json::Tag<PluginPrimaryEntryFile>);
const json::RecordSpec& describe(json::Tag<PluginSetupAction>);
const json::RecordSpec& describe(json::Tag<PluginCatalogEntry>);

// A catalog as a JSON array. The catalog is built into the program, so each
// call writes an equal one: the compact text of the last catalog written is
// kept and written again while the catalog equals the one it came from.
void stream_value(json::Writer& out, const std::vector<PluginCatalogEntry>& catalog);

}  // namespace kestrova::models
