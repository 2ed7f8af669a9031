// Records exchanged with the desktop back end. Keys and JSON forms follow the
// back end's serialisation exactly; optional values arrive as null.

export interface AppSettings {
  obsPath: string | null;
  setupCompleted: boolean;
  launchOnStartup: boolean;
  minimizeToTray: boolean;
  language: string;
  autoDetectObsVersion: boolean;
  installScope: string;
  theme: string;
  accentColor: string;
  autoUpdatePlugins: boolean;
  betaUpdates: boolean;
  desktopNotifications: boolean;
  releaseNotifications: boolean;
  developerNews: boolean;
  developerMode: boolean;
}

export interface ObsDetectionState {
  platform: string;
  storedPath: string | null;
  detectedPath: string | null;
  obsVersion: string | null;
  installTargetPath: string | null;
  installTargetLabel: string | null;
  validationKind: string | null;
  isValid: boolean;
  isSupported: boolean;
  requiresManualSelection: boolean;
  message: string;
  checkedPaths: string[];
}

export type InstalledPluginStatus = "installed" | "manual-step" | "missing-files";
export type InstalledPluginSourceType =
  | "archive"
  | "external-installer"
  | "script"
  | "standalone-tool"
  | "manual";
export type InstallKind = "full" | "guided";
export type InstallMethod = "managed" | "installer" | "external";
export type InstallVerificationStatus = "verified" | "unverified" | "missing-files";
export type InstallHistoryAction = "install" | "update" | "repair" | "uninstall" | "adopt";
export type InstallReviewDetectedKind = "obs-plugin" | "standalone-tool" | "ambiguous";

export interface InstallBackupRecord {
  backupRoot: string;
  overwrittenFiles: string[];
  createdFiles: string[];
}

export interface InstalledPluginRecord {
  pluginId: string;
  installedVersion: string;
  installedAt: string;
  managed: boolean;
  installLocation: string;
  installedFiles: string[];
  status: InstalledPluginStatus;
  sourceType: InstalledPluginSourceType;
  installKind: InstallKind;
  packageId: string | null;
  downloadPath: string | null;
  installMethod: InstallMethod | null;
  backup: InstallBackupRecord | null;
  verificationStatus: InstallVerificationStatus | null;
  lastVerifiedAt: string | null;
}

export interface InstallHistoryEntry {
  pluginId: string;
  pluginName: string;
  version: string | null;
  action: InstallHistoryAction;
  managed: boolean;
  installLocation: string | null;
  message: string;
  timestamp: string;
  fileCount: number;
  backupRoot: string | null;
  verificationStatus: InstallVerificationStatus | null;
}

/**
 * One entry of the built-in catalog, exactly as `bootstrap` sends it: all 54 keys
 * are always present, absent optional values as null and absent lists as [].
 */
export interface PluginCatalogEntry {
  id: string;
  moduleName: string;
  name: string;
  tagline: string;
  description: string;
  longDescription: string;
  author: string;
  version: string;
  supportedPlatforms: SupportedPlatform[];
  supportedOBSVersions: string;
  minOBSVersion: string;
  maxOBSVersion: string | null;
  category: string;
  homepageUrl: string;
  sourceUrl: string | null;
  officialObsUrl: string | null;
  githubUrl: string | null;
  releaseUrl: string | null;
  githubRepo: string | null;
  githubReleaseUrl: string | null;
  githubReleaseTag: string | null;
  updatedAt: string | null;
  resourceInstallType: ResourceInstallType | null;
  installType: string | null;
  packageType: ResourcePackageType | null;
  fileType: string | null;
  resourceType: string | null;
  verifiedSource: string | null;
  downloadCountRaw: number | null;
  githubStars: number | null;
  searchTags: string[];
  preferredAssetPatterns: string[];
  fallbackInstallType: PluginPackageInstallType | null;
  iconKey: string;
  iconUrl: string | null;
  screenshots: string[];
  installNotes: string[];
  verified: boolean;
  featured: boolean;
  guideOnly: boolean;
  downloadButtonPresent: boolean;
  manualInstallUrl: string | null;
  managedExtractPath: string | null;
  primaryEntryFiles: PluginPrimaryEntryFile[];
  installInstructions: string[];
  obsFollowupSteps: string[];
  setupActions: PluginSetupAction[];
  statusNote: string | null;
  lastUpdated: string;
  downloadCount: string;
  accentFrom: string;
  accentTo: string;
  installStrategy: PluginInstallStrategy | null;
  packages: PluginPackage[];
  /** Kept so code reading entries by key name keeps compiling. */
  [key: string]: unknown;
}

export interface BootstrapPayload {
  settings: AppSettings;
  obsDetection: ObsDetectionState;
  plugins: PluginCatalogEntry[];
  installedPlugins: InstalledPluginRecord[];
  installHistory: InstallHistoryEntry[];
  currentPlatform: string;
  currentVersion: string;
  /** Whether support requests have a service to go to; without one the support form offers a mail draft. */
  supportConfigured: boolean;
}

export interface InstallRequest {
  pluginId: string;
  packageId?: string | null;
  overwrite?: boolean | null;
  githubAssetName?: string | null;
  githubAssetUrl?: string | null;
}

export interface InstallReviewItem {
  sourcePath: string;
  proposedDestination: string;
  reason: string;
}

export interface InstallReviewPlan {
  detectedKind: InstallReviewDetectedKind;
  summary: string;
  nextAction: string;
  items: InstallReviewItem[];
}

export interface InstallResponse {
  success: boolean;
  code: string | null;
  message: string;
  installedPlugin: InstalledPluginRecord | null;
  manualInstallerPath: string | null;
  downloadPath: string | null;
  installerStarted: boolean;
  canOpenInstallerManually: boolean;
  requiresRestart: boolean;
  conflicts: string[] | null;
  reviewPlan: InstallReviewPlan | null;
  selectedAssetName: string | null;
  selectedAssetReason: string | null;
  githubReleaseUrl: string | null;
}

export interface InstallProgressEvent {
  pluginId: string;
  stage: string;
  progress: number;
  message: string;
  detail: string | null;
  terminal: boolean | null;
}

export interface CancelInstallResponse {
  canceled: boolean;
  message: string;
}

export interface GitHubReleaseAssetOption {
  name: string;
  downloadUrl: string;
  label: string;
  fileType: string;
  installType: "archive" | "external";
  score: number;
  reason: string;
}

export interface GitHubRejectedAsset {
  name: string;
  reason: string;
}

export interface GitHubReleaseInfo {
  repo: string;
  releaseName: string;
  tagName: string;
  releaseUrl: string;
  publishedAt: string | null;
  selectedAsset: GitHubReleaseAssetOption | null;
  alternativeAssets: GitHubReleaseAssetOption[];
  rejectedAssets: GitHubRejectedAsset[];
}

export interface UninstallPluginResponse {
  success: boolean;
  message: string;
  removedFiles: number;
  removedDirectories: number;
}

export interface DesktopActionResponse {
  message: string;
  path: string | null;
  count: number | null;
}

export interface AppUpdateSnapshot {
  status: string;
  message: string;
  currentVersion: string;
  latestVersion: string | null;
  minimumSupportedVersion: string | null;
  releaseNotes: string | null;
  publishedAt: string | null;
  updateChannel: string;
  releaseTag: string | null;
  releaseUrl: string | null;
  selectedAssetName: string | null;
  selectedAssetReason: string | null;
  selectedAssetUrl: string | null;
  selectedAssetSize: number | null;
  manualFallbackName: string | null;
  manualFallbackReason: string | null;
  manualFallbackUrl: string | null;
  manualFallbackSize: number | null;
}

export interface AppUpdateProgressEvent {
  stage: string;
  downloadedBytes: number;
  totalBytes: number | null;
  progressPercent: number | null;
  message: string;
}

export interface SupportSubmissionRequest {
  kind: string;
  email: string;
  subject?: string | null;
  message: string;
  pluginUrl?: string | null;
  obsVersion?: string | null;
  appVersion: string;
  installId: string;
  platform: string;
}

export interface SupportSubmissionReceipt {
  ok: boolean;
  message: string | null;
}

/** The JSON record carried (as text) by a rejected `submit_support_request`. */
export interface DesktopSupportSubmissionError {
  message: string;
  field: string | null;
  fallbackEmail: string | null;
  fallbackMailto: string | null;
}

export interface AnalyticsEventRequest {
  apiKey: string;
  apiHost: string;
  eventName: string;
  distinctId: string;
  timestamp?: string | null;
  personProfiles?: string | null;
  properties?: unknown;
}

// ---- Parts of a catalog entry ------------------------------------------------

export type SupportedPlatform = "windows" | "macos" | "linux";

export type ResourceInstallType =
  | "native_plugin"
  | "script_file"
  | "external_installer"
  | "zip_extract"
  | "browser_source_bundle"
  | "dock_bundle"
  | "theme_bundle"
  | "manual_guide";

export type ResourcePackageType =
  | "zip"
  | "tar.gz"
  | "tar.xz"
  | "exe"
  | "msi"
  | "pkg"
  | "dmg"
  | "deb"
  | "rpm"
  | "appimage"
  | "url"
  | "py"
  | "lua"
  | "unknown";

export type PluginPackageFileType =
  | "zip"
  | "tar.gz"
  | "tar.xz"
  | "exe"
  | "msi"
  | "pkg"
  | "dmg"
  | "deb"
  | "rpm"
  | "appimage"
  | "url";

export type PluginPackageInstallType = "archive" | "external" | "guide";

export type PluginInstallStrategyKind = "obs-plugin" | "standalone-tool" | "hybrid";

/** One downloadable package of a curated entry for one operating system. */
export interface PluginPackage {
  id: string;
  os: SupportedPlatform;
  label: string;
  fileType: PluginPackageFileType;
  installType: PluginPackageInstallType;
  downloadUrl: string;
  recommended: boolean;
  notes: string[];
}

/** Hints for placing an entry's archive content. */
export interface PluginInstallStrategy {
  kind: PluginInstallStrategyKind | null;
  moduleNameAliases: string[];
  binaryNameHints: string[];
  resourceDirHints: string[];
}

/** A file of an installed resource that the user works with afterwards. */
export interface PluginPrimaryEntryFile {
  role: string;
  label: string;
  relativePath: string;
}

/** A step the user still takes in OBS Studio after an install. */
export interface PluginSetupAction {
  kind: string;
  label: string;
  description: string;
  entryRole: string | null;
}
