import type { InstallHistoryEntry, InstalledPluginRecord, PluginCatalogEntry, PluginPackage } from "../lib/types";

/** A complete catalog entry with neutral values; tests override what they look at. */
export function makeCatalogEntry(overrides: Partial<PluginCatalogEntry> = {}): PluginCatalogEntry {
  return {
    id: "sample-plugin",
    moduleName: "sample-plugin",
    name: "Sample Plugin",
    tagline: "",
    description: "",
    longDescription: "",
    author: "",
    version: "1.0.0",
    supportedPlatforms: [],
    supportedOBSVersions: "",
    minOBSVersion: "0.0.0",
    maxOBSVersion: null,
    category: "Plugins",
    homepageUrl: "",
    sourceUrl: null,
    officialObsUrl: null,
    githubUrl: null,
    releaseUrl: null,
    githubRepo: null,
    githubReleaseUrl: null,
    githubReleaseTag: null,
    updatedAt: null,
    resourceInstallType: null,
    installType: null,
    packageType: null,
    fileType: null,
    resourceType: null,
    verifiedSource: null,
    downloadCountRaw: null,
    githubStars: null,
    searchTags: [],
    preferredAssetPatterns: [],
    fallbackInstallType: null,
    iconKey: "effects",
    iconUrl: null,
    screenshots: [],
    installNotes: [],
    verified: false,
    featured: false,
    guideOnly: false,
    downloadButtonPresent: false,
    manualInstallUrl: null,
    managedExtractPath: null,
    primaryEntryFiles: [],
    installInstructions: [],
    obsFollowupSteps: [],
    setupActions: [],
    statusNote: null,
    lastUpdated: "2026-01-01",
    downloadCount: "",
    accentFrom: "#9d25f4",
    accentTo: "#4f46e5",
    installStrategy: null,
    packages: [],
    ...overrides,
  };
}

export function makePackage(overrides: Partial<PluginPackage> = {}): PluginPackage {
  return {
    id: "pkg",
    os: "macos",
    label: "macOS package",
    fileType: "zip",
    installType: "archive",
    downloadUrl: "https://example.invalid/pkg.zip",
    recommended: false,
    notes: [],
    ...overrides,
  };
}

export function makeInstalledRecord(overrides: Partial<InstalledPluginRecord> = {}): InstalledPluginRecord {
  return {
    pluginId: "sample-plugin",
    installedVersion: "1.0.0",
    installedAt: "2026-01-01T12:00:00Z",
    managed: true,
    installLocation: "/Users/test/Library/Application Support/obs-studio/plugins",
    installedFiles: [],
    status: "installed",
    sourceType: "archive",
    installKind: "full",
    packageId: null,
    downloadPath: null,
    installMethod: null,
    backup: null,
    verificationStatus: null,
    lastVerifiedAt: null,
    ...overrides,
  };
}

export function makeHistoryEntry(overrides: Partial<InstallHistoryEntry> = {}): InstallHistoryEntry {
  return {
    pluginId: "sample-plugin",
    pluginName: "Sample Plugin",
    version: "1.0.0",
    action: "install",
    managed: true,
    installLocation: null,
    message: "",
    timestamp: "2026-01-01T12:00:00Z",
    fileCount: 1,
    backupRoot: null,
    verificationStatus: null,
    ...overrides,
  };
}
