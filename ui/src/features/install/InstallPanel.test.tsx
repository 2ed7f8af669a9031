import userEvent from "@testing-library/user-event";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useParams } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import {
  deferred,
  installScriptedBridge,
  makeBootstrapPayload,
  makeInstallResponse,
  type ScriptedBridge,
} from "../../test/fakeBridge";
import type { InstallProgressEvent, InstallResponse } from "../../lib/types";
import { appStore, resetAppStore, type InstallProgressRecord } from "../../store";
import { notify } from "../../components/notify";
import { installPlugin } from "../../components/installFlow";
import { InstallPanel } from "./InstallPanel";
import { InstallBanner } from "./InstallStatusBanner";

const tuna = makeCatalogEntry({
  id: "tuna",
  moduleName: "tuna",
  name: "Tuna",
  version: "1.9.0",
  githubReleaseUrl: "https://example.test/tuna/releases",
  obsFollowupSteps: ["Restart OBS.", "Add the Tuna dock."],
});
const theme = makeCatalogEntry({ id: "night", name: "Night", resourceType: "theme" });
const move = makeCatalogEntry({ id: "move", name: "Move" });

function event(stage: string, overrides: Partial<InstallProgressEvent> = {}): InstallProgressEvent {
  return {
    pluginId: "tuna",
    stage,
    progress: 42,
    message: `Stage ${stage}`,
    detail: `Detail of ${stage}`,
    terminal: false,
    ...overrides,
  };
}

let bridge: ScriptedBridge;

beforeEach(() => {
  resetAppStore();
  vi.spyOn(notify, "success").mockImplementation(() => {});
  vi.spyOn(notify, "error").mockImplementation(() => {});
  vi.spyOn(notify, "plain").mockImplementation(() => {});
  bridge = installScriptedBridge({
    bootstrap: () => makeBootstrapPayload({ plugins: [tuna, theme, move] }),
    cancel_plugin_install: () => ({ canceled: true, message: "Cancel requested." }),
    reveal_path: () => null,
    open_external: () => null,
    open_local_path: () => null,
  });
  appStore.setState({ bootstrap: makeBootstrapPayload({ plugins: [tuna, theme, move] }), isBootstrapping: false });
});

afterEach(() => {
  Reflect.deleteProperty(navigator, "clipboard");
});

function show(progress: InstallProgressRecord, reply: InstallResponse | null = null, visible = true) {
  act(() => {
    appStore.setState({
      installProgress: progress,
      lastInstallResponse: reply,
      lastInstallRequest: { pluginId: progress.pluginId, options: {} },
      isInstallProgressVisible: visible,
    });
  });
}

function PluginRoute() {
  const { pluginId } = useParams();
  return <p data-testid="routed-plugin">{pluginId}</p>;
}

function renderPanel() {
  return render(
    <MemoryRouter initialEntries={["/"]} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <InstallBanner />
      <InstallPanel />
      <Routes>
        <Route path="/" element={<p>home</p>} />
        <Route path="/plugin/:pluginId" element={<PluginRoute />} />
      </Routes>
    </MemoryRouter>,
  );
}

const panel = () => screen.getByTestId("install-panel");
const state = () => appStore.getState();

describe("InstallPanel while running", () => {
  it("shows the stage, the stepper, the progress and the safe-workflow badge", () => {
    renderPanel();
    show(event("extracting", { progress: 61 }));
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installing plugin");
    expect(screen.getByTestId("install-subtitle")).toHaveTextContent("Tuna • OBS Plugin • v1.9.0");
    expect(screen.getByTestId("install-stage")).toHaveTextContent("Stage extracting");
    expect(screen.getByTestId("install-stage")).toHaveAttribute("data-stage", "extracting");
    expect(within(panel()).getByText("Detail of extracting")).toBeInTheDocument();
    expect(screen.getByTestId("install-percent")).toHaveTextContent("61%");
    expect(within(panel()).getByText("Progress")).toBeInTheDocument();
    expect(within(panel()).getByText("Safe install workflow")).toBeInTheDocument();
    const active = within(screen.getByTestId("install-stepper")).getAllByRole("listitem")[3];
    expect(active).toHaveAttribute("data-state", "active");
    expect(active).toHaveTextContent("4Extracting");
    expect(screen.getByTestId("install-cancel")).toHaveTextContent("Stop install safely");
  });

  it("asks before canceling, keeps installing on refusal and cancels through the store on confirmation", async () => {
    const cancelReply = deferred<unknown>();
    bridge.handle("cancel_plugin_install", () => cancelReply.promise);
    renderPanel();
    show(event("downloading"));

    fireEvent.click(screen.getByTestId("install-cancel"));
    let dialog = screen.getByRole("alertdialog", { name: "Cancel download" });
    expect(dialog).toHaveAccessibleDescription(
      "This will stop the current download, remove any partial file, and return the plugin to a retryable state.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Keep installing" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.callsOf("cancel_plugin_install")).toEqual([]);

    fireEvent.click(screen.getByTestId("install-cancel"));
    dialog = screen.getByRole("alertdialog", { name: "Cancel download" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel download" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.callsOf("cancel_plugin_install")).toEqual([{ pluginId: "tuna" }]);

    const cancel = screen.getByTestId("install-cancel");
    expect(cancel).toHaveTextContent("Canceling…");
    expect(cancel).toBeDisabled();
    expect(screen.getByTestId("install-close")).toBeDisabled();
    fireEvent.click(panel());
    expect(state().isInstallProgressVisible).toBe(true);

    await act(async () => cancelReply.resolve({ canceled: true, message: "Cancel requested." }));
    act(() => state().handleInstallProgress(event("canceled", { progress: 100, terminal: true, detail: null })));
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installation canceled");
    expect(screen.getByTestId("install-close")).toBeEnabled();
  });

  it("hides on close or backdrop and leaves the banner to reopen it", () => {
    renderPanel();
    show(event("downloading"));

    fireEvent.click(screen.getByTestId("install-close"));
    expect(screen.queryByTestId("install-panel")).toBeNull();
    expect(state().installProgress).not.toBeNull();
    expect(screen.getByTestId("install-banner-footer")).toHaveTextContent("Click to reopen progress");
    expect(screen.queryByTestId("install-banner-dismiss")).toBeNull();

    fireEvent.click(screen.getByTestId("install-banner"));
    expect(panel()).toBeInTheDocument();
    // A press inside the card does not close it; one on the backdrop does.
    fireEvent.click(screen.getByTestId("install-title"));
    expect(panel()).toBeInTheDocument();
    fireEvent.click(panel());
    expect(screen.queryByTestId("install-panel")).toBeNull();
    expect(screen.getByTestId("install-banner")).toBeInTheDocument();
  });

  it("forgets an open cancel confirmation when another plugin's progress arrives", () => {
    renderPanel();
    show(event("downloading"));
    fireEvent.click(screen.getByTestId("install-cancel"));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    act(() => state().handleInstallProgress(event("downloading", { pluginId: "move" })));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByTestId("install-subtitle")).toHaveTextContent("Move • OBS Plugin • v1.0.0");
  });

  it("keeps a completed event in the running view until the successful reply arrives", () => {
    renderPanel();
    show(event("completed", { progress: 100, terminal: true, message: "Files copied" }));
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installing plugin");
    expect(screen.getByTestId("install-stage")).toHaveTextContent("Files copied");
    expect(screen.queryByTestId("install-cancel")).toBeNull();
    act(() => appStore.setState({ lastInstallResponse: makeInstallResponse({ message: "Tuna installed." }) }));
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installation completed");
  });
});

describe("InstallPanel outcomes", () => {
  it("closes a finished install by clearing it, banner and all", () => {
    renderPanel();
    show(event("error", { progress: 100, terminal: true }));
    expect(screen.getByTestId("install-banner-footer")).toHaveTextContent("Click to review details");
    fireEvent.click(screen.getByTestId("install-close"));
    expect(state().installProgress).toBeNull();
    expect(screen.queryByTestId("install-panel")).toBeNull();
    expect(screen.queryByTestId("install-banner")).toBeNull();
  });

  it("a failure offers retry, copied logs and the report link", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    bridge.handle("install_plugin", () => makeInstallResponse({ message: "Tuna installed." }));
    renderPanel();
    show(event("error", { progress: 100, terminal: true, message: "Installation failed", detail: "Disk full" }));

    const card = screen.getByTestId("install-error-card");
    expect(within(card).getByText("Installation error")).toBeInTheDocument();
    expect(card).toHaveTextContent("An unexpected error occurred while installing Tuna.");
    expect(within(card).getByText("Tuna").tagName).toBe("STRONG");
    expect(screen.getByTestId("install-error-logs")).toHaveTextContent("Disk full");

    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Copy logs" })));
    expect(writeText).toHaveBeenCalledWith("Installation failed\n\nDisk full");

    fireEvent.click(within(card).getByRole("button", { name: "Report issue" }));
    expect(bridge.callsOf("open_external")).toEqual([{ url: "https://example.test/tuna/releases" }]);

    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Try again" })));
    expect(bridge.callsOf("install_plugin")).toEqual([{ request: { pluginId: "tuna" } }]);
  });

  it("a failure of an unknown plugin names no plugin and has no report link", () => {
    renderPanel();
    show(event("error", { pluginId: "gone", progress: 100, terminal: true }));
    expect(screen.getByTestId("install-subtitle")).toHaveTextContent("Preparing installation");
    expect(screen.getByTestId("install-error-card")).toHaveTextContent(
      "An unexpected error occurred while finishing the install workflow.",
    );
    expect(screen.queryByRole("button", { name: "Report issue" })).toBeNull();
  });

  it("a cancellation whose detail is the canceled sentence shows it once", () => {
    renderPanel();
    show(
      event("canceled", { progress: 100, terminal: true, detail: "Download canceled. No files were installed." }),
      makeInstallResponse({ success: false, code: "CANCELED" }),
    );
    expect(within(panel()).getAllByText("Download canceled. No files were installed.")).toHaveLength(1);
    expect(within(panel()).getByText("Download canceled")).toBeInTheDocument();
  });

  it("a success shows the locations and setup steps and can go to the plugin's page", () => {
    const installed = makeInstalledRecord({
      pluginId: "tuna",
      installLocation: "/obs/plugins",
      installedFiles: ["tuna/bin/tuna.so", "tuna/data/locale/en-US.ini"],
      verificationStatus: "verified",
    });
    renderPanel();
    show(
      event("completed", { progress: 100, terminal: true, detail: "Copied 2 files." }),
      makeInstallResponse({ message: "Tuna installed.", installedPlugin: installed }),
    );
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installation completed");
    const outcome = screen.getByTestId("install-outcome");
    expect(outcome).toHaveAttribute("data-tone", "success");
    expect(outcome).toHaveTextContent("Tuna installed.Copied 2 files.");
    expect(screen.getByText("These are the tracked install locations for the completed install.")).toBeInTheDocument();
    expect(within(screen.getByTestId("install-setup-steps")).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "Restart OBS.",
      "Add the Tuna dock.",
    ]);

    const openButtons = within(panel()).getAllByRole("button", { name: "Open Plugin Folder" });
    fireEvent.click(openButtons[openButtons.length - 1]);
    expect(bridge.callsOf("reveal_path")).toEqual([{ path: "/obs/plugins/tuna/bin" }]);

    fireEvent.click(within(panel()).getByRole("button", { name: "View Plugin Details" }));
    expect(state().installProgress).toBeNull();
    expect(screen.getByTestId("routed-plugin")).toHaveTextContent("tuna");
  });

  it("a success that did not verify asks for follow-up in the panel and the banner", () => {
    renderPanel();
    show(
      event("completed", { progress: 100, terminal: true }),
      makeInstallResponse({ installedPlugin: makeInstalledRecord({ pluginId: "tuna", verificationStatus: "unverified" }) }),
    );
    expect(screen.getByTestId("install-title")).toHaveTextContent("Install completed with follow-up required");
    expect(screen.getByTestId("install-outcome")).toHaveAttribute("data-tone", "warning");
    expect(screen.getByTestId("install-banner-status")).toHaveTextContent("Follow-up required");
    expect(screen.getByTestId("install-banner-percent")).toHaveTextContent("Attention");
  });

  it("a script success explains the OBS steps and shows the installed file", () => {
    const script = makeInstalledRecord({ pluginId: "tuna", sourceType: "script", downloadPath: "/obs/scripts/clock.lua" });
    renderPanel();
    show(
      event("completed", { progress: 100, terminal: true }),
      makeInstallResponse({ installedPlugin: script, downloadPath: null }),
    );
    expect(screen.getByTestId("install-title")).toHaveTextContent("OBS Script Installed");
    expect(screen.getByTestId("install-outcome")).toHaveTextContent(
      "The script was copied to your OBS scripts directory.In OBS: Tools → Scripts → + → select the file.",
    );
    expect(within(screen.getByTestId("install-script-path")).getByText("/obs/scripts/clock.lua")).toBeInTheDocument();
    expect(within(panel()).getByRole("button", { name: "Open Scripts Folder" })).toBeInTheDocument();
  });

  it("a review shows the summary and the plan's items as text", () => {
    renderPanel();
    show(
      event("inspecting"),
      makeInstallResponse({
        success: false,
        code: "REVIEW_REQUIRED",
        reviewPlan: {
          detectedKind: "ambiguous",
          summary: "Two plugin folders were found.",
          nextAction: "Pick one.",
          items: [{ sourcePath: "a/<b>x</b>.so", proposedDestination: "/obs/plugins/x.so", reason: "Looks like a module" }],
        },
      }),
    );
    expect(screen.getByTestId("install-title")).toHaveTextContent("Review required");
    expect(screen.getByTestId("install-outcome")).toHaveTextContent("The package needs review.Two plugin folders were found.");
    const items = screen.getByTestId("install-review-items");
    expect(within(items).getByText("a/<b>x</b>.so")).toBeInTheDocument();
    expect(items.querySelector("b")).toBeNull();
    expect(within(panel()).getByRole("button", { name: "Open Source Page" })).toBeInTheDocument();
  });

  it("a theme review says it looks like a theme", () => {
    renderPanel();
    show(event("review", { pluginId: "night", progress: 100, terminal: true, detail: "Review the files." }));
    expect(screen.getByTestId("install-title")).toHaveTextContent("Theme review required");
    expect(screen.getByTestId("install-outcome")).toHaveTextContent(
      "This archive looks like an OBS theme package and needs review.Review the files.",
    );
  });

  it.each([
    [true, "/Users/me/Downloads/Kestrova/tuna.pkg", true],
    [false, "/Users/me/Downloads/Kestrova/tuna.pkg", false],
    [true, null, false],
  ])("a manual install (can open %s, path %s) offers the installer button: %s", (canOpen, path, offered) => {
    renderPanel();
    show(
      event("manual", { progress: 100, terminal: true }),
      makeInstallResponse({ installerStarted: false, canOpenInstallerManually: canOpen, manualInstallerPath: path }),
    );
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installer downloaded");
    expect(screen.getByTestId("install-outcome")).toHaveTextContent("The installer is ready to open manually.Detail of manual");
    const button = within(panel()).queryByRole("button", { name: "Open installer manually" });
    expect(button !== null).toBe(offered);
    if (button) {
      fireEvent.click(button);
      expect(bridge.callsOf("open_local_path")).toEqual([{ path }]);
    }
    expect(within(panel()).getByRole("button", { name: "View Source Page" })).toBeInTheDocument();
  });
});

describe("InstallPanel on a file conflict", () => {
  const conflictReply = makeInstallResponse({
    success: false,
    code: "FILE_CONFLICT",
    message: "Installing Tuna would overwrite files that already exist in the OBS plugins folder.",
    conflicts: ["tuna/bin/tuna.so", "tuna/data/locale/en-US.ini"],
  });

  it("declining the one question leaves the last event's view, with nothing to overwrite or cancel", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    bridge.handle("install_plugin", () => conflictReply);
    renderPanel();

    await act(async () => {
      const started = installPlugin("tuna", { packageId: "tuna-mac" });
      state().handleInstallProgress(event("installing", { progress: 72 }));
      await started;
    });
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(notify.error).toHaveBeenCalledWith(conflictReply.message);
    expect(panel()).toHaveAttribute("data-phase", "installing");
    expect(panel()).toHaveAttribute("data-stage", "installing");
    expect(screen.getByTestId("install-title")).toHaveTextContent("Installing plugin");
    expect(screen.getByTestId("install-percent")).toHaveTextContent("72%");
    // The install has ended: no second question and no cancel for it.
    expect(within(panel()).queryByRole("button", { name: /overwrite/i })).toBeNull();
    expect(screen.queryByTestId("install-cancel")).toBeNull();
    expect(screen.getByTestId("install-banner-status")).toHaveTextContent("Stage installing");
    expect(bridge.callsOf("install_plugin")).toHaveLength(1);

    fireEvent.click(screen.getByTestId("install-close"));
    expect(state().installProgress).toBeNull();
  });

  it("accepting the question restarts the install with overwrite and the panel starts again from preparing", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const second = deferred<InstallResponse>();
    const replies: Array<InstallResponse | Promise<InstallResponse>> = [conflictReply, second.promise];
    bridge.handle("install_plugin", () => replies.shift());
    renderPanel();

    let started!: Promise<unknown>;
    await act(async () => {
      started = installPlugin("tuna", { packageId: "tuna-mac" });
      state().handleInstallProgress(event("installing", { progress: 72 }));
    });
    expect(panel()).toHaveAttribute("data-stage", "preparing");
    expect(panel()).toHaveAttribute("data-phase", "preparing");
    expect(bridge.callsOf("install_plugin").map((args) => args.request)).toEqual([
      { pluginId: "tuna", packageId: "tuna-mac" },
      { pluginId: "tuna", packageId: "tuna-mac", overwrite: true },
    ]);

    await act(async () => {
      state().handleInstallProgress(event("completed", { progress: 100, terminal: true }));
      second.resolve(makeInstallResponse({ message: "Tuna installed." }));
      await started;
    });
    expect(panel()).toHaveAttribute("data-phase", "success");
  });
});

describe("InstallBanner", () => {
  it("is absent without a record and names the plugin by its entry, else its id", () => {
    renderPanel();
    expect(screen.queryByTestId("install-banner")).toBeNull();
    show(event("downloading", { pluginId: "unknown-plugin", progress: 12 }), null, false);
    expect(screen.getByTestId("install-banner")).toHaveTextContent("unknown-plugin");
    expect(screen.getByTestId("install-banner-percent")).toHaveTextContent("12%");
    show(event("downloading", { progress: 12 }), null, false);
    expect(screen.getByTestId("install-banner")).toHaveTextContent("Tuna");
  });

  it("reopens the panel from the keyboard and, once finished, can be dismissed", async () => {
    renderPanel();
    show(event("completed", { progress: 100, terminal: true }), makeInstallResponse({ message: "Done." }), false);
    const banner = screen.getByTestId("install-banner");
    expect(banner).toHaveAttribute("data-tone", "success");
    expect(screen.getByTestId("install-banner-status")).toHaveTextContent("Installed successfully");
    // The strip's main part is a button of its own, beside (not around) the dismiss button.
    const open = screen.getByTestId("install-banner-open");
    expect(open.tagName).toBe("BUTTON");
    expect(open.querySelector("button")).toBeNull();
    expect(banner).not.toHaveAttribute("role");
    act(() => open.focus());
    await userEvent.keyboard("{Enter}");
    expect(state().isInstallProgressVisible).toBe(true);

    act(() => state().hideInstallProgress());
    fireEvent.click(screen.getByTitle("Dismiss install status"));
    expect(state().installProgress).toBeNull();
    expect(state().isInstallProgressVisible).toBe(false);
  });
});
