// What the plugin detail page derives from one catalog entry, its installed
// record, the install history and the looked-up release. All functions are pure.

import {
  GITHUB_WEB_ORIGIN,
  hasCodeHostSource,
  installMethodOf,
  installReadiness,
  isScriptEntry,
  installKindLabel,
  isThemeEntry,
  normalisePlatform,
  packagesForPlatform,
  pluginState,
  preferredPackage,
  releasesPageUrl,
  themeFormat,
  type InstallReadiness,
  type PluginState,
} from "../../lib/catalogRules";
import type {
  GitHubReleaseAssetOption,
  GitHubReleaseInfo,
  InstallHistoryEntry,
  InstalledPluginRecord,
  PluginCatalogEntry,
  PluginPackage,
} from "../../lib/types";
import type { InstallOptions } from "../../store/installProgress";

function nonEmpty(value: string | null | undefined): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

/** The plugin's last three history entries, newest first. */
export function recentHistory(history: readonly InstallHistoryEntry[], pluginId: string): InstallHistoryEntry[] {
  return history
    .filter((item) => item.pluginId === pluginId)
    .slice(-3)
    .reverse();
}

/** The page behind "View source page": the source, the manual page, the releases, the home page. */
export function sourcePageLink(entry: PluginCatalogEntry): string | null {
  return (
    nonEmpty(entry.sourceUrl) ??
    nonEmpty(entry.manualInstallUrl) ??
    nonEmpty(releasesPageUrl(entry)) ??
    nonEmpty(entry.homepageUrl)
  );
}

/** The author's page: the repository owner's profile on the code host, else the home page. */
export function authorPageUrl(entry: PluginCatalogEntry): string | null {
  const repo = entry.githubRepo?.trim();
  if (repo) {
    const owner = repo.split("/")[0];
    if (owner) {
      return `${GITHUB_WEB_ORIGIN}/${owner}`;
    }
  }
  return nonEmpty(entry.homepageUrl);
}

/** The release's best asset followed by the others, in the back end's order. */
export function releaseAssets(release: GitHubReleaseInfo | null | undefined): GitHubReleaseAssetOption[] {
  if (!release) {
    return [];
  }
  return [...(release.selectedAsset ? [release.selectedAsset] : []), ...(release.alternativeAssets ?? [])];
}

/** The asset that an install would use: the one picked by name, else the release's best one. */
export function chosenAsset(
  release: GitHubReleaseInfo | null | undefined,
  chosenName: string | null,
): GitHubReleaseAssetOption | null {
  const picked = chosenName === null ? undefined : releaseAssets(release).find((asset) => asset.name === chosenName);
  return picked ?? release?.selectedAsset ?? null;
}

/** The user picked an asset other than the release's best one. */
export function isManualOverride(
  release: GitHubReleaseInfo | null | undefined,
  chosenName: string | null,
): boolean {
  if (chosenName === null) {
    return false;
  }
  const asset = chosenAsset(release, chosenName);
  return asset !== null && asset.name !== release?.selectedAsset?.name;
}

/** Everything the detail page decides about its entry. */
export interface DetailFacts {
  state: PluginState;
  readiness: InstallReadiness;
  defaultPackage: PluginPackage | null;
  otherPackages: PluginPackage[];
  asset: GitHubReleaseAssetOption | null;
  isScript: boolean;
  kindLabel: string;
  themeNote: boolean;
  /** The release is still being looked up and nothing else can install the entry meanwhile. */
  checking: boolean;
  actionable: boolean;
  installedByApp: boolean;
  foundOutside: boolean;
  installerBased: boolean;
  update: boolean;
  reinstallable: boolean;
}

export function detailFacts(
  entry: PluginCatalogEntry,
  record: InstalledPluginRecord | null,
  platform: string,
  release: GitHubReleaseInfo | null,
  chosenName: string | null,
  loading: boolean,
): DetailFacts {
  const os = normalisePlatform(platform);
  const defaultPackage = preferredPackage(entry, os);
  const otherPackages = packagesForPlatform(entry, os).filter((pkg) => pkg !== defaultPackage);
  const asset = chosenAsset(release, chosenName);
  const state = pluginState(entry, record);
  const readiness = installReadiness(entry, platform, release);
  const method = installMethodOf(record);
  const checking = loading && !defaultPackage && !entry.installStrategy && hasCodeHostSource(entry);
  const actionable = readiness.canInstall && !checking;
  const installedByApp = state === "installed" && method !== "external";
  const installerBased = method === "installer";
  const update = state === "update-available";
  return {
    state,
    readiness,
    defaultPackage,
    otherPackages,
    asset,
    isScript: isScriptEntry(entry, record, asset?.name ?? null),
    kindLabel: installKindLabel(entry, record, asset?.name ?? null),
    themeNote: isThemeEntry(entry) && record?.status === "manual-step" && themeFormat(record) === "legacy-qss",
    checking,
    actionable,
    installedByApp,
    foundOutside: state === "installed-externally",
    installerBased,
    update,
    reinstallable: actionable && installerBased && installedByApp && !update,
  };
}

/** The options of the main install action: the chosen asset, else the default package. */
export function mainInstallOptions(
  record: InstalledPluginRecord | null,
  asset: GitHubReleaseAssetOption | null,
  defaultPackage: PluginPackage | null,
): InstallOptions {
  if (asset) {
    return { overwrite: record !== null, githubAssetName: asset.name, githubAssetUrl: asset.downloadUrl };
  }
  return { overwrite: record !== null, packageId: defaultPackage?.id ?? null };
}

/** A history action as a word: "Install", "Update", "Repair", "Uninstall", "Adopt". */
export function historyActionLabel(action: string): string {
  return action ? action.charAt(0).toUpperCase() + action.slice(1) : action;
}
