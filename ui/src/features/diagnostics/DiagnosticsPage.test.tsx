import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import { configuredSettings, deferred, makeBootstrapPayload, makeDetection } from "../../test/fakeBridge";
import type { BootstrapPayload, ObsDetectionState } from "../../lib/types";
import { appStore } from "../../store";
import { DiagnosticsPage } from "./DiagnosticsPage";
import { loadStore, renderScreen, settle, spyToasts } from "../../test/screenTestSupport";

function payload(detection: Partial<ObsDetectionState> = {}, extra: Partial<BootstrapPayload> = {}): BootstrapPayload {
  return makeBootstrapPayload({
    settings: configuredSettings,
    obsDetection: makeDetection({ obsVersion: "30.2.0", isValid: true, isSupported: true, ...detection }),
    ...extra,
  });
}

const logMessages = () =>
  within(screen.getByTestId("diagnostic-log"))
    .queryAllByText(/^\[/)
    .map((line) => line.textContent?.replace(/^\[[^\]]*\] /, ""));

describe("DiagnosticsPage", () => {
  let toasts: ReturnType<typeof spyToasts>;

  beforeEach(() => {
    toasts = spyToasts();
  });

  it("shows the verdict, the checks and the seeded log", async () => {
    await loadStore(
      payload(
        {},
        {
          plugins: [makeCatalogEntry({ id: "p", name: "Plugin P" })],
          installedPlugins: [makeInstalledRecord({ pluginId: "p", verificationStatus: "missing-files" })],
        },
      ),
    );
    renderScreen(<DiagnosticsPage />, "/diagnostics");
    const stats = screen.getAllByTestId("health-stat");
    expect(stats[0]).toHaveTextContent("Overall HealthAt Risk1 issue requires attention");
    expect(stats[1]).toHaveTextContent("OBS Version30.2.0Up to date");
    expect(stats[2]).toHaveTextContent("Last Full ScanNot yet runNo scheduled scan");
    expect(screen.getAllByTestId("integrity-check").map((row) => row.dataset.status)).toEqual([
      "passed",
      "passed",
      "passed",
      "actionable",
    ]);
    expect(logMessages()).toHaveLength(6);
    expect(logMessages()[4]).toBe("1 managed installation reported missing tracked files.");

    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(screen.getByTestId("location")).toHaveTextContent("/installed");
  });

  it("a scan re-runs detection and a silent reload and logs what it finds", async () => {
    const detection = deferred<ObsDetectionState>();
    const bridge = await loadStore(payload(), { detect_obs: () => detection.promise });
    renderScreen(<DiagnosticsPage />, "/diagnostics");

    await userEvent.click(screen.getByRole("button", { name: "Run Full Scan" }));
    expect(screen.getByRole("button", { name: "Run Full Scan" })).toHaveAttribute("aria-disabled", "true");
    expect(screen.getByRole("button", { name: "Run Full Scan" })).toHaveFocus();
    expect(screen.getByRole("button", { name: "Refresh" })).toHaveAttribute("aria-disabled", "true");
    expect(logMessages().at(-1)).toBe("Starting full diagnostic scan...");

    bridge.handle("bootstrap", () => payload({ isValid: false, message: "" }));
    await act(async () => {
      detection.resolve(makeDetection({ storedPath: "/Applications/OBS.app", isValid: false, message: "" }));
      await settle();
    });
    await waitFor(() => expect(logMessages().at(-1)).toBe("Full diagnostic scan complete."));
    expect(bridge.commands()).toEqual(["detect_obs", "bootstrap"]);
    expect(logMessages().slice(-5)).toEqual([
      "Starting full diagnostic scan...",
      "OBS detection completed.",
      "OBS validation still needs review.",
      "Managed install verification completed without file loss.",
      "Full diagnostic scan complete.",
    ]);
    expect(screen.getAllByTestId("health-stat")[2]).toHaveTextContent("Just nowNext scheduled: Manual refresh only");
    expect(screen.getByRole("button", { name: "Run Full Scan" })).not.toHaveAttribute("aria-disabled");
  });

  it("a failed detection is reported by the store and the run still finishes", async () => {
    await loadStore(payload(), {
      detect_obs: () => {
        throw "no permission";
      },
    });
    renderScreen(<DiagnosticsPage />, "/diagnostics");
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(logMessages().at(-1)).toBe("Refresh complete."));
    expect(logMessages()).toContain("OBS detection completed.");
    expect(toasts.error).toHaveBeenCalledWith("no permission");
  });

  it("Clear empties the log until the state changes, then it is seeded again", async () => {
    await loadStore(payload());
    renderScreen(<DiagnosticsPage />, "/diagnostics");
    await userEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("No diagnostic output yet.")).toBeInTheDocument();
    act(() => appStore.getState().setSearchQuery("unrelated"));
    expect(screen.getByText("No diagnostic output yet.")).toBeInTheDocument();
    act(() => appStore.setState({ bootstrap: payload({ obsVersion: "31.0.0" }) }));
    expect(logMessages()).toHaveLength(6);
  });

  it("copies the log lines to the clipboard", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await loadStore(payload());
    renderScreen(<DiagnosticsPage />, "/diagnostics");
    await userEvent.click(screen.getByRole("button", { name: "Copy logs" }));
    const copied = (writeText.mock.calls[0] as unknown as [string])[0];
    expect(copied.split("\n")).toHaveLength(6);
    expect(copied.split("\n")[0]).toMatch(/^\[\d\d:\d\d:\d\d\] Initializing system diagnostic scan\.\.\.$/);
    expect(toasts.success).toHaveBeenCalledWith("Diagnostic logs copied.");

    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    await userEvent.click(screen.getByRole("button", { name: "Copy logs" }));
    expect(toasts.error).toHaveBeenCalledWith("Could not copy diagnostic logs.");
  });
});
