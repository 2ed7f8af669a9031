import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppUpdateProgressEvent, AppUpdateSnapshot } from "../../lib/types";
import { appStore, resetAppStore } from "../../store";
import { installScriptedBridge, makeAppUpdateSnapshot } from "../../test/fakeBridge";
import {
  AppUpdateDialog,
  runManualDownload,
  updateProgressLabel,
  updateProgressWidth,
  type AppUpdateDialogProps,
} from "./AppUpdateDialog";

const available = makeAppUpdateSnapshot({
  status: "update-available",
  message: "Version 1.2.0 is available.",
  latestVersion: "1.2.0",
  selectedAssetName: "Kestrova_aarch64.app.tar.gz",
  selectedAssetReason: "Matches this Mac.",
  selectedAssetUrl: "https://updates.example.invalid/Kestrova_aarch64.app.tar.gz",
});

function progress(overrides: Partial<AppUpdateProgressEvent> = {}): AppUpdateProgressEvent {
  return { stage: "downloading", downloadedBytes: 0, totalBytes: null, progressPercent: null, message: "Working", ...overrides };
}

function renderDialog(props: Partial<AppUpdateDialogProps> = {}) {
  const handlers = {
    onDismiss: vi.fn(),
    onDownload: vi.fn(),
    onInstall: vi.fn(),
    onRetry: vi.fn(),
  };
  // The dialog with these defaults and handlers, and `more` over them.
  const dialogWith = (more: Partial<AppUpdateDialogProps>) => (
    <AppUpdateDialog
      snapshot={available}
      status="update-available"
      progress={null}
      applying={false}
      required
      {...handlers}
      {...more}
    />
  );
  const view = render(dialogWith(props));
  return { ...handlers, view, rerender: (more: Partial<AppUpdateDialogProps>) => view.rerender(dialogWith(more)) };
}

const dialog = () => screen.queryByTestId("app-update-dialog");
const buttons = () => within(dialog()!).queryAllByRole("button").map((button) => button.textContent?.trim());

beforeEach(() => {
  resetAppStore();
});

afterEach(() => {
  act(() => {
    toast.dismiss();
  });
});

describe("updateProgressLabel and bar width", () => {
  it.each([
    { name: "no record", record: null, label: "Preparing update…" },
    { name: "a percentage", record: progress({ progressPercent: 37.6 }), label: "38%" },
    { name: "bytes only", record: progress({ downloadedBytes: 5_242_880, totalBytes: 10_485_760 }), label: "5.0 MB / 10.0 MB" },
    { name: "a zero total", record: progress({ downloadedBytes: 10, totalBytes: 0, message: "Starting" }), label: "Starting" },
    { name: "neither", record: progress({ message: "Contacting server" }), label: "Contacting server" },
  ])("$name: $label", ({ record, label }) => {
    expect(updateProgressLabel(record)).toBe(label);
  });

  it.each([
    { record: progress({ progressPercent: 3 }), status: "downloading", width: 8 },
    { record: progress({ progressPercent: 64 }), status: "downloading", width: 64 },
    { record: progress({ progressPercent: 140 }), status: "downloading", width: 100 },
    { record: progress(), status: "downloading", width: 8 },
    { record: null, status: "ready-to-restart", width: 100 },
  ])("percent $record.progressPercent while $status draws $width", ({ record, status, width }) => {
    expect(updateProgressWidth(record, status)).toBe(width);
  });
});

describe("AppUpdateDialog", () => {
  it.each(["no-update", "disabled", "idle", "checking"])("renders nothing for %s", (status) => {
    renderDialog({ status });
    expect(dialog()).toBeNull();
  });

  it("renders nothing without a snapshot", () => {
    renderDialog({ snapshot: null });
    expect(dialog()).toBeNull();
  });

  it.each([
    { status: "update-available", required: true, label: "Update required", title: "This app build needs an update", buttons: ["Update"] },
    { status: "update-required", required: true, label: "Update required", title: "This app build needs an update", buttons: ["Update"] },
    { status: "update-available", required: false, label: "Update available", title: "A newer app build is ready", buttons: ["Remind me later", "Update"] },
    { status: "downloading", required: false, label: "Update available", title: "A newer app build is ready", buttons: ["Downloading update..."] },
    { status: "ready-to-restart", required: false, label: "Update available", title: "Restart to finish updating", buttons: ["Restart to finish updating"] },
    { status: "failed", required: false, label: "Update failed", title: "The app update could not go on", buttons: ["Dismiss", "Manual download", "Retry"] },
    { status: "failed", required: true, label: "Update failed", title: "The app update could not go on", buttons: ["Dismiss", "Manual download", "Retry"] },
    { status: "downloading", required: true, label: "Update required", title: "This app build needs an update", buttons: ["Downloading update..."] },
  ])("$status (required $required): $label / $title", ({ status, required, label, title, buttons: expected }) => {
    renderDialog({ status, required });
    const root = dialog()!;
    expect(root).toHaveAttribute("data-status", status);
    expect(within(root).getByText(label)).toBeInTheDocument();
    expect(within(root).getByRole("heading")).toHaveTextContent(title);
    expect(buttons()).toEqual(expected);
  });

  it("shows the message, the versions, the channel and the selected asset", () => {
    renderDialog();
    const info = screen.getByTestId("app-update-info");
    expect(screen.getByTestId("app-update-message")).toHaveTextContent("Version 1.2.0 is available.");
    expect(within(info).getByText("v1.1.5 → v1.2.0")).toBeInTheDocument();
    expect(within(info).getByText("Channel: stable")).toBeInTheDocument();
    expect(within(info).getByText("Kestrova_aarch64.app.tar.gz")).toBeInTheDocument();
    expect(within(info).getByText("Matches this Mac.")).toBeInTheDocument();
  });

  it("writes only the current version when no latest is known", () => {
    renderDialog({ snapshot: makeAppUpdateSnapshot({ status: "failed", latestVersion: null }), status: "failed" });
    expect(within(screen.getByTestId("app-update-info")).getByText("v1.1.5")).toBeInTheDocument();
  });

  it("keeps the release notes' line breaks and shows them as text", () => {
    const notes = "Fixes:\n- <b>crash</b> on start\n<img src=x onerror=alert(1)>";
    renderDialog({ snapshot: { ...available, releaseNotes: notes } });
    const block = screen.getByTestId("app-update-notes");
    expect(block.textContent).toBe(notes);
    expect(block.querySelector("b, img")).toBeNull();
    expect(block).toHaveClass("whitespace-pre-wrap");
  });

  it("shows the download progress while downloading and after it", () => {
    const { rerender } = renderDialog({ status: "downloading", progress: progress({ progressPercent: 3 }) });
    expect(screen.getByTestId("app-update-progress")).toHaveTextContent("Download3%");
    expect(screen.getByTestId("app-update-progress-bar").style.width).toBe("8%");
    expect(screen.getByRole("button", { name: "Downloading update..." })).toBeDisabled();
    rerender({ status: "ready-to-restart" });
    expect(screen.getByTestId("app-update-progress-bar").style.width).toBe("100%");
  });

  it("runs each button's action", () => {
    const available1 = renderDialog({ required: false });
    fireEvent.click(screen.getByRole("button", { name: "Remind me later" }));
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(available1.onDismiss).toHaveBeenCalledTimes(1);
    expect(available1.onDownload).toHaveBeenCalledTimes(1);
    available1.view.unmount();

    const ready = renderDialog({ status: "ready-to-restart" });
    fireEvent.click(screen.getByRole("button", { name: "Restart to finish updating" }));
    expect(ready.onInstall).toHaveBeenCalledTimes(1);
    ready.view.unmount();

    const failed = renderDialog({ status: "failed" });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(failed.onRetry).toHaveBeenCalledTimes(1);
  });

  it("offers to cancel a running download when wired, and reads Canceling… once asked", () => {
    const onCancelDownload = vi.fn();
    const { rerender } = renderDialog({ status: "downloading", onCancelDownload });
    fireEvent.click(screen.getByRole("button", { name: "Cancel download" }));
    expect(onCancelDownload).toHaveBeenCalledTimes(1);
    rerender({ status: "downloading", onCancelDownload, canceling: true });
    expect(screen.getByRole("button", { name: "Canceling…" })).toBeDisabled();
  });

  it("puts the message, information and notes in a scrolling body and keeps the buttons out of it", () => {
    renderDialog({ snapshot: { ...available, message: "word ".repeat(20000), releaseNotes: "notes" } });
    const body = screen.getByTestId("app-update-body");
    expect(body).toHaveClass("overflow-y-auto", "min-h-0");
    for (const part of ["app-update-message", "app-update-info", "app-update-notes"]) {
      expect(body).toContainElement(screen.getByTestId(part));
    }
    for (const button of within(dialog()!).getAllByRole("button")) {
      expect(body).not.toContainElement(button);
    }
  });

  it("reads Applying update... and is disabled while applying", () => {
    renderDialog({ status: "ready-to-restart", applying: true });
    expect(screen.getByRole("button", { name: "Applying update..." })).toBeDisabled();
  });

  it("a failed start-up check without URLs offers Retry but no Manual download", () => {
    renderDialog({
      snapshot: makeAppUpdateSnapshot({ status: "failed", message: "error sending request", latestVersion: null }),
      status: "failed",
    });
    expect(screen.getByTestId("app-update-message")).toHaveTextContent("error sending request");
    expect(buttons()).toEqual(["Dismiss", "Retry"]);
  });
});

describe("dismissing the failed form", () => {
  const offline = makeAppUpdateSnapshot({ status: "failed", message: "error sending request", latestVersion: null });

  function wired() {
    return (
      <AppUpdateDialog
        snapshot={appStore.getState().appUpdate}
        status={appStore.getState().appUpdateStatus}
        progress={null}
        applying={false}
        required={false}
        onDismiss={() => {}}
        onDownload={() => {}}
        onInstall={() => {}}
        onRetry={() => {}}
      />
    );
  }

  it("stays away through later checks with the same failure and comes back for another result", () => {
    act(() => appStore.setState({ appUpdate: offline, appUpdateStatus: "failed" }));
    const view = render(wired());
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(dialog()).toBeNull();

    // A background check runs and fails the same way.
    act(() => appStore.setState({ appUpdateStatus: "checking" }));
    act(() => appStore.setState({ appUpdate: { ...offline }, appUpdateStatus: "failed" }));
    view.rerender(wired());
    expect(dialog()).toBeNull();

    // A different failure shows again.
    act(() => appStore.setState({ appUpdate: { ...offline, message: "server said 500" } }));
    view.rerender(wired());
    expect(dialog()).not.toBeNull();
  });

  it("an update found after the dismissed failure is shown, and a later failure too", () => {
    act(() => appStore.setState({ appUpdate: offline, appUpdateStatus: "failed" }));
    const view = render(wired());
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    act(() => appStore.setState({ appUpdate: available, appUpdateStatus: "update-available" }));
    view.rerender(wired());
    expect(dialog()).toHaveAttribute("data-status", "update-available");
    act(() => appStore.setState({ appUpdate: offline, appUpdateStatus: "failed" }));
    view.rerender(wired());
    expect(dialog()).toHaveAttribute("data-status", "failed");
  });
});

describe("manual download", () => {
  const failedWith = (overrides: Partial<AppUpdateSnapshot>) =>
    makeAppUpdateSnapshot({ status: "failed", message: "Download failed", latestVersion: "1.2.0", ...overrides });

  it("refreshes the release data silently, then opens the manual fallback before the asset", async () => {
    const bridge = installScriptedBridge({
      check_app_update: () =>
        failedWith({ status: "update-available", manualFallbackUrl: "https://example.invalid/Kestrova.dmg", selectedAssetUrl: "https://example.invalid/a.tar.gz" }),
      open_external: () => null,
    });
    await act(() => runManualDownload());
    expect(bridge.commands()).toEqual(["check_app_update", "open_external"]);
    expect(bridge.callsOf("open_external")).toEqual([{ url: "https://example.invalid/Kestrova.dmg" }]);
  });

  it("uses the held snapshot when the refreshing check fails", async () => {
    const bridge = installScriptedBridge({ check_app_update: () => Promise.reject("offline"), open_external: () => null });
    appStore.setState({ appUpdate: failedWith({ selectedAssetUrl: "https://example.invalid/a.tar.gz" }) });
    await act(() => runManualDownload());
    expect(bridge.callsOf("open_external")).toEqual([{ url: "https://example.invalid/a.tar.gz" }]);
  });

  it.each([
    { name: "the snapshot's message", reply: () => failedWith({ message: "No asset for this Mac." }), text: "No asset for this Mac." },
    // A failed check leaves a failed snapshot carrying the failure text.
    { name: "the failure of the refreshing check", reply: () => Promise.reject("offline"), text: "offline" },
  ])("without a URL shows $name as an error toast", async ({ reply, text }) => {
    const error = vi.spyOn(toast, "error");
    const bridge = installScriptedBridge({ check_app_update: reply });
    await act(() => runManualDownload());
    expect(bridge.commands()).toEqual(["check_app_update"]);
    expect(error).toHaveBeenLastCalledWith(text);
    error.mockRestore();
  });

  it("the button is offered only when the snapshot has a URL and runs the wired action", () => {
    const onManualDownload = vi.fn();
    renderDialog({ status: "failed", snapshot: failedWith({ manualFallbackUrl: "https://example.invalid/x.dmg" }), onManualDownload });
    fireEvent.click(screen.getByRole("button", { name: "Manual download" }));
    expect(onManualDownload).toHaveBeenCalledTimes(1);
  });
});
