import { act, render, waitFor } from "@testing-library/react";
import { Toaster, toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppUpdateDialog, type AppUpdateDialogProps } from "../features/app-update";
import { makeAppUpdateSnapshot } from "../test/fakeBridge";
import { boxesOverlap, chooseToastPosition, toastArea, useToastPosition, type Box, type DialogBounds } from "./toastPlacement";

// The real window's size.
const W = 1440;
const H = 960;

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

// The app update dialog at the bottom right, its buttons along its bottom edge.
const updateDialog: DialogBounds = {
  box: box(W - 24 - 448, H - 24 - 420, W - 24, H - 24),
  controls: [box(W - 300, H - 84, W - 220, H - 44), box(W - 210, H - 84, W - 110, H - 44), box(W - 100, H - 84, W - 44, H - 44)],
};
// The command palette near the top, centred.
const palette: DialogBounds = {
  box: box((W - 672) / 2, 115, (W + 672) / 2, 700),
  controls: [box((W - 672) / 2 + 16, 131, (W + 672) / 2 - 16, 171)],
};
// A panel as wide and high as the window allows, buttons at its bottom right
// and a close button at its top right.
const widePanel: DialogBounds = {
  box: box(24, 24, W - 24, H - 24),
  controls: [box(W - 80, 40, W - 40, 80), box(W - 260, H - 80, W - 40, H - 40)],
};

describe("chooseToastPosition", () => {
  it.each([
    { name: "no dialog", dialogs: [], position: "bottom-right" },
    { name: "the update dialog at the bottom right", dialogs: [updateDialog], position: "top-right" },
    { name: "the palette at the top", dialogs: [palette], position: "bottom-right" },
    { name: "the update dialog under the palette", dialogs: [updateDialog, palette], position: "top-right" },
    { name: "a panel over the whole window: off its controls", dialogs: [widePanel], position: "bottom-left" },
  ])("$name: $position", ({ dialogs, position }) => {
    const chosen = chooseToastPosition(W, H, dialogs);
    expect(chosen).toBe(position);
    const area = toastArea(chosen, W, H);
    for (const dialog of dialogs) {
      for (const control of dialog.controls) {
        expect(boxesOverlap(area, control)).toBe(false);
      }
    }
  });
});

function ToasterAsInTheRoot() {
  return <Toaster position={useToastPosition()} />;
}

const noop = () => {};
const failedForm: AppUpdateDialogProps = {
  snapshot: makeAppUpdateSnapshot({ status: "failed", message: "The download failed.", manualFallbackUrl: "https://x.test/app.zip" }),
  status: "failed",
  progress: null,
  applying: false,
  required: true,
  onDismiss: noop,
  onDownload: noop,
  onInstall: noop,
  onRetry: noop,
};

describe("useToastPosition", () => {
  afterEach(() => {
    act(() => {
      toast.dismiss();
    });
    vi.restoreAllMocks();
  });

  it("moves the toasts off the failed update dialog's buttons while it is open", async () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(W);
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(H);
    // Laid out as in the real window: the dialog and its buttons at the bottom right.
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const { left, top, right, bottom } = this.closest("button")
        ? updateDialog.controls[0]
        : this.matches('[aria-modal="true"]')
          ? updateDialog.box
          : box(0, 0, 0, 0);
      return { left, top, right, bottom, x: left, y: top, width: right - left, height: bottom - top, toJSON: () => ({}) };
    });
    const toaster = () => document.querySelector("[data-sonner-toaster]") as HTMLElement;
    const view = render(
      <>
        <ToasterAsInTheRoot />
        <AppUpdateDialog {...failedForm} />
      </>,
    );
    act(() => {
      toast.error("The download failed.");
    });
    await waitFor(() => expect(toaster()).toHaveAttribute("data-y-position", "top"));
    expect(toaster()).toHaveAttribute("data-x-position", "right");

    view.rerender(<ToasterAsInTheRoot />);
    await waitFor(() => expect(toaster()).toHaveAttribute("data-y-position", "bottom"));
    expect(toaster()).toHaveAttribute("data-x-position", "right");
  });
});
