import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { BootstrapPayload, InstallHistoryEntry } from "../../lib/types";
import { appStore } from "../../store";
import { makeCatalogEntry, makeHistoryEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import { configuredSettings, deferred, makeBootstrapPayload } from "../../test/fakeBridge";
import { InstalledPage } from "./InstalledPage";
import { loadStore, renderScreen, settle, spyToasts } from "../../test/screenTestSupport";

const location = "/Users/me/Library/Application Support/obs-studio/plugins";

const move = makeCatalogEntry({
  id: "move",
  name: "Move",
  version: "3.0.0",
  sourceUrl: "https://example.test/move",
  packages: [makePackage({ id: "move-mac", os: "macos" })],
});
const tuna = makeCatalogEntry({ id: "tuna", name: "Tuna", category: "Scripts", version: "1.0.0", homepageUrl: "https://example.test/tuna" });
const vendor = makeCatalogEntry({ id: "vendor", name: "Vendor Tool", homepageUrl: "https://example.test/vendor" });
const windowsOnly = makeCatalogEntry({ id: "win", name: "Win Only", supportedPlatforms: ["windows"] });

function removal(overrides: Partial<InstallHistoryEntry>): InstallHistoryEntry {
  return makeHistoryEntry({
    pluginId: "gone",
    pluginName: "Gone Plugin",
    version: "0.5.0",
    action: "uninstall",
    timestamp: "2026-01-02T00:00:00Z",
    ...overrides,
  });
}

function payload(overrides: Partial<BootstrapPayload> = {}): BootstrapPayload {
  return makeBootstrapPayload({
    settings: configuredSettings,
    plugins: [move, tuna, vendor, windowsOnly],
    installedPlugins: [
      makeInstalledRecord({ pluginId: "move", installedVersion: "3.0.0", installLocation: location, installedFiles: ["move/bin/move.so"] }),
      makeInstalledRecord({
        pluginId: "tuna",
        status: "manual-step",
        sourceType: "script",
        installLocation: "/obs/scripts",
        installedFiles: ["tuna.lua"],
      }),
      makeInstalledRecord({ pluginId: "vendor", sourceType: "external-installer", installLocation: "/opt/vendor" }),
      makeInstalledRecord({ pluginId: "win", status: "manual-step", sourceType: "script", installLocation: "/obs/scripts" }),
      makeInstalledRecord({ pluginId: "left-catalog" }),
    ],
    installHistory: [removal({})],
    ...overrides,
  });
}

function row(pluginId: string) {
  const found = screen.queryAllByTestId(/^(installed|removed)-row$/).find((node) => node.dataset.pluginId === pluginId);
  if (!found) {
    throw new Error(`no row for ${pluginId}`);
  }
  return found;
}

describe("InstalledPage", () => {
  beforeEach(() => {
    spyToasts();
  });

  it("groups the rows and leaves out records outside the catalog", async () => {
    await loadStore(payload());
    renderScreen(<InstalledPage />, "/installed");
    expect(screen.getByText("5 visible items")).toBeInTheDocument();
    const ids = (testId: string) =>
      within(screen.getByTestId(testId))
        .queryAllByTestId(/-row$/)
        .map((node) => node.dataset.pluginId);
    expect(ids("installed-plugins")).toEqual(["move", "vendor"]);
    expect(ids("attention-plugins")).toEqual(["tuna", "win"]);
    expect(ids("removed-plugins")).toEqual(["gone"]);
    expect(within(screen.getByTestId("installed-plugins")).getByText("2 plugins")).toBeInTheDocument();
    expect(within(screen.getByTestId("removed-plugins")).getByText("1 plugin")).toBeInTheDocument();
  });

  it("removing a tracked add-on asks first and moves it to Removed Plugins", async () => {
    const reply = deferred<unknown>();
    const bridge = await loadStore(payload(), { uninstall_plugin: () => reply.promise });
    renderScreen(<InstalledPage />, "/installed");

    await userEvent.click(within(row("move")).getByRole("button", { name: "Remove" }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("Remove Move?")).toBeInTheDocument();
    expect(within(dialog).getByText(`This will remove Move from ${location}.`)).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Remove plugin" }));

    expect(bridge.callsOf("uninstall_plugin")).toEqual([{ pluginId: "move" }]);
    expect(within(dialog).getByRole("button", { name: "Working…" })).toBeDisabled();
    // The dialog cannot be dismissed while the removal runs.
    await userEvent.click(within(dialog).getByRole("button", { name: "Keep plugin" }));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();

    // The reload after the removal returns the state without the record.
    const after = payload();
    after.installedPlugins = after.installedPlugins.filter((record) => record.pluginId !== "move");
    after.installHistory = [
      ...after.installHistory,
      removal({ pluginId: "move", pluginName: "Move", installLocation: location, timestamp: "2026-02-01T00:00:00Z" }),
    ];
    bridge.handle("bootstrap", () => after);
    await act(async () => {
      reply.resolve({ success: true, message: "Removed.", removedFiles: 1, removedDirectories: 1 });
      await settle();
    });
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    const removed = within(screen.getByTestId("removed-plugins"))
      .getAllByTestId("removed-row")
      .map((node) => node.dataset.pluginId);
    expect(removed).toEqual(["gone", "move"]);
    expect(within(screen.getByTestId("installed-plugins")).queryAllByTestId("installed-row").map((node) => node.dataset.pluginId)).toEqual(["vendor"]);
  });

  it("keeps the dialog open when the back end refuses the removal", async () => {
    await loadStore(payload(), {
      uninstall_plugin: () => ({ success: false, message: "Busy", removedFiles: 0, removedDirectories: 0 }),
    });
    renderScreen(<InstalledPage />, "/installed");
    await userEvent.click(within(row("move")).getByRole("button", { name: "Remove" }));
    await userEvent.click(screen.getByRole("button", { name: "Remove plugin" }));
    await act(settle);
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Keep plugin" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("a pending script step reveals the scripts folder instead of reinstalling, even when not installable", async () => {
    const bridge = await loadStore(payload(), { reveal_path: () => null });
    renderScreen(<InstalledPage />, "/installed");
    const win = row("win");
    expect(within(win).getByTestId("row-status")).toHaveTextContent("Installation incomplete");
    const fix = within(win).getByRole("button", { name: "Fix installation" });
    expect(fix).toBeEnabled();
    expect(within(win).getByRole("button", { name: "Retry" })).toBeDisabled();
    await userEvent.click(fix);
    expect(bridge.callsOf("reveal_path")).toEqual([{ path: "/obs/scripts" }]);
    expect(bridge.callsOf("install_plugin")).toEqual([]);
    expect(screen.getByTestId("location")).toHaveTextContent("/installed");
  });

  it("reinstalls with overwrite and the recommended package, and the card opens the plugin page", async () => {
    const bridge = await loadStore(payload(), { install_plugin: () => deferred<unknown>().promise });
    renderScreen(<InstalledPage />, "/installed");
    await userEvent.click(within(row("move")).getByRole("button", { name: "Reinstall" }));
    expect(bridge.callsOf("install_plugin")).toEqual([{ request: { pluginId: "move", packageId: "move-mac", overwrite: true } }]);
    await userEvent.click(within(row("move")).getByRole("button", { name: "Open Move" }));
    expect(screen.getByTestId("location")).toHaveTextContent("/plugin/move");
  });

  it("an external-installer add-on without files can only be uninstalled by hand, through its source page", async () => {
    const bridge = await loadStore(payload(), { open_external: () => null });
    renderScreen(<InstalledPage />, "/installed");
    const vendorRow = row("vendor");
    expect(within(vendorRow).queryByRole("button", { name: "Remove" })).toBeNull();
    const manual = within(vendorRow).getByRole("button", { name: "Uninstall manually" });
    expect(manual).toHaveAttribute("title", "This plugin must be removed using your system or the plugin installer.");
    await userEvent.click(manual);
    expect(bridge.callsOf("open_external")).toEqual([{ url: "https://example.test/vendor" }]);
  });

  it("a removed add-on that left the catalog keeps its history name and cannot be installed again", async () => {
    await loadStore(payload());
    renderScreen(<InstalledPage />, "/installed");
    const gone = row("gone");
    expect(within(gone).getByText("Gone Plugin")).toBeInTheDocument();
    expect(within(gone).queryByRole("button", { name: "Open Gone Plugin" })).toBeNull();
    expect(
      within(gone).getByText("This plugin is no longer in the current catalog, so only the historical record is available."),
    ).toBeInTheDocument();
    const again = within(gone).getByRole("button", { name: "Install again" });
    expect(again).toBeDisabled();
    expect(again).toHaveAttribute("title", "This plugin is no longer available in the current catalog.");
  });

  it("installs a removed catalog add-on again without overwriting", async () => {
    const bridge = await loadStore(payload({ installedPlugins: [], installHistory: [removal({ pluginId: "move", pluginName: "Move" })] }), {
      install_plugin: () => deferred<unknown>().promise,
    });
    renderScreen(<InstalledPage />, "/installed");
    await userEvent.click(within(row("move")).getByRole("button", { name: "Install again" }));
    expect(bridge.callsOf("install_plugin")).toEqual([
      { request: { pluginId: "move", packageId: "move-mac", overwrite: false } },
    ]);
  });

  describe("search", () => {
    const field = () => screen.getByTestId("installed-search") as HTMLInputElement;
    const hidden = () => screen.getByTestId("installed-hidden");

    it("filters by the text typed in its field, shared with the catalog, and says how many rows it hides", async () => {
      await loadStore(payload());
      renderScreen(<InstalledPage />, "/installed");
      act(() => {
        fireEvent.change(field(), { target: { value: "incomplete" } });
      });
      expect(appStore.getState().searchQuery).toBe("incomplete");
      expect(screen.getByText("2 visible items")).toBeInTheDocument();
      expect(hidden()).toHaveTextContent("3 items hidden by the search “incomplete”.");
      expect(within(hidden()).getByTestId("search-text")).toHaveClass("text-primary");
    });

    it("a search left on the catalog that hides every row is shown, named, and can be cleared", async () => {
      await loadStore(payload());
      appStore.getState().setSearchQuery("a/b");
      renderScreen(<InstalledPage />, "/installed");
      expect(field().value).toBe("a/b");
      expect(screen.getByText("0 visible items")).toBeInTheDocument();
      expect(screen.queryByText("No tracked plugins")).toBeNull();
      expect(within(hidden()).getByText("No matching plugins")).toBeInTheDocument();
      expect(hidden()).toHaveTextContent("5 items hidden by the search “a/b”.");
      await userEvent.click(within(hidden()).getByRole("button", { name: "Clear search" }));
      expect(appStore.getState().searchQuery).toBe("");
      expect(field().value).toBe("");
      expect(screen.getByText("5 visible items")).toBeInTheDocument();
      expect(screen.queryByTestId("installed-hidden")).toBeNull();
    });

    it("without anything tracked there is nothing to hide: the page points to the catalog", async () => {
      await loadStore(payload({ installedPlugins: [], installHistory: [] }));
      appStore.getState().setSearchQuery("a/b");
      renderScreen(<InstalledPage />, "/installed");
      expect(screen.getByText("No tracked plugins")).toBeInTheDocument();
      expect(screen.queryByTestId("installed-hidden")).toBeNull();
      await userEvent.click(screen.getByRole("button", { name: "Browse plugins" }));
      expect(screen.getByTestId("location")).toHaveTextContent("/plugins");
    });
  });

  it("developer mode adds the source type and location line", async () => {
    await loadStore(payload({ settings: { ...configuredSettings, developerMode: true } }));
    renderScreen(<InstalledPage />, "/installed");
    expect(within(row("vendor")).getByText("external-installer • /opt/vendor")).toBeInTheDocument();
  });
});
