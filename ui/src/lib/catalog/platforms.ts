import type { PluginCatalogEntry, PluginPackage, SupportedPlatform } from "../types";

const PLATFORM_LABELS = new Map<string, string>([
  ["windows", "Windows"],
  ["macos", "macOS"],
  ["linux", "Linux"],
]);

export function platformLabel(platform: string): string {
  return PLATFORM_LABELS.get(platform) ?? platform;
}

export function platformListLabel(platforms: readonly string[]): string {
  if (platforms.length === 0) {
    return "Platform info unavailable";
  }
  return platforms.map(platformLabel).join(", ");
}

/** Maps the back end's platform text onto a catalog platform. */
export function normalisePlatform(platform: string): SupportedPlatform {
  switch (platform) {
    case "macos":
    case "linux":
    case "windows":
      return platform;
    case "darwin":
      return "macos";
    default:
      return "linux";
  }
}

export function packagesForPlatform(entry: PluginCatalogEntry, platform: string): PluginPackage[] {
  return entry.packages.filter((pkg) => pkg.os === platform);
}

/** The recommended package for the platform, else its first package, else null. */
export function preferredPackage(entry: PluginCatalogEntry, platform: string): PluginPackage | null {
  const candidates = packagesForPlatform(entry, platform);
  return candidates.find((pkg) => pkg.recommended) ?? candidates[0] ?? null;
}

/** The short "not installable here" text, e.g. "Windows-only". */
export function unavailableLabel(entry: PluginCatalogEntry, platform: string): string {
  const supported = entry.supportedPlatforms;
  if (supported.length === 1 && supported[0] !== platform) {
    return `${platformLabel(supported[0])}-only`;
  }
  return `Not available for ${platformLabel(platform)}`;
}
