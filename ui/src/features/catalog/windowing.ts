// Pure pieces of the windowed catalog list: how the shown rows are grouped into
// bands (one list card, or one grid row of cards), how many grid columns the
// window is wide enough for, which element scrolls the list, and which bands
// are drawn.

import type { CatalogRow } from "./catalogModel";

/** One drawn unit of the windowed list: a list card, or a grid row of up to `columns` cards. */
export interface CatalogBand {
  key: string;
  rows: CatalogRow[];
}

/** Groups the rows into bands of `columns` cards, in order; each band's key names its entries. */
export function catalogBands(rows: readonly CatalogRow[], columns: number): CatalogBand[] {
  const size = Math.max(1, Math.floor(columns));
  const bands: CatalogBand[] = [];
  for (let start = 0; start < rows.length; start += size) {
    const members = rows.slice(start, start + size);
    bands.push({ key: members.map((row) => row.entry.id).join("\u0000"), rows: members });
  }
  return bands;
}

/**
 * Grid widths, widest first, as the style sheet's breakpoints define them
 * (medium 768 px, extra-large 1280 px): 3 columns, then 2, else 1.
 */
export const GRID_BREAKPOINTS: ReadonlyArray<{ query: string; columns: number }> = [
  { query: "(min-width: 1280px)", columns: 3 },
  { query: "(min-width: 768px)", columns: 2 },
];

// The query lists are made once (per `matchMedia`) and then only read: the
// column count is read on every render of the list.
let breakpointLists: { source: Window["matchMedia"]; lists: MediaQueryList[] } | null = null;

function mediaLists(): MediaQueryList[] | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") {
    return null;
  }
  if (breakpointLists?.source !== window.matchMedia) {
    breakpointLists = {
      source: window.matchMedia,
      lists: GRID_BREAKPOINTS.map((breakpoint) => window.matchMedia(breakpoint.query)),
    };
  }
  return breakpointLists.lists;
}

/** How many grid columns the window is wide enough for now (1 where media queries are not available). */
export function currentGridColumns(): number {
  const lists = mediaLists();
  if (!lists) {
    return 1;
  }
  const index = lists.findIndex((list) => list.matches);
  return index < 0 ? 1 : GRID_BREAKPOINTS[index].columns;
}

/** Calls `onChange` whenever a grid breakpoint is crossed; returns the unsubscription. */
export function subscribeGridColumns(onChange: () => void): () => void {
  const lists = mediaLists();
  if (!lists) {
    return () => {};
  }
  for (const list of lists) {
    list.addEventListener("change", onChange);
  }
  return () => {
    for (const list of lists) {
      list.removeEventListener("change", onChange);
    }
  };
}

const SCROLLING = new Set(["auto", "scroll", "overlay"]);

/**
 * The nearest ancestor of `node` that scrolls vertically, or null when the
 * document itself scrolls (or nothing does).
 */
export function scrollParentOf(node: Element | null): Element | null {
  for (let element = node?.parentElement ?? null; element; element = element.parentElement) {
    const view = element.ownerDocument.defaultView;
    if (view && SCROLLING.has(view.getComputedStyle(element).overflowY)) {
      return element;
    }
  }
  return null;
}

/**
 * The drawn band indexes with `kept` added in order (when it is a band and
 * not already drawn): the band holding keyboard focus stays in the document
 * while it is scrolled out of view.
 */
export function withKeptIndex(indexes: readonly number[], kept: number): number[] {
  if (kept < 0 || indexes.includes(kept)) {
    return [...indexes];
  }
  return [...indexes, kept].sort((a, b) => a - b);
}
