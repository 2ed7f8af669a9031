import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeHistoryEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import { makeBootstrapPayload } from "../../test/fakeBridge";
import { dashboardSummary, historyActionLabel, newThisMonthCount, sortHistoryNewestFirst } from "./dashboardRules";
import type { InstallHistoryEntry, InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import { eligibleUpdates, updateOptionsFor } from "../../lib/catalogRules";

const macPackage = makePackage({ id: "mac-zip", os: "macos", installType: "archive" });

function entry(id: string, overrides: Partial<PluginCatalogEntry> = {}) {
  return makeCatalogEntry({ id, moduleName: id, name: id, version: "2.0.0", packages: [macPackage], ...overrides });
}

function record(pluginId: string, overrides: Partial<InstalledPluginRecord> = {}) {
  return makeInstalledRecord({ pluginId, installedVersion: "1.0.0", ...overrides });
}

function history(overrides: Partial<InstallHistoryEntry>): InstallHistoryEntry {
  return makeHistoryEntry({ pluginId: "a", pluginName: "A", timestamp: "2026-03-10T12:00:00Z", ...overrides });
}

describe("update eligibility", () => {
  const cases: Array<{ name: string; entry: PluginCatalogEntry; record: InstalledPluginRecord; eligible: boolean }> = [
    { name: "managed, full, installable, older", entry: entry("p"), record: record("p"), eligible: true },
    { name: "guided install kind", entry: entry("p"), record: record("p", { installKind: "guided" }), eligible: false },
    { name: "installed by an installer", entry: entry("p"), record: record("p", { installMethod: "installer" }), eligible: false },
    { name: "found outside the app", entry: entry("p"), record: record("p", { managed: false }), eligible: false },
    {
      name: "adopted (managed after adoption)",
      entry: entry("p"),
      record: record("p", { managed: false, installMethod: "managed" }),
      eligible: true,
    },
    {
      name: "not installable here",
      entry: entry("p", { supportedPlatforms: ["windows"] }),
      record: record("p"),
      eligible: false,
    },
    { name: "same version", entry: entry("p", { version: "1.0.0" }), record: record("p"), eligible: false },
    { name: "catalog v-prefixed two-part equal", entry: entry("p", { version: "v1.0" }), record: record("p"), eligible: false },
    { name: "catalog older", entry: entry("p", { version: "0.9.0" }), record: record("p"), eligible: false },
  ];

  it.each(cases)("$name → $eligible", ({ entry: e, record: r, eligible }) => {
    const bootstrap = makeBootstrapPayload({ plugins: [e], installedPlugins: [r] });
    expect(eligibleUpdates(bootstrap).length).toBe(eligible ? 1 : 0);
    expect(dashboardSummary(bootstrap).updates.length).toBe(eligible ? 1 : 0);
  });

  it.each([
    { name: "curated package", entry: entry("p"), options: { overwrite: true, packageId: "mac-zip" } },
    {
      name: "code host source",
      entry: entry("p", { githubRepo: "owner/repo" }),
      options: { overwrite: true, packageId: null },
    },
    { name: "no package for the platform", entry: entry("p", { packages: [] }), options: { overwrite: true, packageId: null } },
  ])("update options: $name", ({ entry: e, options }) => {
    expect(updateOptionsFor(e, "macos")).toEqual(options);
  });

  it("the Updates page keeps catalog order, the Dashboard sorts by name", () => {
    const bootstrap = makeBootstrapPayload({
      plugins: [entry("zeta", { name: "zeta" }), entry("alpha", { name: "Alpha" }), entry("beta", { name: "beta" })],
      installedPlugins: [record("beta"), record("zeta"), record("alpha")],
    });
    expect(eligibleUpdates(bootstrap).map((pair) => pair.entry.id)).toEqual(["zeta", "alpha", "beta"]);
    expect(dashboardSummary(bootstrap).updates.map((pair) => pair.entry.id)).toEqual(["alpha", "beta", "zeta"]);
  });
});

describe("dashboardSummary", () => {
  const now = new Date(2026, 2, 15, 12, 0, 0);

  it("counts managed installs of catalog entries only, and keeps history of entries that left the catalog", () => {
    const bootstrap = makeBootstrapPayload({
      plugins: [entry("a"), entry("b"), entry("c")],
      installedPlugins: [
        record("a"),
        record("b", { managed: false }),
        record("c", { installMethod: "installer" }),
        record("gone"),
      ],
      installHistory: [history({ pluginId: "gone", pluginName: "Gone" })],
    });
    const summary = dashboardSummary(bootstrap, now);
    expect(summary.managedCount).toBe(1);
    expect(summary.updates.map((pair) => pair.entry.id)).toEqual(["a"]);
    expect(summary.recentActivity.map((item) => item.pluginId)).toEqual(["gone"]);
    expect(summary.catalog.has("gone")).toBe(false);
    expect(summary.platformText).toBe("macOS");
  });

  it("the later of two catalog entries with one id wins", () => {
    const bootstrap = makeBootstrapPayload({
      plugins: [entry("a", { name: "First" }), entry("a", { name: "Second" })],
      installedPlugins: [record("a")],
    });
    expect(dashboardSummary(bootstrap).updates[0].entry.name).toBe("Second");
  });

  it("keeps the full update count while only the first rows are listed", () => {
    const ids = ["d", "c", "b", "a"];
    const bootstrap = makeBootstrapPayload({
      plugins: ids.map((id) => entry(id)),
      installedPlugins: ids.map((id) => record(id)),
    });
    expect(dashboardSummary(bootstrap).updates).toHaveLength(4);
  });

  it("recent activity is the newest five, equal times in history order", () => {
    const items = [
      history({ pluginId: "old", timestamp: "2026-01-01T00:00:00Z" }),
      history({ pluginId: "tie-1", timestamp: "2026-03-01T00:00:00Z" }),
      history({ pluginId: "new", timestamp: "2026-03-05T00:00:00Z" }),
      history({ pluginId: "tie-2", timestamp: "2026-03-01T00:00:00Z" }),
      history({ pluginId: "bad", timestamp: "not a date" }),
      history({ pluginId: "mid", timestamp: "2026-02-01T00:00:00Z" }),
    ];
    expect(sortHistoryNewestFirst(items).map((item) => item.pluginId)).toEqual([
      "new",
      "tie-1",
      "tie-2",
      "mid",
      "old",
      "bad",
    ]);
    const summary = dashboardSummary(makeBootstrapPayload({ installHistory: items }), now);
    expect(summary.recentActivity).toHaveLength(5);
  });

  it.each([
    { name: "managed install this month", item: history({}), counts: true },
    { name: "adoption this month", item: history({ action: "adopt" }), counts: true },
    { name: "earlier month", item: history({ timestamp: "2026-02-27T12:00:00Z" }), counts: false },
    { name: "same month last year", item: history({ timestamp: "2025-03-10T12:00:00Z" }), counts: false },
    { name: "not managed", item: history({ managed: false }), counts: false },
    { name: "update", item: history({ action: "update" }), counts: false },
    { name: "repair", item: history({ action: "repair" }), counts: false },
    { name: "uninstall", item: history({ action: "uninstall" }), counts: false },
  ])("new this month: $name → $counts", ({ item, counts }) => {
    expect(newThisMonthCount([item], now)).toBe(counts ? 1 : 0);
  });

  it.each([
    ["update", "Updated"],
    ["repair", "Repaired"],
    ["adopt", "Adopted"],
    ["uninstall", "Removed"],
    ["install", "Installed"],
    ["something-else", "Installed"],
  ])("history action %s reads %s", (action, label) => {
    expect(historyActionLabel(action)).toBe(label);
  });
});
