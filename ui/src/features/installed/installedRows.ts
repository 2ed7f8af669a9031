// The Installed page's rows: tracked installs (working or needing attention)
// and add-ons whose last recorded action was a removal, built from one
// bootstrap reply.

import {
  PRODUCT_NAME,
  catalogIndex,
  installLocations,
  installMethodLabel,
  installMethodOf,
  installReadiness,
  isScriptEntry,
  isThemeEntry,
  isVersionOlder,
  preferredPackage,
  primaryInstallLocation,
  themeFormat,
  trackedPairs,
  type InstallLocation,
  type InstallReadiness,
} from "../../lib/catalogRules";
import type { BootstrapPayload, InstallHistoryEntry, InstalledPluginRecord, PluginCatalogEntry, PluginPackage } from "../../lib/types";

export type TrackedSection = "installed" | "attention";
export type RowTone = "success" | "warning" | "danger" | "neutral";

export interface TrackedRow {
  entry: PluginCatalogEntry;
  record: InstalledPluginRecord;
  section: TrackedSection;
  statusLabel: string;
  statusTone: RowTone;
  helperText: string;
  ownershipLabel: string;
  compatibility: InstallReadiness;
  recommendedPackage: PluginPackage | null;
  isInstallerInstall: boolean;
  isExternalInstall: boolean;
  isScriptEntry: boolean;
  isStandaloneTool: boolean;
  isScriptAttachPending: boolean;
  installLocations: InstallLocation[];
  primaryInstallLocation: InstallLocation | null;
  canDelete: boolean;
  sourcePage: string | null;
}

export interface RemovedRow {
  pluginId: string;
  plugin: PluginCatalogEntry | null;
  pluginName: string;
  helperText: string;
  removedAt: string;
  removedVersion: string | null;
  installLocation: string | null;
  sourcePage: string | null;
  compatibility: InstallReadiness | null;
  recommendedPackage: PluginPackage | null;
}

/** The entry's source page: its source, else its manual install page, else its homepage. */
export function sourcePageUrl(entry: PluginCatalogEntry | null | undefined): string | null {
  if (!entry) {
    return null;
  }
  return entry.sourceUrl || entry.manualInstallUrl || entry.homepageUrl || null;
}

interface RowStatus {
  statusLabel: string;
  statusTone: RowTone;
  helperText: string;
}

function rowStatus(entry: PluginCatalogEntry, record: InstalledPluginRecord, flags: {
  script: boolean;
  tool: boolean;
  scriptPending: boolean;
}): RowStatus {
  const method = installMethodOf(record);
  if (record.status === "missing-files" || record.verificationStatus === "missing-files") {
    return {
      statusLabel: "Missing installation files",
      statusTone: "danger",
      helperText: flags.script
        ? "The script record still exists, but one or more tracked files are missing from the OBS scripts folder."
        : flags.tool
          ? "This tool was installed before, but one or more tracked files are no longer present in its install folder."
          : `${PRODUCT_NAME} expected this plugin in your OBS folders, but one or more tracked files are missing.`,
    };
  }
  if (record.status === "manual-step") {
    let helperText: string;
    if (flags.scriptPending) {
      helperText = "The script file was copied successfully, but OBS still needs you to add it in Tools -> Scripts.";
    } else if (isThemeEntry(entry)) {
      helperText =
        themeFormat(record) === "legacy-qss"
          ? "Theme files were copied into your OBS themes folder, but this package only contains a legacy .qss theme. Recent OBS builds may not list it in the theme picker."
          : `Theme files were copied into your OBS themes folder, but ${PRODUCT_NAME} could not fully verify that OBS can load this theme.`;
    } else if (flags.tool) {
      helperText =
        "The files are present, but the last setup step still needs to be completed before this tool is fully ready.";
    } else {
      helperText = `The install started, but ${PRODUCT_NAME} could not verify the final plugin files yet.`;
    }
    return { statusLabel: "Installation incomplete", statusTone: "warning", helperText };
  }
  if (isVersionOlder(record.installedVersion, entry.version)) {
    return {
      statusLabel: "Update available",
      statusTone: "warning",
      helperText: `A newer catalog version is available. Reinstall to move from v${record.installedVersion} to v${entry.version}.`,
    };
  }
  if (method === "external") {
    return {
      statusLabel: "Installed",
      statusTone: "neutral",
      helperText: `This plugin was installed outside ${PRODUCT_NAME}. Because it was not fully installed by the app, it cannot be removed automatically from here. To uninstall this plugin, use your system's app manager or the plugin's own uninstaller.`,
    };
  }
  if (method === "installer") {
    return {
      statusLabel: "Installed",
      statusTone: "neutral",
      helperText: `This plugin was installed using an external installer. ${PRODUCT_NAME} helped start the installation, but the plugin was installed by its own installer. Because of that, it cannot be removed automatically from here. To uninstall this plugin, use your system's app manager or the plugin's own uninstaller.`,
    };
  }
  return {
    statusLabel: "Installed",
    statusTone: "success",
    helperText: "All tracked installation files are present and the plugin is ready to use.",
  };
}

export function buildTrackedRow(entry: PluginCatalogEntry, record: InstalledPluginRecord, platform: string): TrackedRow {
  const method = installMethodOf(record);
  const script = isScriptEntry(entry, record);
  const tool = record.sourceType === "standalone-tool";
  const scriptPending = record.status === "manual-step" && record.sourceType === "script";
  const attention =
    record.status === "manual-step" || record.status === "missing-files" || record.verificationStatus === "missing-files";
  return {
    entry,
    record,
    section: attention ? "attention" : "installed",
    ...rowStatus(entry, record, { script, tool, scriptPending }),
    ownershipLabel: installMethodLabel(record),
    compatibility: installReadiness(entry, platform),
    recommendedPackage: preferredPackage(entry, platform),
    isInstallerInstall: method === "installer",
    isExternalInstall: method === "external",
    isScriptEntry: script,
    isStandaloneTool: tool,
    isScriptAttachPending: scriptPending,
    installLocations: installLocations(entry, record),
    primaryInstallLocation: primaryInstallLocation(entry, record),
    canDelete:
      record.managed &&
      (record.installedFiles.length > 0 ||
        (record.sourceType !== "external-installer" && record.sourceType !== "manual")),
    sourcePage: sourcePageUrl(entry),
  };
}

/** One row per installed record in the catalog, in the order of the installed list. */
export function buildTrackedRows(bootstrap: BootstrapPayload): TrackedRow[] {
  return trackedPairs(bootstrap).map(({ entry, record }) => buildTrackedRow(entry, record, bootstrap.currentPlatform));
}

/** The latest history entry of each plugin id, in order of each id's first appearance. */
function latestEntries(history: readonly InstallHistoryEntry[]): InstallHistoryEntry[] {
  const latest = new Map<string, { entry: InstallHistoryEntry; time: number }>();
  for (const entry of history) {
    const parsed = Date.parse(entry.timestamp);
    const time = Number.isNaN(parsed) ? Number.NEGATIVE_INFINITY : parsed;
    const held = latest.get(entry.pluginId);
    // Of equal times the later entry in the list wins.
    if (!held || time >= held.time) {
      latest.set(entry.pluginId, { entry, time });
    }
  }
  return [...latest.values()].map(({ entry }) => entry);
}

export function buildRemovedRows(bootstrap: BootstrapPayload): RemovedRow[] {
  const index = catalogIndex(bootstrap.plugins);
  const tracked = new Set(bootstrap.installedPlugins.map((record) => record.pluginId));
  const rows: RemovedRow[] = [];
  for (const entry of latestEntries(bootstrap.installHistory)) {
    if (tracked.has(entry.pluginId) || entry.action !== "uninstall") {
      continue;
    }
    const plugin = index.get(entry.pluginId) ?? null;
    rows.push({
      pluginId: entry.pluginId,
      plugin,
      pluginName: plugin?.name || entry.pluginName,
      helperText: entry.installLocation
        ? `This plugin was removed from ${entry.installLocation}. Install it again if you want to restore it.`
        : "This plugin was removed from your OBS setup. Install it again if you want to restore it.",
      removedAt: entry.timestamp,
      removedVersion: entry.version ?? null,
      installLocation: entry.installLocation ?? null,
      sourcePage: sourcePageUrl(plugin),
      compatibility: plugin ? installReadiness(plugin, bootstrap.currentPlatform) : null,
      recommendedPackage: plugin ? preferredPackage(plugin, bootstrap.currentPlatform) : null,
    });
  }
  return rows;
}

/** The search text as the page filters with it: trimmed and lower-cased. */
export function normaliseQuery(query: string): string {
  return query.trim().toLowerCase();
}

function contains(parts: ReadonlyArray<string | null | undefined>, query: string): boolean {
  return parts
    .filter((part): part is string => Boolean(part))
    .join(" ")
    .toLowerCase()
    .includes(query);
}

export function trackedRowMatches(row: TrackedRow, query: string): boolean {
  if (query === "") {
    return true;
  }
  return contains([row.entry.name, row.entry.author, row.entry.category, row.statusLabel, row.helperText], query);
}

export function removedRowMatches(row: RemovedRow, query: string): boolean {
  if (query === "") {
    return true;
  }
  return contains([row.pluginName, row.plugin?.author, row.plugin?.category, row.helperText], query);
}

/** A row whose next step happens in a folder rather than through a reinstall. */
export function isFolderMode(row: TrackedRow): boolean {
  return (
    row.section === "attention" &&
    (row.isScriptAttachPending || (row.record.status === "manual-step" && row.isStandaloneTool))
  );
}

export interface InstalledGroups {
  installed: TrackedRow[];
  attention: TrackedRow[];
  removed: RemovedRow[];
  visibleCount: number;
}

export function installedGroups(bootstrap: BootstrapPayload, query: string): InstalledGroups {
  const normalised = normaliseQuery(query);
  const tracked = buildTrackedRows(bootstrap).filter((row) => trackedRowMatches(row, normalised));
  const removed = buildRemovedRows(bootstrap).filter((row) => removedRowMatches(row, normalised));
  const installed = tracked.filter((row) => row.section === "installed");
  const attention = tracked.filter((row) => row.section === "attention");
  return { installed, attention, removed, visibleCount: tracked.length + removed.length };
}
