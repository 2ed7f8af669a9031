import { readStored, writeStored } from "../store";

export const RECENT_SEARCHES_KEY = "kestrova.recent-searches";
export const MAX_RECENT_SEARCHES = 5;

/** The stored recent searches, newest first; anything unreadable gives an empty list. */
export function readRecentSearches(): string[] {
  const raw = readStored(RECENT_SEARCHES_KEY);
  if (raw === null) {
    return [];
  }
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) {
      return [];
    }
    return parsed.filter((item): item is string => typeof item === "string").slice(0, MAX_RECENT_SEARCHES);
  } catch {
    return [];
  }
}

/**
 * The list after remembering `text`: trimmed, moved to the front without
 * duplicates, cut to five. An empty text leaves the list as it is.
 */
export function withRememberedSearch(list: readonly string[], text: string): string[] {
  const search = text.trim();
  if (search === "") {
    return [...list];
  }
  return [search, ...list.filter((item) => item !== search)].slice(0, MAX_RECENT_SEARCHES);
}

export function storeRecentSearches(list: readonly string[]): void {
  writeStored(RECENT_SEARCHES_KEY, JSON.stringify(list));
}
