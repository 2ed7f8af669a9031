// What the command palette lists: plugins scored against the query, the catalog
// search or the recent searches, the navigation entries and the commands.

import type { LucideIcon } from "lucide-react";
import { Clock, FolderSearch, PackageCheck, RefreshCw, ScanSearch, Search, Stethoscope, LifeBuoy } from "lucide-react";
import { FACT_SEPARATOR, knownFacts, pluginState, type PluginState } from "../lib/catalogRules";
import type { InstalledPluginRecord, PluginCatalogEntry } from "../lib/types";
import { navigationEntries } from "./navigation";

export type PaletteIcon =
  | { kind: "image"; url: string; alt: string }
  | { kind: "plugin"; iconKey: string }
  | { kind: "lucide"; icon: LucideIcon };

export interface PaletteItem {
  id: string;
  title: string;
  subtitle?: string;
  icon?: PaletteIcon;
  badge?: string;
  shortcut?: string;
  disabled?: boolean;
  run: () => void;
}

export interface PaletteSection {
  id: string;
  title: string;
  items: PaletteItem[];
}

/** How well an entry matches the (trimmed, lower-cased) query; -1 when it does not. */
export function paletteScore(entry: PluginCatalogEntry, query: string): number {
  if (query === "") {
    return (entry.featured ? 40 : 0) + (entry.verified ? 20 : 0);
  }
  const name = entry.name.toLowerCase();
  const tagline = entry.tagline.toLowerCase();
  if (name === query) return 1000;
  if (name.startsWith(query)) return 900;
  if (name.includes(query)) return 800;
  if (tagline.startsWith(query)) return 650;
  if (tagline.includes(query)) return 600;
  if (entry.description.toLowerCase().includes(query)) return 500;
  if (entry.category.toLowerCase().includes(query)) return 350;
  return -1;
}

export function paletteBadge(record: InstalledPluginRecord | null | undefined, state: PluginState): string {
  if (
    record &&
    (record.status === "manual-step" || record.status === "missing-files" || record.verificationStatus === "missing-files")
  ) {
    return "Needs attention";
  }
  if (state === "update-available") return "Update available";
  if (state === "installed" || state === "installed-externally") return "Installed";
  return "Available";
}

export interface PluginResult {
  entry: PluginCatalogEntry;
  record: InstalledPluginRecord | undefined;
  state: PluginState;
  score: number;
}

const nameOrder = new Intl.Collator();

/**
 * The plugins the palette lists for a query: matches only (all entries for an
 * empty query), best score first, installed before not installed, then names
 * in descending locale order; at most 8 for a query, 5 without.
 */
export function pluginResults(
  plugins: readonly PluginCatalogEntry[],
  installed: readonly InstalledPluginRecord[],
  rawQuery: string,
): PluginResult[] {
  const query = rawQuery.trim().toLowerCase();
  const records = new Map(installed.map((record) => [record.pluginId, record]));
  const results: PluginResult[] = [];
  for (const entry of plugins) {
    const score = paletteScore(entry, query);
    if (query !== "" && score < 0) {
      continue;
    }
    const record = records.get(entry.id);
    results.push({ entry, record, state: pluginState(entry, record), score });
  }
  results.sort(
    (a, b) =>
      b.score - a.score ||
      Number(Boolean(b.record)) - Number(Boolean(a.record)) ||
      nameOrder.compare(b.entry.name, a.entry.name),
  );
  return results.slice(0, query === "" ? 5 : 8);
}

function pluginSubtitle(entry: PluginCatalogEntry): string {
  const [lead] = knownFacts(entry.tagline, entry.description, entry.author);
  return knownFacts(lead, entry.category).join(FACT_SEPARATOR);
}

/** What selecting a palette item does; the frame supplies these. */
export interface PaletteActions {
  openPlugin(pluginId: string, typedQuery: string): void;
  searchCatalog(query: string): void;
  openRecentSearch(query: string): void;
  navigate(path: string): void;
  checkForUpdates(): void;
  refreshCatalog(): void;
  detectObs(): void;
}

export interface PaletteInput {
  /** The query as typed; titles and the search item follow it at once. */
  typedQuery: string;
  /** Plugin results of the debounced query. */
  results: readonly PluginResult[];
  recentSearches: readonly string[];
  updatesCount: number;
  actions: PaletteActions;
}

function command(id: string, title: string, subtitle: string, icon: LucideIcon, run: () => void): PaletteItem {
  return { id, title, subtitle, icon: { kind: "lucide", icon }, run };
}

export function buildPaletteSections({
  typedQuery,
  results,
  recentSearches,
  updatesCount,
  actions,
}: PaletteInput): PaletteSection[] {
  const typed = typedQuery.trim();
  const sections: PaletteSection[] = [];

  const resultItems: PaletteItem[] = results.map(({ entry, record, state }) => ({
    id: `plugin-${entry.id}`,
    title: entry.name,
    subtitle: pluginSubtitle(entry),
    icon: entry.iconUrl
      ? { kind: "image", url: entry.iconUrl, alt: `${entry.name} icon` }
      : { kind: "plugin", iconKey: entry.iconKey },
    badge: paletteBadge(record, state),
    run: () => actions.openPlugin(entry.id, typed),
  }));
  if (typed !== "" && resultItems.length === 0) {
    resultItems.push({
      id: "results-empty",
      title: "No matching plugins found",
      subtitle: "Try a broader plugin name or description, or use the catalog search action below.",
      icon: { kind: "lucide", icon: Search },
      disabled: true,
      run: () => {},
    });
  }
  sections.push({ id: "results", title: typed !== "" ? "Results" : "Popular plugins", items: resultItems });

  const searchItems: PaletteItem[] =
    typed !== ""
      ? [
          {
            id: `search-${typed}`,
            title: `Search catalog for “${typed}”`,
            subtitle: "Apply this search to the catalog page",
            icon: { kind: "lucide", icon: FolderSearch },
            badge: "Plugins",
            run: () => actions.searchCatalog(typed),
          },
        ]
      : recentSearches.map((text) => ({
          id: `recent-${text}`,
          title: text,
          subtitle: "Recent search",
          icon: { kind: "lucide", icon: Clock },
          badge: "Recent",
          run: () => actions.openRecentSearch(text),
        }));
  sections.push({ id: "search", title: typed !== "" ? "Search" : "Recent searches", items: searchItems });

  sections.push({
    id: "navigation",
    title: "Navigation",
    items: navigationEntries.map((item) => ({
      id: `nav-${item.label.toLowerCase()}`,
      title: item.label,
      subtitle: item.subtitle,
      icon: { kind: "lucide", icon: item.icon },
      shortcut: item.shortcut,
      badge: item.showsUpdatesCount && updatesCount > 0 ? String(updatesCount) : undefined,
      run: () => actions.navigate(item.path),
    })),
  });

  sections.push({
    id: "commands",
    title: "Commands",
    items: [
      command("command-check-updates", "Check for updates", "Run the desktop updater check now", RefreshCw, () =>
        actions.checkForUpdates(),
      ),
      command(
        "command-refresh-catalog",
        "Refresh catalog state",
        "Reload local catalog, install state, and detection data",
        RefreshCw,
        () => actions.refreshCatalog(),
      ),
      command("command-detect-obs", "Run OBS detection", "Re-scan the local machine for OBS Studio", ScanSearch, () =>
        actions.detectObs(),
      ),
      command(
        "command-open-diagnostics",
        "Open diagnostics",
        "Run a system health check for OBS and managed installs",
        Stethoscope,
        () => actions.navigate("/diagnostics"),
      ),
      command(
        "command-open-support",
        "Open support center",
        "Report issues, send feedback, or request a plugin",
        LifeBuoy,
        () => actions.navigate("/feedback"),
      ),
      command(
        "command-open-installed",
        "Open installed plugins",
        "Jump directly to the installed resources list",
        PackageCheck,
        () => actions.navigate("/installed"),
      ),
    ],
  });

  return sections.filter((section) => section.items.length > 0);
}

/** The index of the next enabled item from `from` in direction `step`, wrapping; `from` when none. */
export function nextEnabledIndex(items: readonly PaletteItem[], from: number, step: 1 | -1): number {
  const count = items.length;
  for (let offset = 1; offset <= count; offset += 1) {
    const index = (((from + step * offset) % count) + count) % count;
    if (!items[index].disabled) {
      return index;
    }
  }
  return from;
}

/** The active item: the remembered one when it exists and is enabled, else the first enabled, else 0. */
export function activeIndexOf(items: readonly PaletteItem[], remembered: number): number {
  if (items[remembered] && !items[remembered].disabled) {
    return remembered;
  }
  const firstEnabled = items.findIndex((item) => !item.disabled);
  return firstEnabled === -1 ? 0 : firstEnabled;
}
