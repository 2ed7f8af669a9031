// Installed records paired with their catalog entries, which managed installs
// have a newer catalog version that can be installed on this platform, and the
// install options an update uses. The Dashboard and the Updates page show the
// same selection (the Dashboard sorted by name); the Installed and Diagnostics
// pages pair records with entries the same way.

import type { BootstrapPayload, InstalledPluginRecord, PluginCatalogEntry } from "../types";
import { installMethodOf } from "./installState";
import { hasCodeHostSource } from "./links";
import { preferredPackage } from "./platforms";
import { installReadiness } from "./readiness";
import { isVersionOlder } from "./versions";

/** An installed record with its catalog entry. */
export interface TrackedPair {
  entry: PluginCatalogEntry;
  record: InstalledPluginRecord;
}

/** Install options of an update: overwrite, and the curated package unless a code host serves it. */
export interface UpdateInstallOptions {
  overwrite: boolean;
  packageId: string | null;
}

/** Catalog entries by id; of two entries with one id the later one wins. */
export function catalogIndex(plugins: readonly PluginCatalogEntry[]): Map<string, PluginCatalogEntry> {
  const index = new Map<string, PluginCatalogEntry>();
  for (const entry of plugins) {
    index.set(entry.id, entry);
  }
  return index;
}

/** Installed records paired with their catalog entries; records outside the catalog are dropped. */
export function trackedPairs(bootstrap: BootstrapPayload): TrackedPair[] {
  const index = catalogIndex(bootstrap.plugins);
  const pairs: TrackedPair[] = [];
  for (const record of bootstrap.installedPlugins) {
    const entry = index.get(record.pluginId);
    if (entry) {
      pairs.push({ entry, record });
    }
  }
  return pairs;
}

/** The package an install of this entry asks for: none when a code host serves it. */
export function packageIdFor(entry: PluginCatalogEntry, platform: string): string | null {
  if (hasCodeHostSource(entry)) {
    return null;
  }
  return preferredPackage(entry, platform)?.id ?? null;
}

export function updateOptionsFor(entry: PluginCatalogEntry, platform: string): UpdateInstallOptions {
  return { overwrite: true, packageId: packageIdFor(entry, platform) };
}

/** A managed, fully installed record whose entry is installable here and newer in the catalog. */
export function isUpdateEligible(entry: PluginCatalogEntry, record: InstalledPluginRecord, platform: string): boolean {
  return (
    installMethodOf(record) === "managed" &&
    record.installKind === "full" &&
    installReadiness(entry, platform).canInstall &&
    isVersionOlder(record.installedVersion, entry.version)
  );
}

/** Eligible entries with their records, in catalog order. */
export function eligibleUpdates(bootstrap: BootstrapPayload): TrackedPair[] {
  const records = new Map<string, InstalledPluginRecord>();
  for (const record of bootstrap.installedPlugins) {
    if (!records.has(record.pluginId)) {
      records.set(record.pluginId, record);
    }
  }
  const pairs: TrackedPair[] = [];
  for (const entry of bootstrap.plugins) {
    const record = records.get(entry.id);
    if (record && isUpdateEligible(entry, record, bootstrap.currentPlatform)) {
      pairs.push({ entry, record });
    }
  }
  return pairs;
}
