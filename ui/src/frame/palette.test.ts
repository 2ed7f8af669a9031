import { describe, expect, it, vi } from "vitest";
import type { PluginState } from "../lib/catalogRules";
import { makeCatalogEntry, makeInstalledRecord } from "../test/catalogFixtures";
import {
  activeIndexOf,
  buildPaletteSections,
  nextEnabledIndex,
  paletteBadge,
  paletteScore,
  pluginResults,
  type PaletteActions,
  type PaletteItem,
} from "./palette";

const obsWebsocket = makeCatalogEntry({
  id: "ws",
  name: "Websocket Bridge",
  tagline: "Remote control over websockets",
  description: "Lets other apps drive OBS.",
  category: "Automation",
});

describe("paletteScore", () => {
  const cases: Array<{ query: string; score: number; entry?: Parameters<typeof paletteScore>[0] }> = [
    { query: "websocket bridge", score: 1000 },
    { query: "webs", score: 900 },
    { query: "bridge", score: 800 },
    { query: "remote", score: 650 },
    { query: "over web", score: 600 },
    { query: "other apps", score: 500 },
    { query: "automat", score: 350 },
    { query: "nothing like it", score: -1 },
    // The first rule that applies wins: "web" starts the name and is in the tagline.
    { query: "web", score: 900 },
    { query: "", score: 0 },
    { query: "", score: 60, entry: makeCatalogEntry({ featured: true, verified: true }) },
    { query: "", score: 40, entry: makeCatalogEntry({ featured: true }) },
    { query: "", score: 20, entry: makeCatalogEntry({ verified: true }) },
  ];

  it.each(cases)("$query scores $score", ({ query, score, entry }) => {
    expect(paletteScore(entry ?? obsWebsocket, query)).toBe(score);
  });

  it("compares in lower case", () => {
    expect(paletteScore(makeCatalogEntry({ name: "StreamFX" }), "streamfx")).toBe(1000);
  });
});

describe("pluginResults", () => {
  const names = (results: ReturnType<typeof pluginResults>) => results.map((result) => result.entry.name);

  it("puts an exact name first and drops entries that do not match", () => {
    const plugins = [
      makeCatalogEntry({ id: "a", name: "Move Transition Extra" }),
      makeCatalogEntry({ id: "b", name: "Move" }),
      makeCatalogEntry({ id: "c", name: "Tuna", description: "Shows what you move to" }),
      makeCatalogEntry({ id: "d", name: "Unrelated" }),
    ];
    expect(names(pluginResults(plugins, [], "  MOVE "))).toEqual(["Move", "Move Transition Extra", "Tuna"]);
  });

  it("breaks ties by installed first, then names in descending order", () => {
    const plugins = ["Alpha", "Charlie", "Bravo", "Delta"].map((name) =>
      makeCatalogEntry({ id: name.toLowerCase(), name, category: "Tools" }),
    );
    const installed = [makeInstalledRecord({ pluginId: "alpha" })];
    expect(names(pluginResults(plugins, installed, "tools"))).toEqual(["Alpha", "Delta", "Charlie", "Bravo"]);
  });

  it("lists a match only in the category", () => {
    const results = pluginResults([obsWebsocket], [], "automation");
    expect(results.map((result) => result.score)).toEqual([350]);
  });

  it.each([
    { query: "", limit: 5 },
    { query: "plugin", limit: 8 },
  ])("keeps at most $limit for the query $query", ({ query, limit }) => {
    const plugins = Array.from({ length: 12 }, (_, index) =>
      makeCatalogEntry({ id: `p${index}`, name: `Plugin ${String(index).padStart(2, "0")}` }),
    );
    expect(pluginResults(plugins, [], query)).toHaveLength(limit);
  });

  it("without a query lists featured and verified entries first", () => {
    const plugins = [
      makeCatalogEntry({ id: "plain", name: "Plain" }),
      makeCatalogEntry({ id: "verified", name: "Verified", verified: true }),
      makeCatalogEntry({ id: "both", name: "Both", verified: true, featured: true }),
      makeCatalogEntry({ id: "featured", name: "Featured", featured: true }),
    ];
    expect(names(pluginResults(plugins, [], ""))).toEqual(["Both", "Featured", "Verified", "Plain"]);
  });
});

describe("paletteBadge", () => {
  const cases: Array<{ record?: Partial<Parameters<typeof makeInstalledRecord>[0]>; state: PluginState; badge: string }> = [
    { state: "install", badge: "Available" },
    { record: {}, state: "installed", badge: "Installed" },
    { record: { managed: false }, state: "installed-externally", badge: "Installed" },
    { record: {}, state: "update-available", badge: "Update available" },
    { record: { status: "manual-step" }, state: "update-available", badge: "Needs attention" },
    { record: { status: "missing-files" }, state: "installed", badge: "Needs attention" },
    { record: { verificationStatus: "missing-files" }, state: "installed", badge: "Needs attention" },
    { record: { verificationStatus: "unverified" }, state: "installed", badge: "Installed" },
  ];

  it.each(cases)("$state with $record reads $badge", ({ record, state, badge }) => {
    expect(paletteBadge(record ? makeInstalledRecord(record) : undefined, state)).toBe(badge);
  });
});

function fakeActions(): PaletteActions {
  return {
    openPlugin: vi.fn(),
    searchCatalog: vi.fn(),
    openRecentSearch: vi.fn(),
    navigate: vi.fn(),
    checkForUpdates: vi.fn(),
    refreshCatalog: vi.fn(),
    detectObs: vi.fn(),
  };
}

describe("buildPaletteSections", () => {
  const plugins = [
    makeCatalogEntry({ id: "tuna", name: "Tuna", tagline: "", description: "", author: "univrsal", category: "Music" }),
    makeCatalogEntry({ id: "move", name: "Move", tagline: "Animate sources", iconUrl: "https://example.invalid/m.png" }),
  ];

  function build(typedQuery: string, debounced = typedQuery, recentSearches: string[] = [], updatesCount = 0) {
    const actions = fakeActions();
    const sections = buildPaletteSections({
      typedQuery,
      results: pluginResults(plugins, [], debounced),
      recentSearches,
      updatesCount,
      actions,
    });
    return { sections, actions };
  }

  it("without a query shows popular plugins, navigation and commands, and no search section", () => {
    const { sections } = build("");
    expect(sections.map((section) => [section.id, section.title])).toEqual([
      ["results", "Popular plugins"],
      ["navigation", "Navigation"],
      ["commands", "Commands"],
    ]);
    const commands = sections[2].items.map((item) => item.id);
    expect(commands).toEqual([
      "command-check-updates",
      "command-refresh-catalog",
      "command-detect-obs",
      "command-open-diagnostics",
      "command-open-support",
      "command-open-installed",
    ]);
  });

  it("describes each plugin by its tagline, else description, else author, with its category", () => {
    const { sections } = build("");
    const byId = new Map(sections[0].items.map((item) => [item.id, item]));
    expect(byId.get("plugin-tuna")).toMatchObject({ title: "Tuna", subtitle: "univrsal • Music", badge: "Available" });
    expect(byId.get("plugin-tuna")?.icon).toEqual({ kind: "plugin", iconKey: "effects" });
    expect(byId.get("plugin-move")?.subtitle).toBe("Animate sources • Plugins");
    expect(byId.get("plugin-move")?.icon).toEqual({ kind: "image", url: "https://example.invalid/m.png", alt: "Move icon" });
  });

  it.each([
    { name: "only an author", facts: { author: "univrsal", category: "" }, subtitle: "univrsal" },
    { name: "only a category", facts: { author: " ", category: "Music" }, subtitle: "Music" },
    { name: "nothing", facts: { author: "", category: "" }, subtitle: "" },
  ])("leaves out what is unknown in a plugin's subtitle: $name", ({ facts, subtitle }) => {
    const lone = makeCatalogEntry({ id: "lone", name: "Lone", ...facts });
    const [results] = buildPaletteSections({
      typedQuery: "lone",
      results: pluginResults([lone], [], "lone"),
      recentSearches: [],
      updatesCount: 0,
      actions: fakeActions(),
    });
    expect(results.items[0].subtitle).toBe(subtitle);
  });

  it("a query matching nothing shows the disabled empty item and the search item", () => {
    const { sections, actions } = build(" zzz ");
    expect(sections[0]).toMatchObject({ id: "results", title: "Results" });
    expect(sections[0].items).toEqual([
      expect.objectContaining({
        id: "results-empty",
        title: "No matching plugins found",
        subtitle: "Try a broader plugin name or description, or use the catalog search action below.",
        disabled: true,
      }),
    ]);
    const [search] = sections[1].items;
    expect(sections[1].title).toBe("Search");
    expect(search).toMatchObject({
      id: "search-zzz",
      title: "Search catalog for “zzz”",
      subtitle: "Apply this search to the catalog page",
      badge: "Plugins",
    });
    search.run();
    expect(actions.searchCatalog).toHaveBeenCalledWith("zzz");
  });

  it("titles follow the typed query while the results still follow the debounced one", () => {
    const { sections } = build("tu", "");
    expect(sections[0].title).toBe("Results");
    expect(sections[0].items.map((item) => item.id)).toEqual(["plugin-tuna", "plugin-move"]);
  });

  it("selecting a plugin passes the typed query on to be remembered", () => {
    const { sections, actions } = build(" tuna ");
    sections[0].items[0].run();
    expect(actions.openPlugin).toHaveBeenCalledWith("tuna", "tuna");
  });

  it("lists recent searches without a query", () => {
    const { sections, actions } = build("", "", ["obs", "chat"]);
    expect(sections[1]).toMatchObject({ id: "search", title: "Recent searches" });
    expect(sections[1].items.map((item) => [item.id, item.title, item.subtitle, item.badge])).toEqual([
      ["recent-obs", "obs", "Recent search", "Recent"],
      ["recent-chat", "chat", "Recent search", "Recent"],
    ]);
    sections[1].items[1].run();
    expect(actions.openRecentSearch).toHaveBeenCalledWith("chat");
  });

  it("navigation items carry their shortcut and the Updates entry its count", () => {
    const { sections, actions } = build("", "", [], 3);
    const navigation = sections.find((section) => section.id === "navigation")!;
    expect(navigation.items.map((item) => [item.id, item.shortcut, item.badge])).toEqual([
      ["nav-dashboard", "Alt+1", undefined],
      ["nav-plugins", "Alt+2", undefined],
      ["nav-installed", "Alt+3", undefined],
      ["nav-updates", "Alt+4", "3"],
      ["nav-settings", "Alt+5", undefined],
      ["nav-support", "Alt+6", undefined],
    ]);
    navigation.items[5].run();
    expect(actions.navigate).toHaveBeenCalledWith("/feedback");
  });
});

describe("active item", () => {
  const item = (id: string, disabled = false): PaletteItem => ({ id, title: id, disabled, run: () => {} });
  const items = [item("a", true), item("b"), item("c", true), item("d")];

  it.each([
    { from: 1, step: 1 as const, next: 3 },
    { from: 3, step: 1 as const, next: 1 },
    { from: 1, step: -1 as const, next: 3 },
    { from: 3, step: -1 as const, next: 1 },
  ])("moves from $from by $step to $next, skipping disabled items and wrapping", ({ from, step, next }) => {
    expect(nextEnabledIndex(items, from, step)).toBe(next);
  });

  it("does not move when every item is disabled", () => {
    expect(nextEnabledIndex([item("a", true), item("b", true)], 0, 1)).toBe(0);
  });

  it.each([
    { remembered: 3, active: 3 },
    { remembered: 2, active: 1 },
    { remembered: 9, active: 1 },
  ])("remembered $remembered is active $active", ({ remembered, active }) => {
    expect(activeIndexOf(items, remembered)).toBe(active);
  });

  it("is 0 when nothing is enabled", () => {
    expect(activeIndexOf([item("a", true)], 0)).toBe(0);
  });
});
