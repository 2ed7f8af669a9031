import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";

function renderDialog(props: Partial<ConfirmDialogProps> = {}) {
  const onCancel = vi.fn();
  const onConfirm = vi.fn();
  render(
    <ConfirmDialog
      open
      title="Cancel install"
      description="This will stop the current download."
      confirmLabel="Cancel install"
      cancelLabel="Keep installing"
      onCancel={onCancel}
      onConfirm={onConfirm}
      {...props}
    />,
  );
  return { onCancel, onConfirm };
}

describe("ConfirmDialog", () => {
  it("renders nothing while closed", () => {
    renderDialog({ open: false });
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
  });

  it("shows the title and description and runs each action from its button", () => {
    const { onCancel, onConfirm } = renderDialog();
    const dialog = screen.getByRole("alertdialog", { name: "Cancel install" });
    expect(dialog).toHaveAccessibleDescription("This will stop the current download.");

    fireEvent.click(within(dialog).getByRole("button", { name: "Keep installing" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(onConfirm).not.toHaveBeenCalled();

    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel install" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    // The owner closes it.
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });

  it("offers Cancel by default", () => {
    renderDialog({ cancelLabel: undefined });
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveClass("ui-button-secondary");
  });

  it("disables every button and reads Working… while busy", () => {
    const { onCancel, onConfirm } = renderDialog({ busy: true });
    const close = screen.getByRole("button", { name: "Close" });
    const cancel = screen.getByRole("button", { name: "Keep installing" });
    const confirm = screen.getByRole("button", { name: "Working…" });
    for (const button of [close, cancel, confirm]) {
      expect(button).toBeDisabled();
      fireEvent.click(button);
    }
    expect(onCancel).not.toHaveBeenCalled();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it.each([
    ["danger", "bg-red-600"],
    ["primary", "ui-button-outline"],
  ] as const)("a %s confirm button is styled %s", (tone, className) => {
    renderDialog({ tone, confirmLabel: "Go" });
    expect(screen.getByRole("button", { name: "Go" })).toHaveClass(className);
  });
});
