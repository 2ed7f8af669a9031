import type { InstalledPluginRecord, PluginCatalogEntry, ResourceInstallType } from "../types";

/** The install type the page acts on; theme resources count as theme bundles. */
export function effectiveInstallType(entry: PluginCatalogEntry): ResourceInstallType | null {
  const declared = entry.resourceInstallType;
  if (declared && declared !== "manual_guide") {
    return declared;
  }
  if (entry.resourceType === "theme") {
    return "theme_bundle";
  }
  return declared;
}

export function isThemeEntry(entry: PluginCatalogEntry): boolean {
  return effectiveInstallType(entry) === "theme_bundle";
}

const SCRIPT_TEXT_PATTERNS = [
  /\b(lua|python)\s+script\b/,
  /\bobs\s+script\b/,
  /\bscript plugin\b/,
  /tools\s*(?:->|→)\s*scripts/,
];

const NON_SCRIPT_SOURCES = new Set(["archive", "external-installer", "standalone-tool"]);

/**
 * Whether an entry (or what was installed for it) is an OBS script. The installed
 * record decides first, then the downloaded asset's name, then the entry's texts.
 */
export function isScriptEntry(
  entry: PluginCatalogEntry | null | undefined,
  record?: InstalledPluginRecord | null,
  assetName?: string | null,
): boolean {
  if (record?.sourceType === "script") {
    return true;
  }
  if (record && NON_SCRIPT_SOURCES.has(record.sourceType)) {
    return false;
  }
  if (assetName && /\.(lua|py)$/i.test(assetName)) {
    return true;
  }
  if (!entry) {
    return false;
  }
  if (entry.category.toLowerCase() === "scripts" || entry.resourceInstallType === "script_file") {
    return true;
  }
  const text = [
    entry.category,
    entry.tagline,
    entry.description,
    entry.longDescription,
    entry.homepageUrl,
    entry.sourceUrl,
    entry.manualInstallUrl,
  ]
    .filter((part): part is string => typeof part === "string" && part !== "")
    .join(" ")
    .toLowerCase();
  return SCRIPT_TEXT_PATTERNS.some((pattern) => pattern.test(text));
}

const KIND_LABELS = new Map<string, string>([
  ["dock_bundle", "Dock Extension"],
  ["browser_source_bundle", "Browser Widget"],
  ["theme_bundle", "OBS Theme"],
  ["zip_extract", "Tool Bundle"],
]);

/** The short kind name of an entry: "OBS Script", "OBS Theme", "OBS Plugin" and so on. */
export function installKindLabel(
  entry: PluginCatalogEntry | null | undefined,
  record?: InstalledPluginRecord | null,
  assetName?: string | null,
): string {
  if (isScriptEntry(entry, record, assetName)) {
    return "OBS Script";
  }
  const type = entry ? effectiveInstallType(entry) : null;
  return (type && KIND_LABELS.get(type)) || "OBS Plugin";
}

const RESOURCE_INSTALL_TYPE_LABELS = new Map<string, string>([
  ["native_plugin", "OBS plugin package"],
  ["script_file", "OBS Script"],
  ["external_installer", "Guided installer"],
  ["zip_extract", "Extracted bundle"],
  ["browser_source_bundle", "Browser source bundle"],
  ["dock_bundle", "Dock bundle"],
  ["theme_bundle", "OBS Theme"],
]);

/** How an install type is named on cards and badges; unknown types are guides. */
export function resourceInstallTypeLabel(type: string | null | undefined): string {
  return (type && RESOURCE_INSTALL_TYPE_LABELS.get(type)) || "Guide-only resource";
}
