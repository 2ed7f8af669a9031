import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeHistoryEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import { makeBootstrapPayload } from "../../test/fakeBridge";
import {
  buildRemovedRows,
  buildTrackedRow,
  buildTrackedRows,
  installedGroups,
  isFolderMode,
  sourcePageUrl,
} from "./installedRows";
import type { InstallHistoryEntry, InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";

const plugin = makeCatalogEntry({
  id: "p",
  name: "Plugin P",
  author: "Jane Doe",
  category: "Effects",
  version: "1.0.0",
  packages: [makePackage({ id: "p-mac", os: "macos" })],
});
const theme = makeCatalogEntry({ id: "p", name: "Theme", resourceType: "theme", version: "1.0.0" });
const script = makeCatalogEntry({ id: "p", name: "Script", category: "Scripts", version: "1.0.0" });

const record = (overrides: Partial<InstalledPluginRecord> = {}) =>
  makeInstalledRecord({ pluginId: "p", installedVersion: "1.0.0", ...overrides });

function history(overrides: Partial<InstallHistoryEntry>): InstallHistoryEntry {
  return makeHistoryEntry({
    pluginId: "p",
    pluginName: "History name",
    version: "0.9.0",
    installLocation: "/obs/plugins",
    timestamp: "2026-01-01T00:00:00Z",
    ...overrides,
  });
}

describe("tracked row status", () => {
  const cases: Array<{
    name: string;
    entry: PluginCatalogEntry;
    record: InstalledPluginRecord;
    section: string;
    label: string;
    tone: string;
    helper: string;
  }> = [
    {
      name: "verified files missing on an installed record",
      entry: plugin,
      record: record({ verificationStatus: "missing-files" }),
      section: "attention",
      label: "Missing installation files",
      tone: "danger",
      helper: "Kestrova expected this plugin in your OBS folders, but one or more tracked files are missing.",
    },
    {
      name: "missing files of a script",
      entry: script,
      record: record({ status: "missing-files", sourceType: "script" }),
      section: "attention",
      label: "Missing installation files",
      tone: "danger",
      helper: "The script record still exists, but one or more tracked files are missing from the OBS scripts folder.",
    },
    {
      name: "missing files of a tool",
      entry: plugin,
      record: record({ status: "missing-files", sourceType: "standalone-tool" }),
      section: "attention",
      label: "Missing installation files",
      tone: "danger",
      helper: "This tool was installed before, but one or more tracked files are no longer present in its install folder.",
    },
    {
      name: "script waiting for the Scripts step",
      entry: script,
      record: record({ status: "manual-step", sourceType: "script" }),
      section: "attention",
      label: "Installation incomplete",
      tone: "warning",
      helper: "The script file was copied successfully, but OBS still needs you to add it in Tools -> Scripts.",
    },
    {
      name: "legacy theme",
      entry: theme,
      record: record({ status: "manual-step", installedFiles: ["themes/Old.qss"] }),
      section: "attention",
      label: "Installation incomplete",
      tone: "warning",
      helper:
        "Theme files were copied into your OBS themes folder, but this package only contains a legacy .qss theme. Recent OBS builds may not list it in the theme picker.",
    },
    {
      name: "modern theme",
      entry: theme,
      record: record({ status: "manual-step", installedFiles: ["themes/New.obt"] }),
      section: "attention",
      label: "Installation incomplete",
      tone: "warning",
      helper:
        "Theme files were copied into your OBS themes folder, but Kestrova could not fully verify that OBS can load this theme.",
    },
    {
      name: "tool with a setup step",
      entry: plugin,
      record: record({ status: "manual-step", sourceType: "standalone-tool" }),
      section: "attention",
      label: "Installation incomplete",
      tone: "warning",
      helper: "The files are present, but the last setup step still needs to be completed before this tool is fully ready.",
    },
    {
      name: "plugin with a setup step",
      entry: plugin,
      record: record({ status: "manual-step" }),
      section: "attention",
      label: "Installation incomplete",
      tone: "warning",
      helper: "The install started, but Kestrova could not verify the final plugin files yet.",
    },
    {
      name: "older than the catalog",
      entry: { ...plugin, version: "1.2.0" },
      record: record(),
      section: "installed",
      label: "Update available",
      tone: "warning",
      helper: "A newer catalog version is available. Reinstall to move from v1.0.0 to v1.2.0.",
    },
    {
      name: "found outside the app",
      entry: plugin,
      record: record({ managed: false }),
      section: "installed",
      label: "Installed",
      tone: "neutral",
      helper:
        "This plugin was installed outside Kestrova. Because it was not fully installed by the app, it cannot be removed automatically from here. To uninstall this plugin, use your system's app manager or the plugin's own uninstaller.",
    },
    {
      name: "installed by an external installer",
      entry: plugin,
      record: record({ sourceType: "external-installer" }),
      section: "installed",
      label: "Installed",
      tone: "neutral",
      helper:
        "This plugin was installed using an external installer. Kestrova helped start the installation, but the plugin was installed by its own installer. Because of that, it cannot be removed automatically from here. To uninstall this plugin, use your system's app manager or the plugin's own uninstaller.",
    },
    {
      name: "healthy managed install",
      entry: plugin,
      record: record(),
      section: "installed",
      label: "Installed",
      tone: "success",
      helper: "All tracked installation files are present and the plugin is ready to use.",
    },
  ];

  it.each(cases)("$name", ({ entry, record: r, section, label, tone, helper }) => {
    const row = buildTrackedRow(entry, r, "macos");
    expect([row.section, row.statusLabel, row.statusTone, row.helperText]).toEqual([section, label, tone, helper]);
  });
});

describe("tracked row facts", () => {
  it.each([
    { name: "managed archive with files", record: record({ installedFiles: ["a/bin/a.so"] }), canDelete: true },
    { name: "managed archive without files", record: record(), canDelete: true },
    { name: "external installer without files", record: record({ sourceType: "external-installer" }), canDelete: false },
    { name: "manual without files", record: record({ sourceType: "manual" }), canDelete: false },
    {
      name: "external installer with files",
      record: record({ sourceType: "external-installer", installedFiles: ["x"] }),
      canDelete: true,
    },
    { name: "not managed", record: record({ managed: false, installedFiles: ["x"] }), canDelete: false },
  ])("canDelete: $name → $canDelete", ({ record: r, canDelete }) => {
    expect(buildTrackedRow(plugin, r, "macos").canDelete).toBe(canDelete);
  });

  it.each([
    { name: "script step pending", entry: script, record: record({ status: "manual-step", sourceType: "script" }), folder: true },
    {
      name: "tool with a setup step",
      entry: plugin,
      record: record({ status: "manual-step", sourceType: "standalone-tool" }),
      folder: true,
    },
    { name: "plugin with a setup step", entry: plugin, record: record({ status: "manual-step" }), folder: false },
    {
      name: "tool with missing files",
      entry: plugin,
      record: record({ status: "missing-files", sourceType: "standalone-tool" }),
      folder: false,
    },
  ])("folder mode: $name → $folder", ({ entry, record: r, folder }) => {
    expect(isFolderMode(buildTrackedRow(entry, r, "macos"))).toBe(folder);
  });

  it("carries ownership, readiness, package and source page", () => {
    const row = buildTrackedRow(
      { ...plugin, sourceUrl: null, manualInstallUrl: "https://example.test/manual", homepageUrl: "https://example.test" },
      record({ installMethod: "installer" }),
      "macos",
    );
    expect(row.ownershipLabel).toBe("Installed using external installer");
    expect(row.isInstallerInstall).toBe(true);
    expect(row.isExternalInstall).toBe(false);
    expect(row.compatibility.canInstall).toBe(true);
    expect(row.recommendedPackage?.id).toBe("p-mac");
    expect(row.sourcePage).toBe("https://example.test/manual");
    expect(row.primaryInstallLocation?.openLabel).toBe("Open Install Folder");
  });

  it.each([
    [{ sourceUrl: "https://s", manualInstallUrl: "https://m", homepageUrl: "https://h" }, "https://s"],
    [{ sourceUrl: null, manualInstallUrl: "https://m", homepageUrl: "https://h" }, "https://m"],
    [{ sourceUrl: null, manualInstallUrl: null, homepageUrl: "https://h" }, "https://h"],
    [{ sourceUrl: null, manualInstallUrl: null, homepageUrl: "" }, null],
  ])("source page of %j is %s", (links, expected) => {
    expect(sourcePageUrl({ ...plugin, ...links })).toBe(expected);
  });

  it("drops records outside the catalog and keeps the installed order", () => {
    const bootstrap = makeBootstrapPayload({
      plugins: [plugin, makeCatalogEntry({ id: "q", name: "Q" })],
      installedPlugins: [record({ pluginId: "q" }), record({ pluginId: "gone" }), record()],
    });
    expect(buildTrackedRows(bootstrap).map((row) => row.record.pluginId)).toEqual(["q", "p"]);
  });
});

describe("removed rows", () => {
  it("lists plugins whose latest recorded action is a removal and that are not tracked", () => {
    const bootstrap = makeBootstrapPayload({
      plugins: [plugin, makeCatalogEntry({ id: "again", name: "Again" }), makeCatalogEntry({ id: "tracked", name: "T" })],
      installedPlugins: [record({ pluginId: "tracked" })],
      installHistory: [
        history({ pluginId: "gone", pluginName: "Older name", action: "install", timestamp: "2026-01-01T00:00:00Z" }),
        history({ pluginId: "p", action: "uninstall", timestamp: "2026-01-03T00:00:00Z" }),
        history({ pluginId: "again", action: "uninstall", timestamp: "2026-01-02T00:00:00Z" }),
        history({ pluginId: "again", action: "install", timestamp: "2026-01-04T00:00:00Z" }),
        history({ pluginId: "tracked", action: "uninstall", timestamp: "2026-01-05T00:00:00Z" }),
        history({ pluginId: "gone", pluginName: "Gone plugin", action: "uninstall", installLocation: null, version: null, timestamp: "2026-01-06T00:00:00Z" }),
        // Earlier in time but later in the list: the uninstall above stays the latest for "p".
        history({ pluginId: "p", action: "install", timestamp: "2026-01-02T00:00:00Z" }),
      ],
    });
    const rows = buildRemovedRows(bootstrap);
    expect(rows.map((row) => row.pluginId)).toEqual(["gone", "p"]);
    const [gone, removed] = rows;
    expect(gone).toMatchObject({
      plugin: null,
      pluginName: "Gone plugin",
      helperText: "This plugin was removed from your OBS setup. Install it again if you want to restore it.",
      removedVersion: null,
      installLocation: null,
      sourcePage: null,
      compatibility: null,
    });
    expect(removed).toMatchObject({
      pluginName: "Plugin P",
      helperText: "This plugin was removed from /obs/plugins. Install it again if you want to restore it.",
      removedAt: "2026-01-03T00:00:00Z",
      removedVersion: "0.9.0",
    });
    expect(removed.compatibility?.canInstall).toBe(true);
    expect(removed.recommendedPackage?.id).toBe("p-mac");
  });

  it("of two entries with equal times the later one in the list counts", () => {
    const at = "2026-01-03T00:00:00Z";
    const removedLast = makeBootstrapPayload({
      plugins: [plugin],
      installHistory: [history({ action: "install", timestamp: at }), history({ action: "uninstall", timestamp: at })],
    });
    const installedLast = makeBootstrapPayload({
      plugins: [plugin],
      installHistory: [history({ action: "uninstall", timestamp: at }), history({ action: "install", timestamp: at })],
    });
    expect(buildRemovedRows(removedLast)).toHaveLength(1);
    expect(buildRemovedRows(installedLast)).toHaveLength(0);
  });
});

describe("installedGroups search", () => {
  const bootstrap = makeBootstrapPayload({
    plugins: [plugin, makeCatalogEntry({ id: "q", name: "Quiet", category: "Audio" })],
    installedPlugins: [record(), record({ pluginId: "q", status: "manual-step" })],
    installHistory: [history({ pluginId: "old", pluginName: "Old Thing", action: "uninstall" })],
  });

  it.each([
    { query: "", installed: ["p"], attention: ["q"], removed: ["old"] },
    { query: "  JANE ", installed: ["p"], attention: [], removed: [] },
    { query: "incomplete", installed: [], attention: ["q"], removed: [] },
    { query: "audio", installed: [], attention: ["q"], removed: [] },
    { query: "old thing", installed: [], attention: [], removed: ["old"] },
    { query: "restore it", installed: [], attention: [], removed: ["old"] },
    { query: "nothing like this", installed: [], attention: [], removed: [] },
  ])("$query", ({ query, installed, attention, removed }) => {
    const groups = installedGroups(bootstrap, query);
    expect(groups.installed.map((row) => row.record.pluginId)).toEqual(installed);
    expect(groups.attention.map((row) => row.record.pluginId)).toEqual(attention);
    expect(groups.removed.map((row) => row.pluginId)).toEqual(removed);
    expect(groups.visibleCount).toBe(installed.length + attention.length + removed.length);
  });
});
