// The Dashboard's figures, computed from one bootstrap reply.

import {
  catalogIndex,
  installMethodOf,
  isUpdateEligible,
  platformLabel,
  trackedPairs,
  type TrackedPair,
} from "../../lib/catalogRules";
import type { BootstrapPayload, InstallHistoryEntry, PluginCatalogEntry } from "../../lib/types";

export const DASHBOARD_UPDATE_ROWS = 3;
export const DASHBOARD_ACTIVITY_ROWS = 5;

const historyActionLabels: Readonly<Record<string, string>> = {
  update: "Updated",
  repair: "Repaired",
  adopt: "Adopted",
  uninstall: "Removed",
};

export function historyActionLabel(action: string): string {
  return historyActionLabels[action] ?? "Installed";
}

function timeOf(timestamp: string): number {
  const time = Date.parse(timestamp);
  // An unreadable time sorts as the oldest.
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/** The history newest first; entries of equal time keep their order. */
export function sortHistoryNewestFirst(history: readonly InstallHistoryEntry[]): InstallHistoryEntry[] {
  return history
    .map((entry, position) => ({ entry, position, time: timeOf(entry.timestamp) }))
    .sort((a, b) => (a.time === b.time ? a.position - b.position : a.time > b.time ? -1 : 1))
    .map(({ entry }) => entry);
}

/** Managed installs or adoptions recorded in the current local calendar month. */
export function newThisMonthCount(history: readonly InstallHistoryEntry[], now: Date): number {
  return history.filter((entry) => {
    if (!entry.managed || (entry.action !== "install" && entry.action !== "adopt")) {
      return false;
    }
    const time = new Date(entry.timestamp);
    return (
      !Number.isNaN(time.getTime()) && time.getFullYear() === now.getFullYear() && time.getMonth() === now.getMonth()
    );
  }).length;
}

export function byCatalogName(a: TrackedPair, b: TrackedPair): number {
  return a.entry.name.localeCompare(b.entry.name);
}

export interface DashboardSummary {
  catalog: Map<string, PluginCatalogEntry>;
  managedCount: number;
  /** Every eligible update, by catalog name. */
  updates: TrackedPair[];
  /** The newest history entries (at most five). */
  recentActivity: InstallHistoryEntry[];
  newThisMonth: number;
  platformText: string;
}

export function dashboardSummary(bootstrap: BootstrapPayload, now: Date = new Date()): DashboardSummary {
  const pairs = trackedPairs(bootstrap);
  const managed = pairs.filter(({ record }) => installMethodOf(record) === "managed");
  const updates = managed
    .filter(({ entry, record }) => isUpdateEligible(entry, record, bootstrap.currentPlatform))
    .sort(byCatalogName);
  return {
    catalog: catalogIndex(bootstrap.plugins),
    managedCount: managed.length,
    updates,
    recentActivity: sortHistoryNewestFirst(bootstrap.installHistory).slice(0, DASHBOARD_ACTIVITY_ROWS),
    newThisMonth: newThisMonthCount(bootstrap.installHistory, now),
    platformText: platformLabel(bootstrap.currentPlatform),
  };
}
