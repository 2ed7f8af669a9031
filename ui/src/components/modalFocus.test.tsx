import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";
import { topModal } from "./modalFocus";

/** A screen with a control behind the dialog and the button that opens it. */
function Screen({ busy = false, onCancel }: { busy?: boolean; onCancel?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="space-y-6">
      <button type="button">Back</button>
      <button type="button" onClick={() => setOpen(true)}>
        Remove
      </button>
      <ConfirmDialog
        open={open}
        title="Remove plugin?"
        description="It goes."
        confirmLabel="Remove plugin"
        cancelLabel="Keep plugin"
        busy={busy}
        onCancel={() => {
          onCancel?.();
          setOpen(false);
        }}
        onConfirm={() => setOpen(false)}
      />
    </div>
  );
}

describe("modal overlays", () => {
  it("take the focus, keep Tab inside, make the page inert and give the focus back to the opener", async () => {
    const user = userEvent.setup();
    const { container } = render(<Screen />);
    const opener = screen.getByRole("button", { name: "Remove" });
    await user.click(opener);

    const dialog = screen.getByTestId("confirm-dialog");
    // Laid on the body, outside the screen and its spacing.
    expect(container.contains(dialog)).toBe(false);
    expect(dialog.parentElement).toBe(document.body);
    expect(screen.getByRole("button", { name: "Keep plugin" })).toHaveFocus();
    expect(container).toHaveAttribute("inert");
    expect(topModal()).toBe("confirm");

    await user.tab();
    expect(screen.getByRole("button", { name: "Remove plugin" })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole("button", { name: "Close" })).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole("button", { name: "Remove plugin" })).toHaveFocus();

    await user.click(screen.getByRole("button", { name: "Keep plugin" }));
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
    expect(opener).toHaveFocus();
    expect(container).not.toHaveAttribute("inert");
    expect(topModal()).toBeNull();
  });

  it("close on Escape unless busy", async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    const { rerender } = render(<Screen busy onCancel={onCancel} />);
    await user.click(screen.getByRole("button", { name: "Remove" }));
    await user.keyboard("{Escape}");
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByTestId("confirm-dialog")).toBeInTheDocument();

    rerender(<Screen onCancel={onCancel} />);
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Remove" })).toHaveFocus();
  });

  it("let a window key handler see Escape as handled", async () => {
    const user = userEvent.setup();
    const seen: boolean[] = [];
    const listener = (event: KeyboardEvent) => seen.push(event.defaultPrevented);
    window.addEventListener("keydown", listener);
    try {
      render(<Screen />);
      await user.click(screen.getByRole("button", { name: "Remove" }));
      await act(async () => {
        await user.keyboard("{Escape}");
      });
    } finally {
      window.removeEventListener("keydown", listener);
    }
    expect(seen).toEqual([true]);
  });
});
