/*
 * Defines how the catalog types look in JSON: word lists for the enumerations, field lists for the
 * records, and a writer for whole catalogs. Each describe overload builds its specification on the
 * first call and returns a reference to that one static object, so the reference stays valid and
 * later calls cost little. The Tag parameter carries no data and serves to pick the overload for a
 * type. Writing a catalog compactly goes through a memo that keeps the last text, so an unchanged
 * catalog is not serialised again.
 */
#include "models/plugin.h"

#include "models/catalog_memo.h"
#include "utils/json_record.h"

namespace kestrova::models {

using json::Fields;
using json::Positional;

// --- enumerations ---------------------------------------------------------------

const json::EnumSpec& describe(json::Tag<SupportedPlatform>) {
  static const json::EnumSpec spec("SupportedPlatform", {"windows", "macos", "linux"});
  return spec;
}

// The first list holds the eight current words, the second the eleven accepted when reading.
// "obs_script", "custom_dock_bundle" and "guide_only" share the value of their current word, so
// once read, the older spelling can no longer be told apart. A new word has to go into both lists.
const json::EnumSpec& describe(json::Tag<ResourceInstallType>) {
  using T = ResourceInstallType;
  // Naming the enumerators ties the reading table to them rather than to list positions, which the
  // older words would shift.
  auto v = [](T t) { return static_cast<int>(t); };
  // Older words are still read; the unknown-value message lists every
  // accepted word, each older one before the word it stands for.
  static const json::EnumSpec spec(
      "ResourceInstallType",
      {"native_plugin", "script_file", "external_installer", "zip_extract",
       "browser_source_bundle", "dock_bundle", "theme_bundle", "manual_guide"},
      {{"native_plugin", v(T::NativePlugin)},
       {"obs_script", v(T::ScriptFile)},
       {"script_file", v(T::ScriptFile)},
       {"external_installer", v(T::ExternalInstaller)},
       {"zip_extract", v(T::ZipExtract)},
       {"browser_source_bundle", v(T::BrowserSourceBundle)},
       {"custom_dock_bundle", v(T::DockBundle)},
       {"dock_bundle", v(T::DockBundle)},
       {"theme_bundle", v(T::ThemeBundle)},
       {"guide_only", v(T::ManualGuide)},
       {"manual_guide", v(T::ManualGuide)}});
  return spec;
}

// The first eleven words are those of PluginPackageFileType in the same order; "py", "lua" and
// "unknown" exist here only. The two lists are separate, so a new package format meant for both
// must be added twice.
const json::EnumSpec& describe(json::Tag<ResourcePackageType>) {
  static const json::EnumSpec spec("ResourcePackageType",
                                   {"zip", "tar.gz", "tar.xz", "exe", "msi", "pkg", "dmg", "deb",
                                    "rpm", "appimage", "url", "py", "lua", "unknown"});
  return spec;
}

// Narrower than ResourcePackageType: a package's "fileType" has no word for a bare script or an
// unknown format.
const json::EnumSpec& describe(json::Tag<PluginPackageFileType>) {
  static const json::EnumSpec spec("PluginPackageFileType",
                                   {"zip", "tar.gz", "tar.xz", "exe", "msi", "pkg", "dmg", "deb",
                                    "rpm", "appimage", "url"});
  return spec;
}

// A vocabulary of its own, sharing no word with ResourceInstallType: "guide" belongs here,
// "manual_guide" there.
const json::EnumSpec& describe(json::Tag<PluginPackageInstallType>) {
  static const json::EnumSpec spec("PluginPackageInstallType", {"archive", "external", "guide"});
  return spec;
}

// These words are joined with hyphens, whereas ResourceInstallType uses underscores; the spelling
// is part of the data format.
const json::EnumSpec& describe(json::Tag<PluginInstallStrategyKind>) {
  static const json::EnumSpec spec("PluginInstallStrategyKind",
                                   {"obs-plugin", "standalone-tool", "hybrid"});
  return spec;
}

// --- parts of an entry ------------------------------------------------------------

const json::RecordSpec& describe(json::Tag<PluginPackage>) {
  using R = PluginPackage;
  // The strings are the JSON keys, so a member can be renamed freely but a changed string changes
  // the format. The order of the calls is the order of values in the positional form: a field
  // inserted in the middle shifts those after it. `recommended` and `notes` are defaulted and may
  // be left out.
  static const json::RecordSpec spec = Fields<R>("PluginPackage")
                                           .required<&R::id>("id")
                                           .required<&R::os>("os")
                                           .required<&R::label>("label")
                                           .required<&R::file_type>("fileType")
                                           .required<&R::install_type>("installType")
                                           .required<&R::download_url>("downloadUrl")
                                           .defaulted<&R::recommended>("recommended")
                                           .defaulted<&R::notes>("notes")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<PluginInstallStrategy>) {
  using R = PluginInstallStrategy;
  // The positional form needs at least `kind` (null allowed).
  static const json::RecordSpec spec =
      Fields<R>("PluginInstallStrategy")
          .optional<&R::kind>("kind")
          .defaulted<&R::module_name_aliases>("moduleNameAliases")
          .defaulted<&R::binary_name_hints>("binaryNameHints")
          .defaulted<&R::resource_dir_hints>("resourceDirHints")
          .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<PluginPrimaryEntryFile>) {
  using R = PluginPrimaryEntryFile;
  // Three required values, in positional form the role, the label and then the path. With nothing
  // defaulted or optional, leaving one out is an error in either form.
  static const json::RecordSpec spec = Fields<R>("PluginPrimaryEntryFile")
                                           .required<&R::role>("role")
                                           .required<&R::label>("label")
                                           .required<&R::relative_path>("relativePath")
                                           .build();
  return spec;
}

const json::RecordSpec& describe(json::Tag<PluginSetupAction>) {
  using R = PluginSetupAction;
  // MayEnd lets the positional form stop before `entryRole`, so an array of three values is
  // accepted as well as one of four.
  static const json::RecordSpec spec =
      Fields<R>("PluginSetupAction")
          .required<&R::kind>("kind")
          .required<&R::label>("label")
          .required<&R::description>("description")
          .optional<&R::entry_role>("entryRole", Positional::MayEnd)
          .build();
  return spec;
}

// --- the catalog entry ---------------------------------------------------------------

PluginCatalogEntry::PluginCatalogEntry() = default;

// Several keys look alike but fill separate members: "verified" and "verifiedSource",
// "downloadCount" and "downloadCountRaw", "updatedAt" and "lastUpdated", "installType" and
// "resourceInstallType". The three read_only lines add second spellings for reading, such as
// "minObsVersion" for "minOBSVersion"; they name fields already listed and so do not count towards
// the 54 positional values.
const json::RecordSpec& describe(json::Tag<PluginCatalogEntry>) {
  using R = PluginCatalogEntry;
  // In the positional form every field up to `packages` must be given, except
  // the defaulted lists and flag and four optional fields, which may be left
  // off; since `packages` comes last, the array still needs all 54 values.
  static const json::RecordSpec spec =
      Fields<R>("PluginCatalogEntry")
          .required<&R::id>("id")
          .required<&R::module_name>("moduleName")
          .required<&R::name>("name")
          .required<&R::tagline>("tagline")
          .required<&R::description>("description")
          .required<&R::long_description>("longDescription")
          .required<&R::author>("author")
          .required<&R::version>("version")
          .required<&R::supported_platforms>("supportedPlatforms")
          .required<&R::supported_obs_versions>("supportedOBSVersions")
          .required<&R::min_obs_version>("minOBSVersion")
          .optional<&R::max_obs_version>("maxOBSVersion")
          .required<&R::category>("category")
          .required<&R::homepage_url>("homepageUrl")
          .optional<&R::source_url>("sourceUrl")
          .optional<&R::official_obs_url>("officialObsUrl")
          .optional<&R::github_url>("githubUrl")
          .optional<&R::release_url>("releaseUrl")
          .optional<&R::github_repo>("githubRepo")
          .optional<&R::github_release_url>("githubReleaseUrl")
          .optional<&R::github_release_tag>("githubReleaseTag")
          .optional<&R::updated_at>("updatedAt")
          .optional<&R::resource_install_type>("resourceInstallType", Positional::MayEnd)
          .optional<&R::install_type>("installType")
          .optional<&R::package_type>("packageType", Positional::MayEnd)
          .optional<&R::file_type>("fileType")
          .optional<&R::resource_type>("resourceType")
          .optional<&R::verified_source>("verifiedSource")
          .optional<&R::download_count_raw>("downloadCountRaw")
          .optional<&R::github_stars>("githubStars")
          .defaulted<&R::search_tags>("searchTags")
          .defaulted<&R::preferred_asset_patterns>("preferredAssetPatterns")
          .optional<&R::fallback_install_type>("fallbackInstallType")
          .required<&R::icon_key>("iconKey")
          .optional<&R::icon_url>("iconUrl")
          .required<&R::screenshots>("screenshots")
          .required<&R::install_notes>("installNotes")
          .required<&R::verified>("verified")
          .required<&R::featured>("featured")
          .required<&R::guide_only>("guideOnly")
          .defaulted<&R::download_button_present>("downloadButtonPresent")
          .optional<&R::manual_install_url>("manualInstallUrl")
          .optional<&R::managed_extract_path>("managedExtractPath", Positional::MayEnd)
          .defaulted<&R::primary_entry_files>("primaryEntryFiles")
          .defaulted<&R::install_instructions>("installInstructions")
          .defaulted<&R::obs_followup_steps>("obsFollowupSteps")
          .defaulted<&R::setup_actions>("setupActions")
          .optional<&R::status_note>("statusNote")
          .required<&R::last_updated>("lastUpdated")
          .required<&R::download_count>("downloadCount")
          .required<&R::accent_from>("accentFrom")
          .required<&R::accent_to>("accentTo")
          .optional<&R::install_strategy>("installStrategy", Positional::MayEnd)
          .required<&R::packages>("packages")
          .read_only("supportedObsVersions", "supportedOBSVersions")
          .read_only("minObsVersion", "minOBSVersion")
          .read_only("maxObsVersion", "maxOBSVersion")
          .build();
  return spec;
}

// Writes a whole catalog, taking the text from the memo when the writer is compact. The kept text
// is compact too, so it would be wrong inside indented output, and that case is serialised afresh.
void stream_value(json::Writer& out, const std::vector<PluginCatalogEntry>& catalog) {
  if (!out.compact()) {
    // The json:: qualifier and explicit element type choose the general list writer. An
    // unqualified call could select this very function again and recurse without end.
    json::stream_value<PluginCatalogEntry>(out, catalog);
    return;
  }
  // Shared by all callers and threads, and holds one catalog with its text. A different catalog
  // replaces it, so alternating between two gains nothing. Even a hit compares the full catalogs,
  // which takes time but builds no text.
  static CatalogMemo<std::string> written;
  // The shared pointer keeps the text alive while it is written out, even if another thread
  // replaces the memo's value meanwhile. The lambda runs outside the memo's lock, so two threads
  // may both build the text at first; either result is good.
  const auto text = written.get(catalog, [](const std::vector<PluginCatalogEntry>& c) {
    std::string t;
    {
      // The inner block destroys the writer before `t` is returned, so the writer is finished with
      // the string by the time it is handed over.
      json::Writer w(t, -1);
      json::stream_value<PluginCatalogEntry>(w, c);
    }
    return t;
  });
  // Inserts the text as one finished JSON value. Passing it as an ordinary string would quote and
  // escape it.
  out.written_value(*text);
}

}  // namespace kestrova::models
