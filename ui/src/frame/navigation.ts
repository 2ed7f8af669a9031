import type { LucideIcon } from "lucide-react";
import { LayoutDashboard, LifeBuoy, PackageCheck, Puzzle, RefreshCw, Settings } from "lucide-react";
import { installMethodOf, isVersionOlder } from "../lib/catalogRules";
import type { BootstrapPayload } from "../lib/types";

/** One screen reachable from the sidebar, the palette and an Alt+digit shortcut. */
export interface NavigationEntry {
  path: string;
  label: string;
  subtitle: string;
  /** Key names as printed on the key caps. */
  keys: readonly string[];
  /** The `KeyboardEvent.code` of the digit that goes with Alt. */
  code: string;
  /** Text shown at the right of the palette item. */
  shortcut: string;
  icon: LucideIcon;
  /** Whether the entry carries the updates count. */
  showsUpdatesCount: boolean;
}

function entry(
  path: string,
  label: string,
  subtitle: string,
  digit: number,
  icon: LucideIcon,
  showsUpdatesCount = false,
): NavigationEntry {
  return {
    path,
    label,
    subtitle,
    keys: ["Alt", String(digit)],
    code: `Digit${digit}`,
    shortcut: `Alt+${digit}`,
    icon,
    showsUpdatesCount,
  };
}

export const navigationEntries: readonly NavigationEntry[] = [
  entry("/", "Dashboard", "See install health, updates, and OBS status", 1, LayoutDashboard),
  entry("/plugins", "Plugins", "Browse the full plugin catalog", 2, Puzzle),
  entry("/installed", "Installed", "Review managed and external installs", 3, PackageCheck),
  entry("/updates", "Updates", "Review update-ready app-owned installs", 4, RefreshCw, true),
  entry("/settings", "Settings", "OBS paths, app updates, and preferences", 5, Settings),
  entry("/feedback", "Support", "Report problems, send feedback, or request plugins", 6, LifeBuoy),
];

/** The navigation entry whose Alt shortcut uses the key with this code. */
export function navigationEntryForCode(code: string): NavigationEntry | undefined {
  return navigationEntries.find((item) => item.code === code);
}

/**
 * How many catalog entries have an app-owned install (not one found outside
 * the app) older than the catalog's version.
 */
export function updatesCount(bootstrap: BootstrapPayload | null | undefined): number {
  if (!bootstrap) {
    return 0;
  }
  const records = new Map(bootstrap.installedPlugins.map((record) => [record.pluginId, record]));
  let count = 0;
  for (const plugin of bootstrap.plugins) {
    const record = records.get(plugin.id);
    if (record && installMethodOf(record) !== "external" && isVersionOlder(record.installedVersion, plugin.version)) {
      count += 1;
    }
  }
  return count;
}
