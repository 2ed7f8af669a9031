import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { BootstrapPayload, InstallResponse } from "../../lib/types";
import { makeCatalogEntry, makeInstalledRecord, makePackage } from "../../test/catalogFixtures";
import { deferred, makeBootstrapPayload, makeInstallResponse, type ScriptedBridge } from "../../test/fakeBridge";
import { loadStore, renderScreen, settle, spyToasts } from "../../test/screenTestSupport";
import { UpdatesPage } from "./UpdatesPage";

const ids = ["alpha", "beta", "gamma"];

function outdated(count: number): BootstrapPayload {
  const chosen = ids.slice(0, count);
  return makeBootstrapPayload({
    plugins: [
      ...chosen.map((id) =>
        makeCatalogEntry({
          id,
          name: `Plugin ${id}`,
          description: `About ${id}`,
          version: "2.0.0",
          packages: [makePackage({ id: `${id}-mac`, os: "macos" })],
        }),
      ),
      makeCatalogEntry({ id: "current", name: "Current", version: "1.0.0", packages: [makePackage()] }),
    ],
    installedPlugins: [
      ...chosen.map((id) => makeInstalledRecord({ pluginId: id, installedVersion: "1.0.0" })),
      makeInstalledRecord({ pluginId: "current", installedVersion: "1.0.0" }),
    ],
  });
}

/** Holds every install call until the test settles it. */
function scriptInstalls() {
  const pending: Array<{ pluginId: string; settle: ReturnType<typeof deferred<InstallResponse>> }> = [];
  const handler = (args: Record<string, unknown>) => {
    const request = args.request as { pluginId: string };
    const call = deferred<InstallResponse>();
    pending.push({ pluginId: request.pluginId, settle: call });
    return call.promise;
  };
  return { pending, handler };
}

function installedIds(bridge: ScriptedBridge): string[] {
  return bridge.callsOf("install_plugin").map((args) => (args.request as { pluginId: string }).pluginId);
}

describe("UpdatesPage", () => {
  beforeEach(() => {
    spyToasts();
  });

  it.each([
    { count: 0, title: "0 updates ready" },
    { count: 1, title: "1 update ready" },
    { count: 2, title: "2 updates ready" },
  ])("with $count eligible entries the title reads $title", async ({ count, title }) => {
    await loadStore(outdated(count));
    renderScreen(<UpdatesPage />);
    const root = screen.getByTestId("screen-updates");
    expect(within(root).getByRole("heading", { level: 1 })).toHaveTextContent(title);
    expect(screen.queryAllByTestId("update-row").map((row) => row.dataset.pluginId)).toEqual(ids.slice(0, count));
  });

  it("shows the empty state and a disabled Update all when nothing is eligible", async () => {
    await loadStore(outdated(0));
    renderScreen(<UpdatesPage />);
    expect(screen.getByText("No updates available")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Managed plugins are already current, or the remaining installs are external and not eligible for automatic updates yet.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByTestId("update-all")).toBeDisabled();
    expect(screen.queryByTestId("update-row")).toBeNull();
  });

  it("a card shows both versions and updates with overwrite and its package", async () => {
    const installs = scriptInstalls();
    const bridge = await loadStore(outdated(1), { install_plugin: installs.handler });
    renderScreen(<UpdatesPage />);
    const row = screen.getByTestId("update-row");
    expect(row).toHaveTextContent("Plugin alpha");
    expect(row).toHaveTextContent("About alpha");
    expect(row).toHaveTextContent("v1.0.0");
    expect(row).toHaveTextContent("v2.0.0");
    await userEvent.click(within(row).getByRole("button", { name: "Update" }));
    expect(bridge.callsOf("install_plugin")).toEqual([
      { request: { pluginId: "alpha", packageId: "alpha-mac", overwrite: true } },
    ]);
  });

  it("Update all installs one entry at a time, in catalog order, and goes on after a failure", async () => {
    const installs = scriptInstalls();
    const bridge = await loadStore(outdated(3), { install_plugin: installs.handler });
    renderScreen(<UpdatesPage />);

    await userEvent.click(screen.getByTestId("update-all"));
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha"]));
    await act(settle);
    expect(installedIds(bridge)).toEqual(["alpha"]);

    // A rejected install is reported by the store and the pass moves on.
    await act(async () => {
      installs.pending[0].settle.reject("disk full");
      await settle();
    });
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha", "beta"]));

    await act(async () => {
      installs.pending[1].settle.resolve(makeInstallResponse({ success: false, code: "CANCELED", message: "Canceled." }));
      await settle();
    });
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha", "beta", "gamma"]));

    await act(async () => {
      installs.pending[2].settle.resolve(makeInstallResponse());
      await settle();
    });
    expect(bridge.callsOf("install_plugin").map((args) => (args.request as { overwrite: boolean }).overwrite)).toEqual([
      true,
      true,
      true,
    ]);
  });

  it("Update all skips an add-on that is already installing and ignores a second pass", async () => {
    const installs = scriptInstalls();
    const bridge = await loadStore(outdated(2), { install_plugin: installs.handler });
    renderScreen(<UpdatesPage />);

    const alphaRow = screen.getAllByTestId("update-row")[0];
    await userEvent.click(within(alphaRow).getByRole("button", { name: "Update" }));
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha"]));

    // The pass finds alpha running, skips it and starts beta at once.
    await userEvent.click(screen.getByTestId("update-all"));
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha", "beta"]));

    // Neither a second pass nor another single click starts a second install of a running add-on.
    await userEvent.click(screen.getByTestId("update-all"));
    await userEvent.click(within(alphaRow).getByRole("button", { name: "Update" }));
    await act(settle);
    expect(installedIds(bridge)).toEqual(["alpha", "beta"]);

    await act(async () => {
      installs.pending[0].settle.resolve(makeInstallResponse());
      installs.pending[1].settle.resolve(makeInstallResponse());
      await settle();
    });

    // Once both are done, a new pass runs again from the start.
    await userEvent.click(screen.getByTestId("update-all"));
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha", "beta", "alpha"]));
    await act(async () => {
      installs.pending[2].settle.resolve(makeInstallResponse());
      await settle();
    });
    await waitFor(() => expect(installedIds(bridge)).toEqual(["alpha", "beta", "alpha", "beta"]));
    await act(async () => {
      installs.pending[3].settle.resolve(makeInstallResponse());
      await settle();
    });
  });
});
