import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makePackage } from "../../test/catalogFixtures";
import type { GitHubReleaseAssetOption, GitHubReleaseInfo, PluginCatalogEntry } from "../types";
import { installReadiness, type InstallReadiness } from "./readiness";

function release(selectedAsset: Partial<GitHubReleaseAssetOption> | null): GitHubReleaseInfo {
  return {
    repo: "someone/tool",
    releaseName: "v1",
    tagName: "v1",
    releaseUrl: "https://github.com/someone/tool/releases/tag/v1",
    publishedAt: null,
    selectedAsset: selectedAsset && {
      name: "tool-macos.zip",
      downloadUrl: "https://github.com/someone/tool/releases/download/v1/tool-macos.zip",
      label: "macOS archive",
      fileType: "zip",
      installType: "archive",
      score: 10,
      reason: "Matched macOS archive asset.",
      ...selectedAsset,
    },
    alternativeAssets: [],
    rejectedAssets: [],
  };
}

const forumUrl = "https://obsproject.com/forum/resources/thing.42/";
const strategy = { kind: null, moduleNameAliases: [], binaryNameHints: [], resourceDirHints: [] };

type Expected = Pick<InstallReadiness, "label" | "tone" | "canInstall" | "isGuided" | "reason"> &
  Partial<Pick<InstallReadiness, "requiresReleaseCheck">>;

const cases: Array<[string, Partial<PluginCatalogEntry>, string, GitHubReleaseInfo | null, Expected]> = [
  [
    "a single other platform",
    { name: "Win Tool", supportedPlatforms: ["windows"], packages: [makePackage({ os: "windows" })] },
    "macos",
    null,
    {
      label: "Windows-only",
      tone: "warning",
      canInstall: false,
      isGuided: false,
      reason: "Win Tool does not advertise macOS support in the catalog metadata.",
    },
  ],
  [
    "several other platforms",
    { name: "Pc Tool", supportedPlatforms: ["windows", "linux"] },
    "darwin",
    null,
    {
      label: "Not available for macOS",
      tone: "warning",
      canInstall: false,
      isGuided: false,
      reason: "Pc Tool does not advertise macOS support in the catalog metadata.",
    },
  ],
  [
    "an archive package (no platforms listed counts as everywhere)",
    { packages: [makePackage({ os: "linux" })] },
    "linux",
    null,
    {
      label: "Ready to install",
      tone: "success",
      canInstall: true,
      isGuided: false,
      reason: "A Linux package is available for direct install.",
    },
  ],
  [
    "a guide package",
    { supportedPlatforms: ["macos"], packages: [makePackage({ installType: "guide", fileType: "url" })] },
    "macos",
    release({}),
    {
      label: "Guided installer",
      tone: "warning",
      canInstall: true,
      isGuided: true,
      reason: "A macOS package is available, but it finishes through an external installer flow.",
    },
  ],
  [
    "an archive release asset",
    { githubRepo: "someone/tool" },
    "macos",
    release({}),
    {
      label: "GitHub release asset",
      tone: "success",
      canInstall: true,
      isGuided: false,
      reason: "Matched macOS archive asset.",
    },
  ],
  [
    "an installer release asset",
    { githubRepo: "someone/tool" },
    "macos",
    release({ installType: "external", reason: "Matched macOS installer." }),
    { label: "GitHub installer", tone: "warning", canInstall: true, isGuided: true, reason: "Matched macOS installer." },
  ],
  [
    "a dock bundle strategy",
    { resourceInstallType: "dock_bundle", installStrategy: strategy, githubRepo: "someone/tool" },
    "macos",
    null,
    {
      label: "Dock bundle",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: "This resource installs as a managed dock bundle on macOS and then requires follow-up setup in OBS.",
    },
  ],
  [
    "a guide-only browser source strategy",
    { resourceInstallType: "browser_source_bundle", installStrategy: strategy, guideOnly: true },
    "macos",
    null,
    {
      label: "Browser source bundle",
      tone: "warning",
      canInstall: true,
      isGuided: true,
      reason:
        "This resource installs as a managed browser-source bundle on macOS and then requires follow-up setup in OBS.",
    },
  ],
  [
    "a theme strategy",
    { resourceType: "theme", resourceInstallType: "manual_guide", installStrategy: strategy },
    "windows",
    null,
    {
      label: "OBS Theme",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: "This resource installs as a managed theme bundle on Windows.",
    },
  ],
  [
    "an extracted tool strategy",
    { resourceInstallType: "zip_extract", installStrategy: strategy },
    "macos",
    null,
    {
      label: "Extracted bundle",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: "This resource installs by extracting its bundle into the managed tools library on macOS.",
    },
  ],
  [
    "a script entry without a strategy",
    { resourceInstallType: "script_file", manualInstallUrl: forumUrl },
    "macos",
    null,
    {
      label: "OBS Script",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: "This resource installs as an OBS script on macOS.",
    },
  ],
  [
    "a native plugin strategy",
    { resourceInstallType: "native_plugin", installStrategy: strategy },
    "linux",
    null,
    {
      label: "OBS plugin package",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: "This resource has a managed install strategy for Linux.",
    },
  ],
  [
    "a forum theme",
    { resourceType: "theme", officialObsUrl: forumUrl },
    "macos",
    null,
    {
      label: "OBS Theme",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason:
        "Kestrova can attempt the official OBS resource download and install it into your OBS theme folder on macOS.",
    },
  ],
  [
    "a forum resource of another type",
    { resourceInstallType: "native_plugin", homepageUrl: forumUrl, githubRepo: "someone/tool" },
    "macos",
    null,
    {
      label: "OBS plugin package",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason:
        "Kestrova can attempt the official OBS resource download and handle it as a obs plugin package on macOS.",
    },
  ],
  [
    "a forum guide",
    { resourceInstallType: "manual_guide", manualInstallUrl: forumUrl },
    "macos",
    null,
    {
      label: "Official OBS download",
      tone: "neutral",
      canInstall: true,
      isGuided: false,
      reason: "Kestrova can attempt the official OBS resource download for macOS.",
    },
  ],
  [
    "a checked release without a fitting asset",
    { githubRepo: "someone/tool", supportedPlatforms: ["macos"] },
    "macos",
    release(null),
    {
      label: "Not available for macOS",
      tone: "warning",
      canInstall: false,
      isGuided: false,
      reason: "v1 has no macOS build.",
    },
  ],
  [
    "an unchecked release",
    { sourceUrl: "https://github.com/someone/tool" },
    "macos",
    null,
    {
      label: "Needs asset check",
      tone: "neutral",
      canInstall: false,
      isGuided: false,
      reason: "Open the details page to inspect the latest release assets for macOS.",
      requiresReleaseCheck: true,
    },
  ],
  [
    "nothing to install from",
    { homepageUrl: "https://example.invalid/tool" },
    "windows",
    null,
    {
      label: "Not available for Windows",
      tone: "warning",
      canInstall: false,
      isGuided: false,
      reason: "No Windows package or install strategy is available for this resource.",
    },
  ],
];

describe("installReadiness", () => {
  it.each(cases)("%s", (_name, fields, platform, info, expected) => {
    const verdict = installReadiness(makeCatalogEntry(fields), platform, info);
    expect(verdict).toEqual({
      requiresReleaseCheck: false,
      ...expected,
      disabledActionLabel: expected.canInstall ? "" : expected.label,
      canViewSource: true,
    });
  });
});
