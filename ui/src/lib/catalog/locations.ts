import type { InstalledPluginRecord, PluginCatalogEntry, PluginPrimaryEntryFile } from "../types";
import { isThemeEntry } from "./installKinds";
import { themeFormat } from "./installState";
import { joinPath, toFileUrl } from "./paths";
import { PRODUCT_NAME } from "./productTexts";

/** A folder of an installed plugin that the page can reveal. */
export interface InstallLocation {
  id: string;
  label: string;
  path: string;
  /** Text of the button that reveals the folder. */
  openLabel: string;
  description: string;
  isPrimary?: boolean;
}

/** An entry file of an installed resource, resolved on disk. */
export interface EntryFileLocation extends PluginPrimaryEntryFile {
  absolutePath: string;
  fileUrl: string;
}

function pathSegments(file: string): string[] {
  return file
    .replace(/\\/g, "/")
    .split("/")
    .filter((segment) => segment !== "");
}

/**
 * The top folder of a plugin's tracked files: the first one named like the
 * module (or an alias), or holding a "bin" or "data" folder; else the top folder
 * of the first tracked file.
 */
export function pluginRootFolder(entry: PluginCatalogEntry, files: readonly string[]): string | null {
  const names = new Set(
    [entry.moduleName, ...(entry.installStrategy?.moduleNameAliases ?? [])]
      .map((name) => name.trim().toLowerCase())
      .filter((name) => name !== ""),
  );
  const split = files.map(pathSegments).filter((segments) => segments.length > 0);
  const matched = split.find(
    (segments) => names.has(segments[0].toLowerCase()) || segments[1] === "bin" || segments[1] === "data",
  );
  return (matched ?? split[0])?.[0] ?? null;
}

function pathKey(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+/g, "/").replace(/\/$/, "").toLowerCase();
}

function archiveLocations(location: string, root: string, files: readonly string[]): InstallLocation[] {
  const subfolders = files
    .map(pathSegments)
    .filter((segments) => segments.length >= 3 && segments[0] === root)
    .map((segments) => segments[1]);
  const hasBin = subfolders.includes("bin");
  const hasData = subfolders.includes("data");
  const hasOther = subfolders.some((name) => name !== "bin" && name !== "data");

  const records: InstallLocation[] = [];
  if (hasBin) {
    records.push({
      id: "plugin-binary-path",
      label: "Plugin binary path",
      path: joinPath(location, root, "bin"),
      openLabel: "Open Plugin Folder",
      description: "OBS loads the plugin binaries from this folder.",
      isPrimary: true,
    });
  }
  if (hasData) {
    records.push({
      id: "plugin-data-path",
      label: "Data path",
      path: joinPath(location, root, "data"),
      openLabel: "Open Data Folder",
      description: "Plugin resources and support files are installed here.",
      isPrimary: false,
    });
  }
  if (!hasBin || hasOther) {
    records.push({
      id: "plugin-install-path",
      label: hasBin ? "Plugin root path" : "Install path",
      path: joinPath(location, root),
      openLabel: "Open Install Folder",
      description: hasBin ? "The managed plugin bundle lives under this root." : "Installed into your OBS plugin directory.",
      isPrimary: !hasBin,
    });
  }

  const seen = new Set<string>();
  return records.filter((record) => {
    const key = `${record.label}\u0000${pathKey(record.path)}`;
    if (seen.has(key)) {
      return false;
    }
    seen.add(key);
    return true;
  });
}

/** The folders worth showing for an installed plugin, most useful first. */
export function installLocations(
  entry: PluginCatalogEntry | null | undefined,
  record: InstalledPluginRecord | null | undefined,
): InstallLocation[] {
  const location = record?.installLocation;
  if (!record || !location) {
    return [];
  }
  if (entry && isThemeEntry(entry)) {
    return [
      {
        id: "theme-path",
        label: "Theme path",
        path: location,
        openLabel: "Open Theme Folder",
        description:
          themeFormat(record) === "legacy-qss"
            ? "Installed as an OBS theme in your OBS themes directory. This package only includes a legacy .qss theme file."
            : "Installed as an OBS theme in your OBS themes directory.",
        isPrimary: true,
      },
    ];
  }
  if (record.sourceType === "script") {
    return [
      {
        id: "scripts-path",
        label: "Scripts path",
        path: location,
        openLabel: "Open Scripts Folder",
        description: "Installed into your OBS scripts directory.",
        isPrimary: true,
      },
    ];
  }
  if (record.sourceType === "standalone-tool") {
    return [
      {
        id: "managed-tools-path",
        label: "Managed tools path",
        path: location,
        openLabel: "Open Tool Folder",
        description: `Managed by ${PRODUCT_NAME} in the desktop tools library.`,
        isPrimary: true,
      },
    ];
  }
  if (entry && record.sourceType === "archive" && record.installedFiles.length > 0) {
    const root = pluginRootFolder(entry, record.installedFiles);
    const records = root ? archiveLocations(location, root, record.installedFiles) : [];
    if (records.length > 0) {
      return records;
    }
  }
  return [
    {
      id: "install-path",
      label: "Install path",
      path: location,
      openLabel: "Open Install Folder",
      description:
        record.sourceType === "external-installer"
          ? `This install was completed outside ${PRODUCT_NAME}. This is the tracked folder for the installed resource.`
          : "This is the tracked install location for the resource.",
      isPrimary: true,
    },
  ];
}

/** The first primary location, else the first one, else null. */
export function primaryInstallLocation(
  entry: PluginCatalogEntry | null | undefined,
  record: InstalledPluginRecord | null | undefined,
): InstallLocation | null {
  const locations = installLocations(entry, record);
  return locations.find((location) => location.isPrimary) ?? locations[0] ?? null;
}

/** Where the entry's main files (scripts, pages, panels) lie after the install. */
export function primaryEntryLocations(
  entry: PluginCatalogEntry | null | undefined,
  record: InstalledPluginRecord | null | undefined,
): EntryFileLocation[] {
  const location = record?.installLocation;
  if (!entry || entry.primaryEntryFiles.length === 0 || !location) {
    return [];
  }
  const base = location.replace(/[\\/]+$/, "");
  return entry.primaryEntryFiles.map((file) => {
    const relative = file.relativePath.replace(/^[\\/]+/, "").replace(/\\/g, "/");
    const absolutePath = `${base}/${relative}`.replace(/\/+/g, "/");
    return { ...file, absolutePath, fileUrl: toFileUrl(absolutePath) };
  });
}
