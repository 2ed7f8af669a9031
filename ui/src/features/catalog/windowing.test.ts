import { afterEach, describe, expect, it, vi } from "vitest";
import { makeCatalogEntry } from "../../test/catalogFixtures";
import { makeBootstrapPayload } from "../../test/fakeBridge";
import { buildCatalogRows } from "./catalogModel";
import { catalogBands, currentGridColumns, scrollParentOf, subscribeGridColumns, withKeptIndex } from "./windowing";

const rows = buildCatalogRows(
  makeBootstrapPayload({
    plugins: ["a", "b", "c", "d", "e", "f", "g"].map((id) => makeCatalogEntry({ id, name: id.toUpperCase() })),
  }),
);

describe("catalogBands", () => {
  it.each([
    ["one card per band", 1, [["a"], ["b"], ["c"], ["d"], ["e"], ["f"], ["g"]]],
    ["rows of three, the last one short", 3, [["a", "b", "c"], ["d", "e", "f"], ["g"]]],
    ["more columns than rows", 9, [["a", "b", "c", "d", "e", "f", "g"]]],
    ["no column count falls back to one", 0, [["a"], ["b"], ["c"], ["d"], ["e"], ["f"], ["g"]]],
  ])("%s", (_name, columns, expected) => {
    const bands = catalogBands(rows, columns);
    expect(bands.map((band) => band.rows.map((row) => row.entry.id))).toEqual(expected);
    expect(new Set(bands.map((band) => band.key)).size).toBe(bands.length);
  });

  it("names a band by its entries, so a band of other entries is another band", () => {
    const [first] = catalogBands(rows, 3);
    const [shifted] = catalogBands(rows.slice(1), 3);
    expect(first.key).not.toBe(shifted.key);
    expect(catalogBands([], 3)).toEqual([]);
  });
});

describe("grid columns", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  /** Media queries of a window `width` pixels wide; returns the listeners registered per query. */
  function stubWindowWidth(width: number) {
    const listeners = new Map<string, Set<() => void>>();
    vi.stubGlobal(
      "matchMedia",
      vi.fn((query: string) => {
        const registered = listeners.get(query) ?? new Set<() => void>();
        listeners.set(query, registered);
        return {
          media: query,
          matches: width >= Number(/\d+/.exec(query)?.[0]),
          addEventListener: (_type: string, listener: () => void) => registered.add(listener),
          removeEventListener: (_type: string, listener: () => void) => registered.delete(listener),
        };
      }),
    );
    return listeners;
  }

  it.each([
    [1440, 3],
    [1280, 3],
    [1279, 2],
    [768, 2],
    [767, 1],
  ])("a window %i pixels wide has %i columns", (width, columns) => {
    stubWindowWidth(width);
    expect(currentGridColumns()).toBe(columns);
  });

  it("is one column without media queries, and subscribing then does nothing", () => {
    vi.stubGlobal("matchMedia", undefined);
    expect(currentGridColumns()).toBe(1);
    expect(() => subscribeGridColumns(() => {})()).not.toThrow();
  });

  it("listens to every breakpoint until unsubscribed", () => {
    const listeners = stubWindowWidth(1000);
    const onChange = () => {};
    const unsubscribe = subscribeGridColumns(onChange);
    const counts = () => [...listeners.values()].map((registered) => registered.size);
    expect([...listeners.keys()].sort()).toEqual(["(min-width: 1280px)", "(min-width: 768px)"]);
    expect(counts()).toEqual([1, 1]);
    unsubscribe();
    expect(counts()).toEqual([0, 0]);
  });
});

describe("scrollParentOf", () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  it.each([
    ["auto", true],
    ["scroll", true],
    ["hidden", false],
    ["visible", false],
  ])("an ancestor with overflow-y %s scrolls: %s", (overflowY, scrolls) => {
    const outer = document.createElement("div");
    outer.style.overflowY = "auto";
    const inner = document.createElement("div");
    inner.style.overflowY = overflowY;
    const list = document.createElement("div");
    inner.append(list);
    outer.append(inner);
    document.body.append(outer);
    // The nearest one wins; past one that does not scroll the search goes on up.
    expect(scrollParentOf(list)).toBe(scrolls ? inner : outer);
  });

  it("is null when nothing above the list scrolls", () => {
    const list = document.createElement("div");
    document.body.append(list);
    expect(scrollParentOf(list)).toBeNull();
    expect(scrollParentOf(null)).toBeNull();
  });
});

describe("withKeptIndex", () => {
  it.each([
    ["nothing kept", [3, 4, 5], -1, [3, 4, 5]],
    ["already drawn", [3, 4, 5], 4, [3, 4, 5]],
    ["above the window", [10, 11, 12], 2, [2, 10, 11, 12]],
    ["below the window", [0, 1, 2], 40, [0, 1, 2, 40]],
  ])("%s", (_name, indexes, kept, expected) => {
    expect(withKeptIndex(indexes, kept)).toEqual(expected);
  });
});
