import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BootstrapPayload } from "../lib/types";
import { appStore, resetAppStore } from "../store";
import { makeCatalogEntry, makeInstalledRecord } from "../test/catalogFixtures";
import { configuredSettings, defaultSettings, installScriptedBridge, makeBootstrapPayload, makeDetection, makeAppUpdateSnapshot } from "../test/fakeBridge";
import { AppFrame, PALETTE_DEBOUNCE_MS } from "./AppFrame";
import { ObsStatusBadge } from "./ObsStatusBadge";
import { RECENT_SEARCHES_KEY } from "./recentSearches";

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname}</p>;
}

const plugins = [
  makeCatalogEntry({ id: "tuna", name: "Tuna", tagline: "Now playing", category: "Music", featured: true }),
  makeCatalogEntry({ id: "move", name: "Move", tagline: "Animate sources", version: "2.0.0" }),
  makeCatalogEntry({ id: "shaders", name: "Shaders", category: "Effects" }),
];

function payload(overrides: Partial<BootstrapPayload> = {}) {
  return makeBootstrapPayload({
    settings: configuredSettings,
    plugins,
    installedPlugins: [makeInstalledRecord({ pluginId: "move", installedVersion: "1.0.0" })],
    ...overrides,
  });
}

function renderFrame(path = "/", bootstrap: BootstrapPayload = payload()) {
  appStore.setState({ bootstrap, isBootstrapping: false });
  const router = createMemoryRouter(
    [{ path: "/", element: <AppFrame />, children: [{ index: true, element: <Where /> }, { path: "*", element: <Where /> }] }],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} future={{ v7_startTransition: true }} />);
  return router;
}

const where = () => screen.getByTestId("where").textContent;
/** A key press on the physical key `code`; it types `init.key`, by default the key's own name. */
const press = (code: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
  act(() => {
    fireEvent.keyDown(target, { code, key: code, ...init });
  });
const palette = () => screen.queryByTestId("command-palette");
const paletteInput = () => screen.getByPlaceholderText("Search commands, plugins, and navigation") as HTMLInputElement;
const option = (itemId: string) => palette()!.querySelector(`[data-item-id="${itemId}"]`) as HTMLElement;
const activeItem = () => palette()!.querySelector('[aria-selected="true"]')?.getAttribute("data-item-id");

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  installScriptedBridge({ check_app_update: () => makeAppUpdateSnapshot() });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("sidebar and header", () => {
  it("shows the product, the navigation with tooltips and key hints, the OBS path and the disclaimer", () => {
    renderFrame("/installed");
    const sidebar = screen.getByTestId("sidebar");
    expect(within(sidebar).getByText("Kestrova")).toBeInTheDocument();
    expect(within(sidebar).getByText("A third-party plugin installer and management tool for OBS Studio")).toBeInTheDocument();
    const links = within(sidebar).getAllByRole("link");
    expect(links.map((link) => link.getAttribute("title"))).toEqual([
      "Go to Dashboard (Alt+1)",
      "Go to Plugins (Alt+2)",
      "Go to Installed (Alt+3)",
      "Go to Updates (Alt+4)",
      "Go to Settings (Alt+5)",
      "Go to Support (Alt+6)",
    ]);
    expect(within(sidebar).getByRole("link", { name: "Installed" })).toHaveAttribute("aria-current", "page");
    expect(within(sidebar).getByRole("link", { name: "Dashboard" })).not.toHaveAttribute("aria-current");
    // One update of an app-owned install is pending.
    expect(within(sidebar).getByTestId("sidebar-updates-count")).toHaveTextContent("1");
    expect(within(sidebar).getByText("OBS Path")).toBeInTheDocument();
    expect(within(sidebar).getByText("/Applications/OBS.app")).toBeInTheDocument();
    expect(
      within(sidebar).getByText("Kestrova is a third-party tool and is not affiliated with or endorsed by the OBS Project."),
    ).toBeInTheDocument();
  });

  it("reads Not configured without an OBS path and shows no count without updates", () => {
    renderFrame("/", payload({ settings: { ...defaultSettings, obsPath: null }, installedPlugins: [] }));
    expect(screen.getByText("Not configured")).toBeInTheDocument();
    expect(screen.queryByTestId("sidebar-updates-count")).toBeNull();
  });

  it("offers Back away from the dashboard, going home when the history holds one entry", () => {
    renderFrame("/");
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    act(() => screen.getByRole("link", { name: "Plugins" }).click());
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(where()).toBe("/");
  });

  it("Support and Settings go to their screens", () => {
    renderFrame("/");
    fireEvent.click(screen.getByTitle("Open support (Alt+6)"));
    expect(where()).toBe("/feedback");
    fireEvent.click(screen.getByTitle("Open settings (Ctrl/Cmd+, or Alt+5)"));
    expect(where()).toBe("/settings");
  });

  it("the palette opener shows the catalog search when one is set and opens the palette with it", () => {
    renderFrame("/");
    const opener = screen.getByTestId("palette-opener");
    expect(opener).toHaveTextContent("Search plugins, commands, and navigation");
    expect(opener).toHaveAttribute("title", "Open command palette (Ctrl/Cmd+K or /)");
    act(() => appStore.getState().setSearchQuery("shader"));
    expect(opener).toHaveTextContent("shader");
    fireEvent.click(opener);
    expect(palette()).toBeInTheDocument();
    expect(paletteInput().value).toBe("shader");
    expect(document.activeElement).toBe(paletteInput());
    expect([paletteInput().selectionStart, paletteInput().selectionEnd]).toEqual([0, 6]);
  });
});

describe("scroll position of the content area", () => {
  const content = () => screen.getByTestId("frame-content");
  const scrollTo = (top: number) =>
    act(() => {
      content().scrollTop = top;
      fireEvent.scroll(content());
    });

  it("a new screen starts at the top; Back and Forward return to where each one was left", async () => {
    const router = renderFrame("/plugins");
    scrollTo(900);
    await act(() => router.navigate("/plugin/tuna"));
    expect(content().scrollTop).toBe(0);
    scrollTo(150);
    await act(() => router.navigate(-1));
    expect(where()).toBe("/plugins");
    expect(content().scrollTop).toBe(900);
    await act(() => router.navigate(1));
    expect(where()).toBe("/plugin/tuna");
    expect(content().scrollTop).toBe(150);
    await act(() => router.navigate("/installed", { replace: true }));
    expect(content().scrollTop).toBe(0);
  });
});

describe("ObsStatusBadge", () => {
  it.each([
    { name: "a valid detection with a version", detection: makeDetection({ obsVersion: "30.2.0" }), text: "OBS 30.2.0", tone: "success" },
    {
      name: "a version named in the message",
      detection: makeDetection({ obsVersion: null, message: "Found OBS Studio v31.0 in /Applications" }),
      text: "OBS 31.0",
      tone: "success",
    },
    { name: "no version anywhere", detection: makeDetection({ obsVersion: null, message: "Found it." }), text: "OBS detected", tone: "neutral" },
    { name: "an invalid detection", detection: makeDetection({ isValid: false }), text: "OBS not detected", tone: "warning" },
  ])("$name reads $text", ({ detection, text, tone }) => {
    render(<ObsStatusBadge detection={detection} />);
    expect(screen.getByTestId("obs-status")).toHaveTextContent(text);
    expect(screen.getByTestId("obs-status")).toHaveClass(`badge-tone-${tone}`);
  });
});

describe("global keys", () => {
  it("Mod+K opens the palette from a text field with the store's search text", () => {
    renderFrame("/");
    appStore.getState().setSearchQuery("tuna");
    const field = document.createElement("input");
    document.body.appendChild(field);
    press("KeyK", { key: "k", metaKey: true }, field);
    expect(paletteInput().value).toBe("tuna");
    field.remove();
  });

  it("/ opens the palette, except while typing in a field", () => {
    renderFrame("/");
    const field = document.createElement("textarea");
    document.body.appendChild(field);
    const event = new KeyboardEvent("keydown", { code: "Slash", key: "/", bubbles: true, cancelable: true });
    act(() => {
      field.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(false);
    expect(palette()).toBeNull();
    press("Slash", { key: "/" });
    expect(palette()).toBeInTheDocument();
    field.remove();
  });

  it("Ctrl+K and / follow the typed character: Dvorak's K key and the keypad's /", () => {
    renderFrame("/");
    press("KeyK", { key: "t", ctrlKey: true });
    expect(palette()).toBeNull();
    press("KeyV", { key: "k", ctrlKey: true });
    expect(palette()).toBeInTheDocument();
    press("Escape");
    expect(palette()).toBeNull();
    press("NumpadDivide", { key: "/" });
    expect(palette()).toBeInTheDocument();
  });

  it("Option+digit on macOS types a symbol but still navigates by its key code", () => {
    renderFrame("/settings");
    press("Digit2", { altKey: true, key: "™" });
    expect(where()).toBe("/plugins");
    press("Digit1", { altKey: true, key: "¡" });
    expect(where()).toBe("/");
    press("Comma", { ctrlKey: true, key: "," });
    expect(where()).toBe("/settings");
  });

  it("Escape hides the panel of a running install, then leaves it alone", () => {
    renderFrame("/");
    act(() =>
      appStore.getState().handleInstallProgress({
        pluginId: "tuna",
        stage: "downloading",
        progress: 40,
        message: "Downloading",
        detail: null,
        terminal: false,
      }),
    );
    expect(appStore.getState().isInstallProgressVisible).toBe(true);
    press("Escape");
    expect(appStore.getState().isInstallProgressVisible).toBe(false);
    press("Escape");
    expect(appStore.getState().installProgress?.stage).toBe("downloading");
  });

  it("Escape clears a finished install", () => {
    renderFrame("/");
    act(() =>
      appStore.getState().handleInstallProgress({
        pluginId: "tuna",
        stage: "completed",
        progress: 100,
        message: "Done",
        detail: null,
        terminal: true,
      }),
    );
    press("Escape");
    expect(appStore.getState().installProgress).toBeNull();
  });
});

describe("command palette", () => {
  function openPalette() {
    press("KeyK", { key: "k", ctrlKey: true });
    return palette()!;
  }

  function type(text: string) {
    act(() => {
      fireEvent.change(paletteInput(), { target: { value: text } });
    });
  }

  it("without a query lists popular plugins, navigation and commands", () => {
    renderFrame("/");
    const dialog = openPalette();
    expect(dialog).toHaveAttribute("aria-label", "Command palette");
    const groups = within(dialog).getAllByRole("group").map((group) => group.getAttribute("aria-label"));
    expect(groups).toEqual(["Popular plugins", "Navigation", "Commands"]);
    // Featured first, then installed, then names from Z to A.
    const popular = within(within(dialog).getByRole("group", { name: "Popular plugins" })).getAllByRole("option");
    expect(popular.map((item) => item.getAttribute("data-item-id"))).toEqual(["plugin-tuna", "plugin-move", "plugin-shaders"]);
    expect(within(popular[1]).getByText("Update available")).toBeInTheDocument();
    expect(within(option("nav-updates")).getByText("1")).toBeInTheDocument();
    expect(within(option("nav-updates")).getByText("Alt+4")).toBeInTheDocument();
    expect(activeItem()).toBe("plugin-tuna");
  });

  it("the plugin results follow the query after the debounce; the titles at once", () => {
    vi.useFakeTimers();
    renderFrame("/");
    openPalette();
    type("sha");
    expect(within(palette()!).getAllByRole("group")[0]).toHaveAttribute("aria-label", "Results");
    expect(option("plugin-tuna")).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(PALETTE_DEBOUNCE_MS - 1);
    });
    expect(option("plugin-tuna")).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(option("plugin-tuna")).toBeNull();
    expect(option("plugin-shaders")).not.toBeNull();
    expect(option("search-sha")).toHaveTextContent("Search catalog for “sha”");
  });

  it("Enter opens the active plugin and remembers the typed search", () => {
    vi.useFakeTimers();
    renderFrame("/");
    openPalette();
    type("  shaders ");
    act(() => {
      vi.advanceTimersByTime(PALETTE_DEBOUNCE_MS);
    });
    press("Enter", { key: "Enter" });
    expect(palette()).toBeNull();
    expect(where()).toBe("/plugin/shaders");
    expect(JSON.parse(localStorage.getItem(RECENT_SEARCHES_KEY) ?? "null")).toEqual(["shaders"]);
  });

  it("arrow keys skip the disabled empty item and wrap around", () => {
    vi.useFakeTimers();
    renderFrame("/");
    openPalette();
    type("zzz");
    act(() => {
      vi.advanceTimersByTime(PALETTE_DEBOUNCE_MS);
    });
    expect(option("results-empty")).toHaveAttribute("aria-disabled", "true");
    expect(activeItem()).toBe("search-zzz");
    press("ArrowUp", { key: "ArrowUp" });
    expect(activeItem()).toBe("command-open-installed");
    press("ArrowDown", { key: "ArrowDown" });
    expect(activeItem()).toBe("search-zzz");
    press("ArrowDown", { key: "ArrowDown" });
    expect(activeItem()).toBe("nav-dashboard");
    // A click on the disabled item does nothing.
    fireEvent.click(option("results-empty"));
    expect(palette()).not.toBeNull();
    press("ArrowUp", { key: "ArrowUp" });
    press("Enter", { key: "Enter" });
    expect(appStore.getState().searchQuery).toBe("zzz");
    expect(where()).toBe("/plugins");
  });

  it("a catalog search shows up among the recent searches, newest first", () => {
    localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(["old"]));
    renderFrame("/");
    openPalette();
    type("chat");
    fireEvent.click(option("search-chat"));
    expect(where()).toBe("/plugins");
    act(() => appStore.getState().setSearchQuery(""));
    openPalette();
    const recent = within(within(palette()!).getByRole("group", { name: "Recent searches" })).getAllByRole("option");
    expect(recent.map((item) => item.getAttribute("data-item-id"))).toEqual(["recent-chat", "recent-old"]);
    fireEvent.click(recent[1]);
    expect(appStore.getState().searchQuery).toBe("old");
  });

  it("closes on Escape and on a click on the backdrop", () => {
    renderFrame("/");
    openPalette();
    press("Escape", { key: "Escape" }, paletteInput());
    expect(palette()).toBeNull();
    openPalette();
    fireEvent.click(screen.getByTestId("command-palette-backdrop"));
    expect(palette()).toBeNull();
  });

  it("runs the commands through the store", async () => {
    const bridge = installScriptedBridge({
      check_app_update: () => makeAppUpdateSnapshot(),
      detect_obs: () => makeDetection({ storedPath: "/Applications/OBS.app" }),
    });
    renderFrame("/");
    openPalette();
    await act(async () => {
      fireEvent.click(option("command-check-updates"));
    });
    openPalette();
    await act(async () => {
      fireEvent.click(option("command-detect-obs"));
    });
    expect(bridge.commands()).toEqual(["check_app_update", "detect_obs"]);
    openPalette();
    fireEvent.click(option("command-open-diagnostics"));
    expect(where()).toBe("/diagnostics");
  });
});
