// What the catalog page derives from the bootstrap reply: one row per entry with
// its install state and readiness, the chips and their counts, the filter, the
// order, and what each card shows. All functions here are pure.

import {
  authorAndVersion,
  hasCodeHostSource,
  installKindLabel,
  installMethodLabel,
  installMethodOf,
  installReadiness,
  normalisePlatform,
  platformListLabel,
  pluginState,
  preferredPackage,
  type InstallReadiness,
  type PluginState,
} from "../../lib/catalogRules";
import type { BadgeTone } from "../../components/Badge";
import type { BootstrapPayload, InstalledPluginRecord, PluginCatalogEntry } from "../../lib/types";
import type { InstallOptions } from "../../store";

export const BUILT_IN_CHIPS = ["Compatible", "All", "Installed", "Updates"] as const;

export interface CatalogRow {
  entry: PluginCatalogEntry;
  record: InstalledPluginRecord | undefined;
  state: PluginState;
  readiness: InstallReadiness;
  /** 0 update or missing files, 1 installed, 2 installable, 3 everything else. */
  group: number;
  /** Lower-cased name, author, description and category, for the search. */
  searchText: string;
}

/** A tracked add-on some of whose files are gone: it needs the user's attention. */
export function hasMissingFiles(record: InstalledPluginRecord | null | undefined): boolean {
  return Boolean(record && (record.status === "missing-files" || record.verificationStatus === "missing-files"));
}

export function sortGroupOf(
  state: PluginState,
  readiness: InstallReadiness,
  record?: InstalledPluginRecord | null,
): number {
  if (hasMissingFiles(record)) return 0;
  if (state === "update-available") return 0;
  if (state === "installed") return 1;
  if (readiness.canInstall) return 2;
  return 3;
}

const nameOrder = new Intl.Collator();

/** One row per catalog entry, ordered so that what the user can act on comes first. */
export function buildCatalogRows(bootstrap: BootstrapPayload | null | undefined): CatalogRow[] {
  if (!bootstrap) {
    return [];
  }
  const platform = bootstrap.currentPlatform;
  const records = new Map(bootstrap.installedPlugins.map((record) => [record.pluginId, record]));
  const rows = bootstrap.plugins.map((entry): CatalogRow => {
    const record = records.get(entry.id);
    const state = pluginState(entry, record);
    const readiness = installReadiness(entry, platform);
    return {
      entry,
      record,
      state,
      readiness,
      group: sortGroupOf(state, readiness, record),
      searchText: `${entry.name} ${entry.author} ${entry.description} ${entry.category}`.toLowerCase(),
    };
  });
  rows.sort((a, b) => a.group - b.group || nameOrder.compare(a.entry.name, b.entry.name));
  return rows;
}

/** Whether a row passes a chip: a built-in filter, or a category by its exact text. */
export function passesChip(row: CatalogRow, chip: string): boolean {
  switch (chip) {
    case "Compatible":
      return row.readiness.canInstall;
    case "All":
      return true;
    case "Installed":
      return row.state !== "install";
    case "Updates":
      return row.state === "update-available";
    default:
      return row.entry.category === chip;
  }
}

export interface CatalogChip {
  label: string;
  count: number;
}

/** The built-in chips, then each distinct category in code-unit order, with how many rows pass each. */
export function catalogChips(rows: readonly CatalogRow[]): CatalogChip[] {
  const categories = [...new Set(rows.map((row) => row.entry.category).filter((category) => category !== ""))].sort();
  return [...BUILT_IN_CHIPS, ...categories].map((label) => ({
    label,
    count: rows.reduce((count, row) => count + (passesChip(row, label) ? 1 : 0), 0),
  }));
}

/** The rows shown for a chip and a (trimmed, lower-cased) query, in their order. */
export function filterRows(rows: readonly CatalogRow[], chip: string, query: string): CatalogRow[] {
  return rows.filter((row) => passesChip(row, chip) && (query === "" || row.searchText.includes(query)));
}

/** The options a card's install button passes to the store. */
export function cardInstallOptions(
  entry: PluginCatalogEntry,
  record: InstalledPluginRecord | null | undefined,
  platform: string,
): InstallOptions {
  return {
    overwrite: Boolean(record),
    packageId: hasCodeHostSource(entry) ? null : (preferredPackage(entry, normalisePlatform(platform))?.id ?? null),
  };
}

export interface CardChip {
  text: string;
  tone: BadgeTone;
  verified?: boolean;
}

export type CardAction =
  | { kind: "badge"; tone: BadgeTone; text: string }
  | { kind: "button"; update: boolean; text: string };

export interface CardModel {
  state: PluginState;
  readiness: InstallReadiness;
  unavailable: boolean;
  installedByApp: boolean;
  installerBased: boolean;
  foundOutside: boolean;
  update: boolean;
  actionLabel: string;
  scriptStepPending: boolean;
  meta: string[];
  /** Chips of the grid card; the list card uses `listChips`. */
  chips: CardChip[];
  listChips: CardChip[];
  action: CardAction;
  footerText: string;
}

function uniqueByText(chips: CardChip[]): CardChip[] {
  const seen = new Set<string>();
  return chips.filter((chip) => {
    if (seen.has(chip.text)) {
      return false;
    }
    seen.add(chip.text);
    return true;
  });
}

export function pluginCardModel(
  entry: PluginCatalogEntry,
  record: InstalledPluginRecord | null | undefined,
  platform: string,
): CardModel {
  const state = pluginState(entry, record);
  const readiness = installReadiness(entry, platform);
  const unavailable = !readiness.canInstall;
  const installedByApp = state === "installed";
  const installerBased = installMethodOf(record) === "installer";
  const foundOutside = state === "installed-externally";
  const update = state === "update-available";
  const actionLabel = installerBased && installedByApp && !update ? "Re-install" : "Install";
  const scriptStepPending = record?.status === "manual-step" && record.sourceType === "script";

  const meta = [
    ...authorAndVersion(entry),
    ...(entry.supportedPlatforms.length > 0 ? [platformListLabel(entry.supportedPlatforms)] : []),
  ];

  const base: CardChip[] = [];
  const kind = installKindLabel(entry, record);
  if (kind === "OBS Script") {
    base.push({ text: "OBS Script", tone: "script" });
  } else if (kind === "OBS Plugin") {
    if (entry.category !== "") {
      base.push({ text: entry.category, tone: "neutral" });
    }
  } else {
    base.push({ text: kind, tone: "neutral" });
  }
  if (entry.verified) {
    base.push({ text: "Verified", tone: "verified", verified: true });
  }
  if (scriptStepPending) {
    base.push({ text: "Installation incomplete", tone: "warning" });
  }
  const chips = uniqueByText(base);
  const listChips = uniqueByText(installerBased ? [...base, { text: "Installer-based", tone: "neutral" }] : base);

  const missingFiles = hasMissingFiles(record);
  let action: CardAction;
  if (missingFiles) {
    action = { kind: "badge", tone: "danger", text: "Needs attention" };
  } else if (installedByApp && !installerBased && !update) {
    action = { kind: "badge", tone: "success", text: "Installed" };
  } else if (foundOutside) {
    action = { kind: "badge", tone: "warning", text: installMethodLabel(record) };
  } else if (unavailable) {
    action = { kind: "badge", tone: "warning", text: readiness.disabledActionLabel || "Unsupported" };
  } else {
    action = { kind: "button", update, text: update ? "Update" : actionLabel };
  }

  let footerText: string;
  if (missingFiles) {
    footerText = "Missing installation files";
  } else if (foundOutside) {
    footerText = "Detected in OBS folders";
  } else if (installerBased && installedByApp) {
    footerText = installMethodLabel(record);
  } else if (update) {
    footerText = "Update ready";
  } else if (installedByApp) {
    footerText = installMethodLabel(record);
  } else {
    footerText = readiness.label;
  }

  return {
    state,
    readiness,
    unavailable,
    installedByApp,
    installerBased,
    foundOutside,
    update,
    actionLabel,
    scriptStepPending,
    meta,
    chips,
    listChips,
    action,
    footerText,
  };
}

interface KeptCardModel {
  record: InstalledPluginRecord | null | undefined;
  platform: string;
  model: CardModel;
}

// The last model made for each entry. Entries are the reply's own objects and
// never change, so a model stays right for as long as its entry's record and
// the platform are the ones it was made for; a new reply brings new entries.
const keptCardModels = new WeakMap<PluginCatalogEntry, KeptCardModel>();

/**
 * `pluginCardModel` of the entry, made once for each entry, record and
 * platform: a card drawn again for an entry it showed before (the search
 * narrowing the list and widening it again) reads the model it had.
 */
export function cardModelOf(
  entry: PluginCatalogEntry,
  record: InstalledPluginRecord | null | undefined,
  platform: string,
): CardModel {
  const kept = keptCardModels.get(entry);
  if (kept && kept.record === record && kept.platform === platform) {
    return kept.model;
  }
  const model = pluginCardModel(entry, record, platform);
  keptCardModels.set(entry, { record, platform, model });
  return model;
}
