import type { GitHubReleaseInfo, PluginCatalogEntry, SupportedPlatform } from "../types";
import { effectiveInstallType, isScriptEntry, resourceInstallTypeLabel } from "./installKinds";
import { hasCodeHostSource, hasForumResource } from "./links";
import { normalisePlatform, platformLabel, preferredPackage, unavailableLabel } from "./platforms";
import { PRODUCT_NAME } from "./productTexts";

export type ReadinessTone = "success" | "warning" | "neutral";

/** Whether and how an entry can be installed on the user's platform. */
export interface InstallReadiness {
  label: string;
  tone: ReadinessTone;
  canInstall: boolean;
  /** The install finishes outside the application or needs guidance. */
  isGuided: boolean;
  reason: string;
  /** Text of the disabled install button; empty when the entry is installable. */
  disabledActionLabel: string;
  canViewSource: boolean;
  /** The release has to be looked up (on the detail page) before anything is known. */
  requiresReleaseCheck: boolean;
}

type Verdict = Pick<InstallReadiness, "label" | "tone" | "canInstall" | "isGuided" | "reason"> & {
  requiresReleaseCheck?: boolean;
};

function strategyReason(entry: PluginCatalogEntry, platform: string): string {
  switch (effectiveInstallType(entry)) {
    case "dock_bundle":
      return `This resource installs as a managed dock bundle on ${platform} and then requires follow-up setup in OBS.`;
    case "browser_source_bundle":
      return `This resource installs as a managed browser-source bundle on ${platform} and then requires follow-up setup in OBS.`;
    case "theme_bundle":
      return `This resource installs as a managed theme bundle on ${platform}.`;
    case "zip_extract":
      return `This resource installs by extracting its bundle into the managed tools library on ${platform}.`;
    default:
      return isScriptEntry(entry)
        ? `This resource installs as an OBS script on ${platform}.`
        : `This resource has a managed install strategy for ${platform}.`;
  }
}

/** The install type named by the forum rule; "manual_guide" counts as none. */
function forumInstallType(entry: PluginCatalogEntry): string | null {
  const type = effectiveInstallType(entry);
  return type && type !== "manual_guide" ? type : null;
}

function forumReason(type: string | null, platform: string): string {
  if (type === "theme_bundle") {
    return `${PRODUCT_NAME} can attempt the official OBS resource download and install it into your OBS theme folder on ${platform}.`;
  }
  if (type) {
    return `${PRODUCT_NAME} can attempt the official OBS resource download and handle it as a ${resourceInstallTypeLabel(type).toLowerCase()} on ${platform}.`;
  }
  return `${PRODUCT_NAME} can attempt the official OBS resource download for ${platform}.`;
}

function verdictOf(
  entry: PluginCatalogEntry,
  platform: SupportedPlatform,
  release: GitHubReleaseInfo | null | undefined,
): Verdict {
  const label = platformLabel(platform);
  const unavailable = unavailableLabel(entry, platform);

  if (entry.supportedPlatforms.length > 0 && !entry.supportedPlatforms.includes(platform)) {
    return {
      label: unavailable,
      tone: "warning",
      canInstall: false,
      isGuided: false,
      reason: `${entry.name} does not advertise ${label} support in the catalog metadata.`,
    };
  }

  const pkg = preferredPackage(entry, platform);
  if (pkg) {
    return pkg.installType === "archive"
      ? {
          label: "Ready to install",
          tone: "success",
          canInstall: true,
          isGuided: false,
          reason: `A ${label} package is available for direct install.`,
        }
      : {
          label: "Guided installer",
          tone: "warning",
          canInstall: true,
          isGuided: true,
          reason: `A ${label} package is available, but it finishes through an external installer flow.`,
        };
  }

  const asset = release?.selectedAsset;
  if (asset) {
    return asset.installType === "archive"
      ? { label: "GitHub release asset", tone: "success", canInstall: true, isGuided: false, reason: asset.reason }
      : { label: "GitHub installer", tone: "warning", canInstall: true, isGuided: true, reason: asset.reason };
  }

  if (entry.installStrategy || isScriptEntry(entry)) {
    return {
      label: resourceInstallTypeLabel(effectiveInstallType(entry)),
      tone: entry.guideOnly ? "warning" : "neutral",
      canInstall: true,
      isGuided: entry.guideOnly,
      reason: strategyReason(entry, label),
    };
  }

  if (hasForumResource(entry)) {
    const type = forumInstallType(entry);
    return {
      label: type ? resourceInstallTypeLabel(type) : "Official OBS download",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: forumReason(type, label),
    };
  }

  if (hasCodeHostSource(entry)) {
    return release
      ? {
          label: unavailable,
          tone: "warning",
          canInstall: false,
          isGuided: false,
          reason: `${release.releaseName} has no ${label} build.`,
        }
      : {
          label: "Needs asset check",
          tone: "neutral",
          canInstall: false,
          isGuided: false,
          reason: `Open the details page to inspect the latest release assets for ${label}.`,
          requiresReleaseCheck: true,
        };
  }

  return {
    label: unavailable,
    tone: "warning",
    canInstall: false,
    isGuided: false,
    reason: `No ${label} package or install strategy is available for this resource.`,
  };
}

/**
 * Judges an entry for the user's platform, with the looked-up release when the
 * detail page has one.
 */
export function installReadiness(
  entry: PluginCatalogEntry,
  platform: string,
  release?: GitHubReleaseInfo | null,
): InstallReadiness {
  const verdict = verdictOf(entry, normalisePlatform(platform), release);
  return {
    label: verdict.label,
    tone: verdict.tone,
    canInstall: verdict.canInstall,
    isGuided: verdict.isGuided,
    reason: verdict.reason,
    disabledActionLabel: verdict.canInstall ? "" : verdict.label,
    canViewSource: true,
    requiresReleaseCheck: verdict.requiresReleaseCheck ?? false,
  };
}
