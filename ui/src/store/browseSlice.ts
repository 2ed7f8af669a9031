// What the catalog is browsed with: the search text that the catalog, the
// Installed page, the header and the command palette share, the chip and the
// view mode.

import { readStored, writeStored } from "./storage";
import type { AppSlice } from "./sliceKit";

export const CATALOG_VIEW_MODE_KEY = "kestrova.catalog-view-mode";
export const DEFAULT_CATEGORY = "Compatible";

export type CatalogViewMode = "grid" | "list";

export interface BrowseFields {
  searchQuery: string;
  selectedCategory: string;
  catalogViewMode: CatalogViewMode;
}

export interface BrowseActions {
  setSearchQuery(query: string): void;
  setSelectedCategory(category: string): void;
  setCatalogViewMode(mode: CatalogViewMode): void;
}

export type BrowseSlice = BrowseFields & BrowseActions;

/** The fields as the page starts, with the stored view mode read now. */
export function initialBrowseFields(): BrowseFields {
  return {
    searchQuery: "",
    selectedCategory: DEFAULT_CATEGORY,
    catalogViewMode: readStored(CATALOG_VIEW_MODE_KEY) === "grid" ? "grid" : "list",
  };
}

export const createBrowseSlice: AppSlice<BrowseSlice> = (set) => ({
  ...initialBrowseFields(),

  setSearchQuery(query) {
    set({ searchQuery: query });
  },

  setSelectedCategory(category) {
    set({ selectedCategory: category });
  },

  setCatalogViewMode(mode) {
    writeStored(CATALOG_VIEW_MODE_KEY, mode);
    set({ catalogViewMode: mode });
  },
});
