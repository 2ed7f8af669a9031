import { describe, expect, it } from "vitest";
import type { InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import { makeBootstrapPayload } from "../../test/fakeBridge";
import { makeCatalogEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import {
  buildCatalogRows,
  cardInstallOptions,
  cardModelOf,
  catalogChips,
  filterRows,
  pluginCardModel,
} from "./catalogModel";

const macArchive = [makePackage({ id: "mac-zip", os: "macos", installType: "archive" })];

function entry(overrides: Partial<PluginCatalogEntry> = {}) {
  return makeCatalogEntry({ packages: macArchive, ...overrides });
}

function record(overrides: Partial<InstalledPluginRecord> = {}) {
  return makeInstalledRecord({ pluginId: "sample-plugin", installedVersion: "1.0.0", ...overrides });
}

describe("pluginCardModel", () => {
  const cases: Array<{
    name: string;
    entry: PluginCatalogEntry;
    record?: InstalledPluginRecord;
    action: ReturnType<typeof pluginCardModel>["action"];
    footer: string;
    unavailable?: boolean;
  }> = [
    {
      name: "installable, not installed",
      entry: entry(),
      action: { kind: "button", update: false, text: "Install" },
      footer: "Ready to install",
    },
    {
      name: "installed by the app",
      entry: entry(),
      record: record(),
      action: { kind: "badge", tone: "success", text: "Installed" },
      footer: "Installed by Kestrova",
    },
    {
      name: "installed through an external installer",
      entry: entry(),
      record: record({ installMethod: "installer" }),
      action: { kind: "button", update: false, text: "Re-install" },
      footer: "Installed using external installer",
    },
    {
      name: "an installer-based install with an update",
      entry: entry({ version: "2.0.0" }),
      record: record({ installMethod: "installer" }),
      action: { kind: "button", update: true, text: "Update" },
      footer: "Update ready",
    },
    {
      name: "an update of an app-owned install",
      entry: entry({ version: "2.0.0" }),
      record: record(),
      action: { kind: "button", update: true, text: "Update" },
      footer: "Update ready",
    },
    {
      name: "a tracked install whose files are missing",
      entry: entry(),
      record: record({ status: "missing-files", verificationStatus: "missing-files" }),
      action: { kind: "badge", tone: "danger", text: "Needs attention" },
      footer: "Missing installation files",
    },
    {
      name: "an installer-based install whose check found files missing",
      entry: entry(),
      record: record({ installMethod: "installer", verificationStatus: "missing-files" }),
      action: { kind: "badge", tone: "danger", text: "Needs attention" },
      footer: "Missing installation files",
    },
    {
      name: "found in the OBS folders",
      entry: entry(),
      record: record({ managed: false }),
      action: { kind: "badge", tone: "warning", text: "Installed outside the app" },
      footer: "Detected in OBS folders",
    },
    {
      name: "Windows-only on macOS",
      entry: entry({ supportedPlatforms: ["windows"], packages: [makePackage({ os: "windows" })] }),
      action: { kind: "badge", tone: "warning", text: "Windows-only" },
      footer: "Windows-only",
      unavailable: true,
    },
    {
      name: "an update that cannot be installed here",
      entry: entry({ version: "2.0.0", supportedPlatforms: ["windows"] }),
      record: record(),
      action: { kind: "badge", tone: "warning", text: "Windows-only" },
      footer: "Update ready",
      unavailable: true,
    },
  ];

  it.each(cases)("$name", ({ entry: item, record: installed, action, footer, unavailable = false }) => {
    const model = pluginCardModel(item, installed, "macos");
    expect(model.action).toEqual(action);
    expect(model.footerText).toBe(footer);
    expect(model.unavailable).toBe(unavailable);
  });

  const chipCases: Array<{ name: string; entry: PluginCatalogEntry; record?: InstalledPluginRecord; chips: string[]; listChips?: string[] }> = [
    { name: "a plugin shows its category", entry: entry({ category: "Effects" }), chips: ["Effects"] },
    { name: "a plugin without a category has no kind chip", entry: entry({ category: "" }), chips: [] },
    { name: "a script", entry: entry({ category: "Scripts", verified: true }), chips: ["OBS Script", "Verified"] },
    { name: "a theme", entry: entry({ resourceType: "theme" }), chips: ["OBS Theme"] },
    {
      name: "a script whose step in OBS is pending",
      entry: entry({ category: "Scripts" }),
      record: record({ status: "manual-step", sourceType: "script" }),
      chips: ["OBS Script", "Installation incomplete"],
    },
    { name: "a verified entry in a category named Verified", entry: entry({ category: "Verified", verified: true }), chips: ["Verified"] },
    {
      name: "the list card marks installer-based installs",
      entry: entry({ category: "Tools" }),
      record: record({ installMethod: "installer" }),
      chips: ["Tools"],
      listChips: ["Tools", "Installer-based"],
    },
  ];

  it.each(chipCases)("chips: $name", ({ entry: item, record: installed, chips, listChips }) => {
    const model = pluginCardModel(item, installed, "macos");
    expect(model.chips.map((chip) => chip.text)).toEqual(chips);
    expect(model.listChips.map((chip) => chip.text)).toEqual(listChips ?? chips);
  });

  it("the verified chip has its own tone and icon; the category chip stays neutral", () => {
    const model = pluginCardModel(entry({ category: "Verified", verified: true }), undefined, "macos");
    expect(model.chips).toEqual([{ text: "Verified", tone: "neutral" }]);
    const plain = pluginCardModel(entry({ verified: true }), undefined, "macos");
    expect(plain.chips[1]).toEqual({ text: "Verified", tone: "verified", verified: true });
  });

  it.each([
    { name: "author, version and platforms", item: entry({ author: "Exeldro", supportedPlatforms: ["windows", "macos"] }), meta: ["Exeldro", "v1.0.0", "Windows, macOS"] },
    { name: "no platform text for an empty list", item: entry({ author: "", supportedPlatforms: [] }), meta: ["v1.0.0"] },
    { name: "a blank author is left out", item: entry({ author: "  ", supportedPlatforms: ["macos"] }), meta: ["v1.0.0", "macOS"] },
  ])("meta line: $name", ({ item, meta }) => {
    expect(pluginCardModel(item, undefined, "macos").meta).toEqual(meta);
  });
});

describe("cardModelOf", () => {
  it("keeps an entry's model while its record and the platform stay, and makes it anew when either changes", () => {
    const item = entry();
    const installed = record();
    const first = cardModelOf(item, undefined, "macos");
    expect(first).toEqual(pluginCardModel(item, undefined, "macos"));
    expect(cardModelOf(item, undefined, "macos")).toBe(first);

    const withRecord = cardModelOf(item, installed, "macos");
    expect(withRecord).toEqual(pluginCardModel(item, installed, "macos"));
    expect(withRecord.state).not.toBe(first.state);
    expect(cardModelOf(item, installed, "macos")).toBe(withRecord);
    // A new reply's record for the same plugin is another object.
    expect(cardModelOf(item, { ...installed }, "macos")).not.toBe(withRecord);

    const elsewhere = cardModelOf(item, undefined, "windows");
    expect(elsewhere).toEqual(pluginCardModel(item, undefined, "windows"));
    expect(elsewhere.unavailable).toBe(true);
  });
});

describe("catalog rows", () => {
  const plugins = [
    entry({ id: "z-install", name: "Zed", category: "effects" }),
    entry({ id: "a-unavailable", name: "Aardvark", supportedPlatforms: ["windows"], category: "Audio" }),
    entry({ id: "m-update", name: "Mover", version: "2.0.0", category: "Audio" }),
    entry({ id: "b-installed", name: "Beta", category: "Zebra" }),
    entry({ id: "c-outside", name: "Charlie", category: "Audio" }),
    entry({ id: "d-outside-unavailable", name: "Delta", supportedPlatforms: ["linux"], category: "Audio" }),
  ];
  const bootstrap = makeBootstrapPayload({
    plugins,
    currentPlatform: "macos",
    installedPlugins: [
      record({ pluginId: "m-update" }),
      record({ pluginId: "b-installed" }),
      record({ pluginId: "c-outside", managed: false }),
      record({ pluginId: "d-outside-unavailable", managed: false }),
    ],
  });
  const rows = buildCatalogRows(bootstrap);

  it("orders updates, then installed, then installable, then the rest, each by name", () => {
    expect(rows.map((row) => row.entry.id)).toEqual([
      "m-update",
      "b-installed",
      "c-outside",
      "z-install",
      "a-unavailable",
      "d-outside-unavailable",
    ]);
  });

  it("puts a tracked install with missing files first, with the updates, not among the installed", () => {
    const withMissing = buildCatalogRows(
      makeBootstrapPayload({
        plugins: [...plugins, entry({ id: "s-missing", name: "StreamFX" })],
        currentPlatform: "macos",
        installedPlugins: [
          ...bootstrap.installedPlugins,
          record({ pluginId: "s-missing", status: "missing-files", verificationStatus: "missing-files" }),
        ],
      }),
    );
    expect(withMissing.map((row) => row.entry.id).slice(0, 3)).toEqual(["m-update", "s-missing", "b-installed"]);
  });

  it("offers the built-in chips, then categories in code-unit order, counted without the search", () => {
    expect(catalogChips(rows).map((chip) => [chip.label, chip.count])).toEqual([
      ["Compatible", 4],
      ["All", 6],
      ["Installed", 4],
      ["Updates", 1],
      ["Audio", 4],
      ["Zebra", 1],
      ["effects", 1],
    ]);
  });

  it.each([
    { chip: "All", query: "", ids: rows.map((row) => row.entry.id) },
    { chip: "Installed", query: "", ids: ["m-update", "b-installed", "c-outside", "d-outside-unavailable"] },
    { chip: "Updates", query: "", ids: ["m-update"] },
    { chip: "Audio", query: "", ids: ["m-update", "c-outside", "a-unavailable", "d-outside-unavailable"] },
    { chip: "audio", query: "", ids: [] },
    { chip: "All", query: "zebra", ids: ["b-installed"] },
    { chip: "Compatible", query: "audio", ids: ["m-update", "c-outside"] },
    { chip: "All", query: "nothing", ids: [] },
  ])("$chip with $query", ({ chip, query, ids }) => {
    expect(filterRows(rows, chip, query).map((row) => row.entry.id)).toEqual(ids);
  });

  it("searches the name, author, description and category, not the tagline", () => {
    const [row] = buildCatalogRows(
      makeBootstrapPayload({
        plugins: [entry({ name: "One", author: "Someone", description: "Does things", category: "Tools", tagline: "hidden" })],
      }),
    );
    for (const query of ["one", "someone", "does", "tools", "one someone"]) {
      expect(filterRows([row], "All", query)).toHaveLength(1);
    }
    expect(filterRows([row], "All", "hidden")).toHaveLength(0);
  });
});

describe("cardInstallOptions", () => {
  it.each([
    { name: "a curated package", item: entry(), installed: undefined, options: { overwrite: false, packageId: "mac-zip" } },
    {
      name: "the recommended package",
      item: entry({ packages: [makePackage({ id: "first" }), makePackage({ id: "best", recommended: true })] }),
      installed: undefined,
      options: { overwrite: false, packageId: "best" },
    },
    { name: "an installed entry overwrites", item: entry(), installed: record(), options: { overwrite: true, packageId: "mac-zip" } },
    { name: "a code-host entry", item: entry({ githubRepo: "owner/repo" }), installed: undefined, options: { overwrite: false, packageId: null } },
    { name: "no package for the platform", item: entry({ packages: [] }), installed: undefined, options: { overwrite: false, packageId: null } },
  ])("$name", ({ item, installed, options }) => {
    expect(cardInstallOptions(item, installed, "macos")).toEqual(options);
  });
});
