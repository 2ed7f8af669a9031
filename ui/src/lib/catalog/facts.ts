import type { PluginCatalogEntry } from "../types";

/** Between the facts of one line ("Exeldro • v3.1.2"). */
export const FACT_SEPARATOR = " • ";

/**
 * The facts that are known, in order. The catalog writes a fact it does not
 * know (an author, a date) as an empty text; screens leave such facts out
 * rather than show a blank or a stray separator.
 */
export function knownFacts(...facts: ReadonlyArray<string | null | undefined>): string[] {
  return facts.map((fact) => fact?.trim() ?? "").filter((fact) => fact !== "");
}

/** The entry's author and "v" + version, each when known. */
export function authorAndVersion(entry: PluginCatalogEntry): string[] {
  const version = entry.version.trim();
  return knownFacts(entry.author, version === "" ? "" : `v${version}`);
}
