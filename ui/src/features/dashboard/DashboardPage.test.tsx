import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { InstallHistoryEntry } from "../../lib/types";
import { makeCatalogEntry, makeHistoryEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import { configuredSettings, deferred, makeAppUpdateSnapshot, makeBootstrapPayload, makeDetection } from "../../test/fakeBridge";
import { DashboardPage } from "./DashboardPage";
import { loadStore, renderScreen, spyToasts } from "../../test/screenTestSupport";

const names = ["Delta", "charlie", "Bravo", "alpha"];

function event(pluginId: string, pluginName: string, timestamp: string, action: InstallHistoryEntry["action"] = "install"): InstallHistoryEntry {
  return makeHistoryEntry({ pluginId, pluginName, version: pluginId === "gone" ? null : "1.0.0", action, timestamp });
}

const bootstrap = makeBootstrapPayload({
  settings: configuredSettings,
  obsDetection: makeDetection({ obsVersion: "30.2.0", isSupported: false, installTargetLabel: "OBS plugins folder" }),
  plugins: names.map((name) =>
    makeCatalogEntry({
      id: name.toLowerCase(),
      name,
      version: "2.0.0",
      iconUrl: name === "Delta" ? "https://example.test/delta.png" : null,
      packages: [makePackage({ id: `${name.toLowerCase()}-mac`, os: "macos" })],
    }),
  ),
  installedPlugins: names.map((name) => makeInstalledRecord({ pluginId: name.toLowerCase(), installedVersion: "1.0.0" })),
  installHistory: [
    event("delta", "Delta", "2026-01-03T10:00:00Z", "update"),
    event("gone", "Gone Plugin", "2026-01-04T10:00:00Z", "uninstall"),
  ],
  currentVersion: "1.1.5",
});

describe("DashboardPage", () => {
  beforeEach(() => {
    spyToasts();
  });

  it("shows the counters, the first three updates by name and the OBS status", async () => {
    await loadStore(bootstrap);
    renderScreen(<DashboardPage />);
    const root = screen.getByTestId("screen-dashboard");
    expect(within(root).getByText("v1.1.5 • macOS")).toBeInTheDocument();
    const counters = screen.getAllByTestId("dashboard-counter");
    expect(counters[0]).toHaveTextContent("Managed Plugins4+0 new this month");
    expect(counters[1]).toHaveTextContent("Updates Available4");
    expect(counters[2]).toHaveTextContent("OBS Version30.2.0Needs review");
    const rows = screen.getAllByTestId("dashboard-update-row");
    expect(rows.map((node) => node.dataset.pluginId)).toEqual(["alpha", "bravo", "charlie"]);
    expect(rows[0]).toHaveTextContent("Current: v1.0.0 → New: v2.0.0");
    const status = screen.getByTestId("obs-status");
    expect(status).toHaveTextContent("/Applications/OBS.app");
    expect(status).toHaveTextContent("ValidationValidated");
    expect(status).toHaveTextContent("Plugin targetOBS plugins folder");
  });

  it("lists recent activity newest first; only catalog rows open their plugin", async () => {
    await loadStore(bootstrap);
    renderScreen(<DashboardPage />);
    const rows = screen.getAllByTestId("activity-row");
    expect(rows.map((node) => node.dataset.pluginId)).toEqual(["gone", "delta"]);
    expect(rows[0].tagName).toBe("DIV");
    expect(rows[0]).toHaveTextContent("Version unavailable • Removed");
    expect(within(rows[0]).queryByRole("img")).toBeNull();
    expect(rows[1]).toHaveTextContent("v1.0.0 • Updated");
    expect(within(rows[1]).getByRole("img", { name: "Delta icon" })).toHaveAttribute("src", "https://example.test/delta.png");
    await userEvent.click(rows[1]);
    expect(screen.getByTestId("location")).toHaveTextContent("/plugin/delta");
  });

  it("names a known entry by its catalog name when its history row carries only the id", async () => {
    await loadStore({
      ...bootstrap,
      installHistory: [event("delta", "delta", "2026-01-05T10:00:00Z", "uninstall"), event("gone", "gone", "2026-01-04T10:00:00Z", "uninstall")],
    });
    renderScreen(<DashboardPage />);
    const rows = screen.getAllByTestId("activity-row");
    expect(rows[0]).toHaveTextContent("Deltav1.0.0 • Removed");
    expect(within(rows[0]).getByRole("img", { name: "Delta icon" })).toBeInTheDocument();
    // Nothing to name an unknown plugin by but what the row says.
    expect(rows[1]).toHaveTextContent("goneVersion unavailable • Removed");
  });

  it("Update installs with overwrite; Check updates runs a forced app update check", async () => {
    const bridge = await loadStore(bootstrap, {
      install_plugin: () => deferred<unknown>().promise,
      check_app_update: () => makeAppUpdateSnapshot(),
    });
    renderScreen(<DashboardPage />);
    await userEvent.click(within(screen.getAllByTestId("dashboard-update-row")[0]).getByRole("button", { name: "Update" }));
    expect(bridge.callsOf("install_plugin")).toEqual([{ request: { pluginId: "alpha", packageId: "alpha-mac", overwrite: true } }]);
    await userEvent.click(screen.getByRole("button", { name: "Check updates" }));
    expect(bridge.callsOf("check_app_update")).toHaveLength(1);
  });

  it.each([
    ["View installed list", "/installed"],
    ["Open updates", "/updates"],
    ["Browse plugins", "/plugins"],
    ["Open diagnostics", "/diagnostics"],
    ["Open support", "/feedback"],
  ])("%s opens %s", async (label, path) => {
    await loadStore(bootstrap);
    renderScreen(<DashboardPage />);
    await userEvent.click(screen.getByRole("button", { name: label }));
    expect(screen.getByTestId("location")).toHaveTextContent(path);
  });

  it("says so when there is no history and nothing to update", async () => {
    await loadStore(makeBootstrapPayload({ obsDetection: makeDetection({ obsVersion: null, installTargetLabel: null }) }));
    renderScreen(<DashboardPage />);
    expect(screen.getByText("No install activity has been recorded yet.")).toBeInTheDocument();
    expect(screen.getByText("All managed installs are current for this platform.")).toBeInTheDocument();
    expect(screen.getByText("OBS path not configured yet.")).toBeInTheDocument();
    expect(screen.getByTestId("obs-status")).toHaveTextContent("VersionUnknown");
    expect(screen.getByTestId("obs-status")).toHaveTextContent("Plugin targetPending");
  });
});
