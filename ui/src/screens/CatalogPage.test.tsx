import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter, useParams } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { trackEvent } from "../lib/analytics";
import type { BootstrapPayload } from "../lib/types";
import { CATALOG_VIEW_MODE_KEY, appStore, resetAppStore } from "../store/appStore";
import { makeCatalogEntry, makeInstalledRecord, makePackage } from "../test/catalogFixtures";
import { installScriptedBridge, makeBootstrapPayload, makeInstallResponse } from "../test/fakeBridge";
import { CatalogPage } from "./CatalogPage";

vi.mock("../lib/analytics", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/analytics")>()),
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

function renderCatalog(bootstrap: BootstrapPayload = payload()) {
  appStore.setState({ bootstrap, isBootstrapping: false });
  const router = createMemoryRouter(
    [
      { path: "/plugins", element: <CatalogPage /> },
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
      expect(within(empty).getByText(`We couldn’t find anything matching “${text.trim()}”.`)).toBeInTheDocument();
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
