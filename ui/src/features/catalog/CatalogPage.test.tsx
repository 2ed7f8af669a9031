import userEvent from "@testing-library/user-event";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter, useParams } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { trackEvent } from "../../lib/analytics";
import type { BootstrapPayload } from "../../lib/types";
import { CATALOG_VIEW_MODE_KEY, appStore, resetAppStore } from "../../store";
import { makeCatalogEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import { installScriptedBridge, makeBootstrapPayload, makeInstallResponse } from "../../test/fakeBridge";
import { CatalogPage } from "./CatalogPage";

vi.mock("../../lib/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../lib/analytics")>()),
  trackEvent: vi.fn(),
}));

const macZip = [makePackage({ id: "mac-zip", os: "macos" })];

const plugins = [
  makeCatalogEntry({ id: "tuna", name: "Tuna", author: "univrsal", description: "Now playing overlay", category: "Music", packages: macZip }),
  makeCatalogEntry({ id: "move", name: "Move", description: "Animate sources", category: "Effects", packages: macZip, version: "2.0.0" }),
  makeCatalogEntry({ id: "win", name: "Win Capture", description: "Windows only", category: "Effects", supportedPlatforms: ["windows"] }),
  makeCatalogEntry({ id: "found", name: "Found Outside", category: "Effects", packages: macZip, iconUrl: "https://example.invalid/icon.png" }),
];

function payload(overrides: Partial<BootstrapPayload> = {}) {
  return makeBootstrapPayload({
    plugins,
    currentPlatform: "macos",
    installedPlugins: [
      makeInstalledRecord({ pluginId: "move", installedVersion: "1.0.0" }),
      makeInstalledRecord({ pluginId: "found", managed: false }),
    ],
    ...overrides,
  });
}

function Detail() {
  return <p data-testid="detail">{useParams().pluginId}</p>;
}

/** Renders the catalog; with `scroller`, inside a scrolling box as the frame's content area is. */
function renderCatalog(bootstrap: BootstrapPayload = payload(), { scroller = false } = {}) {
  appStore.setState({ bootstrap, isBootstrapping: false });
  const page = scroller ? (
    <div data-testid="scroller" style={{ overflowY: "auto" }}>
      <CatalogPage />
    </div>
  ) : (
    <CatalogPage />
  );
  const router = createMemoryRouter(
    [
      { path: "/plugins", element: page },
      { path: "/plugin/:pluginId", element: <Detail /> },
    ],
    { initialEntries: ["/plugins"] },
  );
  render(<RouterProvider router={router} future={{ v7_startTransition: true }} />);
}

const cards = () => screen.queryAllByTestId("catalog-item");
const shownIds = () => cards().map((card) => card.getAttribute("data-plugin-id"));
const chip = (label: string) => document.querySelector(`[data-chip="${label}"]`) as HTMLElement;
const search = (text: string) =>
  act(() => {
    fireEvent.change(screen.getByTestId("catalog-search"), { target: { value: text } });
  });
const searchEvents = () => vi.mocked(trackEvent).mock.calls.filter(([name]) => name === "plugin_search");

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  vi.mocked(trackEvent).mockClear();
  installScriptedBridge({ bootstrap: () => payload() });
});

describe("CatalogPage", () => {
  it("shows the header with the platform, the disclaimer and the counts", () => {
    renderCatalog();
    const page = screen.getByTestId("catalog-page");
    expect(within(page).getByRole("heading", { name: "Plugin Catalog" })).toBeInTheDocument();
    expect(within(page).getByText("Install and manage OBS Studio plugins from official sources on macOS.")).toBeInTheDocument();
    expect(
      within(page).getByText(
        "Kestrova is a third-party tool and is not affiliated with or endorsed by the OBS Project. Downloads come directly from the original source pages we list.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByTestId("catalog-total")).toHaveTextContent("4 total");
    expect(screen.getByTestId("catalog-compatible")).toHaveTextContent("3 compatible");
  });

  it("writes another platform as sent", () => {
    renderCatalog(payload({ currentPlatform: "linux" }));
    expect(screen.getByText("Install and manage OBS Studio plugins from official sources on linux.")).toBeInTheDocument();
  });

  it("starts on Compatible and filters by the chip chosen", () => {
    renderCatalog();
    expect(chip("Compatible")).toHaveAttribute("aria-pressed", "true");
    expect(Array.from(document.querySelectorAll("[data-chip]")).map((item) => item.textContent)).toEqual([
      "Compatible3",
      "All4",
      "Installed2",
      "Updates1",
      "Effects3",
      "Music1",
    ]);
    // The update first, then the installable entries by name.
    expect(shownIds()).toEqual(["move", "found", "tuna"]);
    fireEvent.click(chip("All"));
    expect(appStore.getState().selectedCategory).toBe("All");
    expect(shownIds()).toEqual(["move", "found", "tuna", "win"]);
    fireEvent.click(chip("Effects"));
    expect(shownIds()).toEqual(["move", "found", "win"]);
  });

  it("lists an add-on installed outside the app under Installed, with a warning badge and no install button", () => {
    renderCatalog();
    fireEvent.click(chip("Installed"));
    expect(shownIds()).toEqual(["move", "found"]);
    const found = cards()[1];
    expect(within(found).getByTestId("catalog-item-state")).toHaveTextContent("Installed outside the app");
    expect(within(found).getByTestId("catalog-item-state")).toHaveClass("badge-tone-warning");
    expect(within(found).queryByRole("button")).toBeNull();
  });

  it("names each card by a link to its page, described by its state, with the action outside the link", async () => {
    renderCatalog();
    fireEvent.click(chip("Installed"));
    const found = cards()[1];
    const link = within(found).getByRole("link", { name: "Found Outside" });
    expect(link).toHaveAccessibleDescription(expect.stringContaining("Installed outside the app"));
    expect(link.closest("h2")).toHaveAttribute("dir", "auto");
    expect(found).not.toHaveAttribute("role");
    expect(found).not.toHaveAttribute("tabindex");
    // Enter on the focused link opens the page, as a click does.
    link.focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.getByTestId("detail")).toHaveTextContent("found");
  });

  it("keeps an update's button out of the card's link", () => {
    renderCatalog();
    const move = cards()[0];
    const link = within(move).getByRole("link");
    expect(link.querySelector("button")).toBeNull();
    expect(within(move).getByRole("button", { name: "Update" }).closest("a")).toBeNull();
  });

  it("filters by the search text", () => {
    renderCatalog();
    search("  NOW ");
    expect(appStore.getState().searchQuery).toBe("  NOW ");
    expect(shownIds()).toEqual(["tuna"]);
    search("univrsal");
    expect(shownIds()).toEqual(["tuna"]);
  });

  it("switches between list and grid and keeps the choice", () => {
    renderCatalog();
    expect(screen.getByTestId("catalog-results")).toHaveAttribute("data-view-mode", "list");
    fireEvent.click(screen.getByRole("button", { name: "Grid" }));
    expect(screen.getByTestId("catalog-results")).toHaveAttribute("data-view-mode", "grid");
    expect(screen.getByRole("button", { name: "Grid" })).toHaveAttribute("aria-pressed", "true");
    expect(localStorage.getItem(CATALOG_VIEW_MODE_KEY)).toBe("grid");
    // The grid card's footer carries the state text; the icon loads lazily.
    const found = cards().find((card) => card.getAttribute("data-plugin-id") === "found")!;
    expect(within(found).getByTestId("catalog-item-footer")).toHaveTextContent("Detected in OBS folders");
    expect(within(found).getByAltText("Found Outside icon")).toHaveAttribute("loading", "lazy");
  });

  it("mutes a card that cannot be installed here", () => {
    renderCatalog();
    fireEvent.click(chip("All"));
    const win = cards().find((card) => card.getAttribute("data-plugin-id") === "win")!;
    expect(win).toHaveClass("catalog-card", "catalog-card-muted", "opacity-70");
    expect(within(win).getByTestId("catalog-item-state")).toHaveTextContent("Windows-only");
  });

  it("a click on a card opens its detail page", () => {
    renderCatalog();
    fireEvent.click(within(cards()[2]).getByText("Tuna"));
    expect(screen.getByTestId("detail")).toHaveTextContent("tuna");
  });

  it("the install button installs with the card's options and opens the detail page", async () => {
    const bridge = installScriptedBridge({
      bootstrap: () => payload(),
      install_plugin: () => makeInstallResponse({ message: "Updated." }),
    });
    renderCatalog();
    const move = cards()[0];
    const button = within(move).getByRole("button", { name: "Update" });
    expect(button).toHaveClass("ui-button-primary");
    await act(async () => {
      fireEvent.click(button);
    });
    expect(bridge.callsOf("install_plugin")).toEqual([{ request: { pluginId: "move", packageId: "mac-zip", overwrite: true } }]);
    expect(screen.getByTestId("detail")).toHaveTextContent("move");
  });

  describe("empty results", () => {
    it.each([
      { name: "a search under another chip offers both actions", chipLabel: "Music", text: " Zebra ", actions: ["Clear search", "Browse all"] },
      { name: "a search under All offers only Clear search", chipLabel: "All", text: "zebra", actions: ["Clear search"] },
    ])("$name", ({ chipLabel, text, actions }) => {
      renderCatalog();
      fireEvent.click(chip(chipLabel));
      search(text);
      const empty = screen.getByTestId("catalog-empty");
      expect(within(empty).getByText("No results found")).toBeInTheDocument();
      // The quoted search text, as typed, in the accent colour.
      const quoted = within(empty).getByTestId("search-text");
      expect(quoted.parentElement?.textContent).toBe(`We couldn’t find anything matching “${text.trim()}”.`);
      expect(quoted).toHaveTextContent(`“${text.trim()}”`);
      expect(quoted).toHaveClass("text-primary");
      for (const suggestion of ["Try a broader search", "Check spelling", "Browse categories"]) {
        expect(within(empty).getByText(suggestion)).toBeInTheDocument();
      }
      expect(within(empty).getAllByRole("button").map((button) => button.textContent)).toEqual(actions);
      fireEvent.click(within(empty).getByRole("button", { name: "Clear search" }));
      expect(appStore.getState().searchQuery).toBe("");
    });

    it("an empty chip without a search offers Browse all", () => {
      renderCatalog(payload({ installedPlugins: [] }));
      fireEvent.click(chip("Updates"));
      const empty = screen.getByTestId("catalog-empty");
      expect(within(empty).getByText("No resources match the current catalog filter.")).toBeInTheDocument();
      fireEvent.click(within(empty).getByRole("button", { name: "Browse all" }));
      expect(appStore.getState().selectedCategory).toBe("All");
      expect(shownIds()).toHaveLength(4);
    });
  });

  describe("plugin_search", () => {
    it("is sent once per chip, query and result count", () => {
      renderCatalog();
      search("   ");
      expect(searchEvents()).toHaveLength(0);
      search("Mo");
      expect(searchEvents()).toHaveLength(1);
      expect(searchEvents()[0][1]).toMatchObject({
        query: "mo",
        queryLength: 2,
        selectedCategory: "Compatible",
        resultCount: 1,
        appVersion: "1.1.5",
      });
      // Same text with other spaces, a view change: nothing new.
      search(" mo ");
      fireEvent.click(screen.getByRole("button", { name: "Grid" }));
      expect(searchEvents()).toHaveLength(1);
      fireEvent.click(chip("All"));
      expect(searchEvents()).toHaveLength(2);
      // A new catalog with another match changes the count.
      act(() =>
        appStore.setState({
          bootstrap: payload({ plugins: [...plugins, makeCatalogEntry({ id: "more", name: "More" })] }),
        }),
      );
      expect(searchEvents()).toHaveLength(3);
      expect(searchEvents()[2][1]).toMatchObject({ query: "mo", resultCount: 2 });
    });
  });
});

describe("CatalogPage on a long catalog", () => {
  // 200 entries "Plugin 000" to "Plugin 199", in that order under "All".
  const many = Array.from({ length: 200 }, (_, index) => {
    const number = String(index).padStart(3, "0");
    return makeCatalogEntry({ id: `p${number}`, name: `Plugin ${number}`, description: `Entry number ${number}` });
  });
  const longPayload = () => payload({ plugins: many, installedPlugins: [] });

  // The layout jsdom does not do: a 600-pixel scrolling box whose content has
  // the results 1120 pixels down (ten list cards' worth of header) and ends
  // with them, and every drawn band 100 pixels high.
  const VIEWPORT = 600;
  const RESULTS_TOP = 1120;
  const BAND = 100;
  const LIST_STEP = BAND + 12;

  function fakeLayout() {
    const scrollerOf = (element: Element) => element.closest('[data-testid="scroller"]');
    vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
      return this.getAttribute("data-testid") === "scroller" ? VIEWPORT : 0;
    });
    vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function (this: Element) {
      return this.getAttribute("data-testid") === "scroller" ? 1200 : 0;
    });
    vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
      const results = this.querySelector<HTMLElement>('[data-testid="catalog-results"]');
      return results ? RESULTS_TOP + Number.parseFloat(results.style.height || "0") : 0;
    });
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.hasAttribute("data-index") ? BAND : 0;
    });
    // Scrolling by script moves the box at once and reports it with the next frame.
    Element.prototype.scrollTo = function scrollTo(this: Element, options?: ScrollToOptions | number) {
      if (typeof options === "object" && typeof options.top === "number") {
        this.scrollTop = Math.max(0, options.top);
        requestAnimationFrame(() => this.dispatchEvent(new Event("scroll")));
      }
    } as Element["scrollTo"];
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const box = scrollerOf(this);
      const contentTop = this.getAttribute("data-testid") === "catalog-results" ? RESULTS_TOP : 0;
      const top = box && box !== this ? contentTop - box.scrollTop : 0;
      return { top, bottom: top, y: top, left: 0, right: 0, x: 0, width: 0, height: 0, toJSON: () => ({}) } as DOMRect;
    });
  }

  // Size changes as the browser reports them after layout: `deliver` reports
  // every observed element at its (fake) size.
  class FakeResizeObserver {
    static live = new Set<FakeResizeObserver>();
    private targets = new Set<Element>();
    constructor(private readonly callback: ResizeObserverCallback) {
      FakeResizeObserver.live.add(this);
    }
    observe(target: Element) {
      this.targets.add(target);
    }
    unobserve(target: Element) {
      this.targets.delete(target);
    }
    disconnect() {
      this.targets.clear();
      FakeResizeObserver.live.delete(this);
    }
    static deliver() {
      for (const observer of [...FakeResizeObserver.live]) {
        const entries = [...observer.targets].map((target) => {
          const blockSize = (target as HTMLElement).offsetHeight;
          return { target, borderBoxSize: [{ blockSize, inlineSize: 0 }] } as unknown as ResizeObserverEntry;
        });
        observer.callback(entries, observer as unknown as ResizeObserver);
      }
    }
  }

  /**
   * Scrolls the box and lets frames pass, each reporting the sizes of what is
   * observed (cards drawn while sizes are reported are observed from the next
   * frame on, as the browser does), until the drawing stops changing.
   */
  async function scrollTo(offset: number) {
    const box = screen.getByTestId("scroller");
    const results = screen.getByTestId("catalog-results");
    act(() => {
      box.scrollTop = offset;
      fireEvent.scroll(box);
    });
    let drawing = "";
    for (let frame = 0; frame < 30 && drawing !== results.innerHTML; frame += 1) {
      drawing = results.innerHTML;
      await act(async () => {
        await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
        FakeResizeObserver.deliver();
      });
    }
    expect(results.innerHTML).toBe(drawing);
  }

  const cardName = (card: HTMLElement) => within(card).getByTestId("catalog-item-link").textContent;
  const drawn = () => cards().map(cardName);

  /** The drawn bands with their place inside the results box, in document order. */
  function drawnBands() {
    return Array.from(screen.getByTestId("catalog-results").children).map((element) => {
      const band = element as HTMLElement;
      const start = Number(/translateY\((-?[\d.]+)px\)/.exec(band.style.transform)?.[1]);
      return {
        names: within(band).getAllByTestId("catalog-item").map(cardName),
        start,
        end: start + BAND,
      };
    });
  }

  /**
   * The drawn bands follow each other without gaps or overlaps and cover the
   * part of the results box that the scrolling box shows.
   */
  function expectVisiblePartDrawn(gap: number) {
    const box = screen.getByTestId("scroller");
    const height = Number.parseFloat(screen.getByTestId("catalog-results").style.height);
    const visibleTop = Math.max(0, box.scrollTop - RESULTS_TOP);
    const visibleBottom = Math.min(height, box.scrollTop - RESULTS_TOP + VIEWPORT);
    const bands = drawnBands();
    bands.slice(1).forEach((band, index) => expect(band.start).toBe(bands[index].end + gap));
    expect(bands[0].start).toBeLessThanOrEqual(visibleTop);
    expect(bands[bands.length - 1].end).toBeGreaterThanOrEqual(visibleBottom);
    return bands;
  }

  beforeEach(() => {
    fakeLayout();
    FakeResizeObserver.live.clear();
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    appStore.setState({ selectedCategory: "All" });
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    Reflect.deleteProperty(Element.prototype, "scrollTo");
  });

  it("draws only the cards in and near the visible part, wherever the list is scrolled", async () => {
    renderCatalog(longPayload(), { scroller: true });
    const results = screen.getByTestId("catalog-results");
    expect(results).toHaveAttribute("data-windowed", "true");
    expect(results).toHaveAttribute("data-result-count", "200");
    expect(drawn()[0]).toBe("Plugin 000");
    expect(drawn().length).toBeLessThan(12);
    expectVisiblePartDrawn(12);

    // The header above the results counts: ten cards' worth of it scrolls by first.
    for (const offset of [RESULTS_TOP + 100 * LIST_STEP, RESULTS_TOP + 37 * LIST_STEP + 50, 400]) {
      await scrollTo(offset);
      expectVisiblePartDrawn(12);
      expect(drawn().length).toBeLessThan(14);
    }
    await scrollTo(RESULTS_TOP + 100 * LIST_STEP);
    expect(drawn()).not.toContain("Plugin 000");

    // At the end, the last card ends where the results box does.
    await scrollTo(RESULTS_TOP + Number.parseFloat(results.style.height) - VIEWPORT);
    const bands = expectVisiblePartDrawn(12);
    expect(bands[bands.length - 1].names).toEqual(["Plugin 199"]);
    expect(bands[bands.length - 1].end).toBe(Number.parseFloat(results.style.height));
  });

  it("searching reaches an entry far down the list, and clearing brings the top back", () => {
    renderCatalog(longPayload(), { scroller: true });
    search("plugin 187");
    expect(drawn()).toEqual(["Plugin 187"]);
    expect(screen.getByTestId("catalog-results")).toHaveAttribute("data-result-count", "1");
    search("");
    expect(drawn()[0]).toBe("Plugin 000");
    expect(screen.getByTestId("catalog-results")).toHaveAttribute("data-result-count", "200");
  });

  /** The grid view in a window `width` pixels wide. */
  function showGridAt(width: number) {
    vi.stubGlobal("matchMedia", (query: string) => ({
      media: query,
      matches: width >= Number(/\d+/.exec(query)?.[0]),
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    appStore.setState({ catalogViewMode: "grid" });
  }

  it.each([
    { width: 1440, columns: 3 },
    { width: 1000, columns: 2 },
    { width: 600, columns: 1 },
  ])("the grid draws rows of $columns cards at $width pixels", async ({ width, columns }) => {
    showGridAt(width);
    renderCatalog(longPayload(), { scroller: true });
    const first = screen.getByTestId("catalog-results").firstElementChild as HTMLElement;
    expect(first.style.gridTemplateColumns).toBe(`repeat(${columns}, minmax(0, 1fr))`);
    const names = (index: number) => `Plugin ${String(index).padStart(3, "0")}`;
    for (const offset of [0, RESULTS_TOP + 30 * (BAND + 16)]) {
      await scrollTo(offset);
      const bands = expectVisiblePartDrawn(16);
      // Every row holds the next `columns` entries in order.
      for (const band of bands) {
        const firstIndex = Number(band.names[0]!.slice("Plugin ".length));
        expect(firstIndex % columns).toBe(0);
        expect(band.names).toEqual(Array.from({ length: columns }, (_, index) => names(firstIndex + index)));
      }
    }
  });

  it("a grid row that holds other entries after a search moves the rows below it at once", () => {
    // The row holding "Plugin 001" is taller than the others.
    const TALL = 150;
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      if (!this.hasAttribute("data-index")) {
        return 0;
      }
      const names = Array.from(this.querySelectorAll('[data-testid="catalog-item-link"]'), (link) => link.textContent);
      return names.includes("Plugin 001") ? TALL : BAND;
    });
    showGridAt(1440);
    renderCatalog(longPayload(), { scroller: true });
    const secondRowStart = () => drawnBands()[1].start;
    expect(secondRowStart()).toBe(TALL + 16);
    // No resize is reported in between: the rows are placed by the time the search is drawn.
    search("plugin 19");
    expect(drawnBands()[0].names).not.toContain("Plugin 001");
    expect(secondRowStart()).toBe(BAND + 16);
    search("");
    expect(drawnBands()[0].names).toEqual(["Plugin 000", "Plugin 001", "Plugin 002"]);
    expect(secondRowStart()).toBe(TALL + 16);
  });

  it("keeps the focused card in the document while it is scrolled away, and lets it go on blur", async () => {
    renderCatalog(longPayload(), { scroller: true });
    const focused = screen.getByRole("link", { name: "Plugin 002" });
    act(() => focused.focus());
    await scrollTo(RESULTS_TOP + 150 * LIST_STEP);
    expect(drawn()).not.toContain("Plugin 003");
    expect(screen.getByRole("link", { name: "Plugin 002" })).toBe(focused);
    expect(document.activeElement).toBe(focused);
    expect(focused.closest<HTMLElement>("[data-index]")!.style.transform).toBe(`translateY(${2 * LIST_STEP}px)`);

    // The window losing focus keeps it; focus moving elsewhere on the page lets it go.
    const windowFocused = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    act(() => focused.blur());
    expect(drawn()).toContain("Plugin 002");
    act(() => focused.focus());
    windowFocused.mockReturnValue(true);
    act(() => screen.getByTestId("catalog-search").focus());
    expect(drawn()).not.toContain("Plugin 002");
  });

  it("without a scrolling box draws every card in the flow", () => {
    renderCatalog(longPayload());
    expect(screen.getByTestId("catalog-results")).toHaveAttribute("data-windowed", "false");
    expect(cards()).toHaveLength(200);
  });
});
