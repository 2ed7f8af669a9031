import { beforeEach, describe, expect, it } from "vitest";
import { RECENT_SEARCHES_KEY, readRecentSearches, storeRecentSearches, withRememberedSearch } from "./recentSearches";

beforeEach(() => localStorage.clear());

describe("readRecentSearches", () => {
  it.each([
    { name: "missing", stored: null, list: [] },
    { name: "not JSON", stored: "{oops", list: [] },
    { name: "not a list", stored: '{"a":1}', list: [] },
    { name: "mixed members", stored: '["obs", 3, null, "chat", {"x":1}]', list: ["obs", "chat"] },
    { name: "more than five", stored: '["1","2","3","4","5","6","7"]', list: ["1", "2", "3", "4", "5"] },
  ])("$name", ({ stored, list }) => {
    if (stored !== null) {
      localStorage.setItem(RECENT_SEARCHES_KEY, stored);
    }
    expect(readRecentSearches()).toEqual(list);
  });

  it("reads back what was stored", () => {
    storeRecentSearches(["a", "b"]);
    expect(localStorage.getItem(RECENT_SEARCHES_KEY)).toBe('["a","b"]');
    expect(readRecentSearches()).toEqual(["a", "b"]);
  });
});

describe("withRememberedSearch", () => {
  it.each([
    { name: "a new search goes first", list: ["b"], text: " a ", result: ["a", "b"] },
    { name: "a known search moves to the front once", list: ["b", "a", "c"], text: "a", result: ["a", "b", "c"] },
    { name: "a sixth search drops the oldest", list: ["5", "4", "3", "2", "1"], text: "6", result: ["6", "5", "4", "3", "2"] },
    { name: "blank text is ignored", list: ["b"], text: "   ", result: ["b"] },
  ])("$name", ({ list, text, result }) => {
    expect(withRememberedSearch(list, text)).toEqual(result);
  });
});
