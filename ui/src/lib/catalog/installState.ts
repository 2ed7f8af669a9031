import type { InstalledPluginRecord, InstallMethod, PluginCatalogEntry } from "../types";
import { PRODUCT_NAME } from "./productTexts";
import { isVersionOlder } from "./versions";

export type PluginState = "install" | "installed" | "update-available" | "installed-externally";

export type ThemeFormat = "modern" | "legacy-qss" | "unknown";

/** How an installed record came to be; null when nothing is installed. */
export function installMethodOf(record: InstalledPluginRecord | null | undefined): InstallMethod | null {
  if (!record) {
    return null;
  }
  if (record.installMethod) {
    return record.installMethod;
  }
  if (record.sourceType === "external-installer") {
    return "installer";
  }
  return record.managed ? "managed" : "external";
}

export function installMethodLabel(record: InstalledPluginRecord | null | undefined): string {
  switch (installMethodOf(record)) {
    case "managed":
      return `Installed by ${PRODUCT_NAME}`;
    case "installer":
      return "Installed using external installer";
    case "external":
      return "Installed outside the app";
    default:
      return "Not installed";
  }
}

export function pluginState(entry: PluginCatalogEntry, record: InstalledPluginRecord | null | undefined): PluginState {
  if (!record) {
    return "install";
  }
  if (installMethodOf(record) === "external") {
    return "installed-externally";
  }
  if (isVersionOlder(record.installedVersion, entry.version)) {
    return "update-available";
  }
  return "installed";
}

/** Which kind of theme files an installed theme carries. */
export function themeFormat(record: InstalledPluginRecord | null | undefined): ThemeFormat {
  const files = record?.installedFiles ?? [];
  if (files.some((file) => /\.(obt|ovt)$/i.test(file))) {
    return "modern";
  }
  if (files.some((file) => /\.qss$/i.test(file))) {
    return "legacy-qss";
  }
  return "unknown";
}
