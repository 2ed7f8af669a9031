import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COPIED_FEEDBACK_MS, CopyablePath } from "./CopyablePath";

let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;

beforeEach(() => {
  vi.useFakeTimers();
  writeText = vi.fn<(text: string) => Promise<void>>(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
});

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, "clipboard");
});

async function click(button: HTMLElement) {
  await act(async () => {
    fireEvent.click(button);
  });
}

const copyButton = (label = "path") => screen.getByRole("button", { name: `Copy ${label} to clipboard` });

describe("CopyablePath", () => {
  it("shows the displayed text but copies the full value", async () => {
    render(<CopyablePath value="/very/long/full/path" displayValue="/very/…/path" />);
    expect(screen.getByText("/very/…/path")).toBeInTheDocument();
    expect(copyButton()).toHaveAttribute("title", "Copy path");

    await click(copyButton());

    expect(writeText).toHaveBeenCalledWith("/very/long/full/path");
    const copied = screen.getByRole("button", { name: "path copied" });
    expect(copied).toHaveAttribute("title", "Copied");
    expect(copied.querySelector("svg")).toHaveClass("lucide-check");
  });

  it("reads its copy label in both states", async () => {
    render(<CopyablePath value="abc-123" copyLabel="install id" />);
    await click(copyButton("install id"));
    expect(screen.getByRole("button", { name: "install id copied" })).toBeInTheDocument();
  });

  it("returns to normal 1,500 ms after the last copy", async () => {
    render(<CopyablePath value="/a" />);
    await click(copyButton());
    act(() => vi.advanceTimersByTime(1000));
    await click(screen.getByRole("button", { name: "path copied" }));
    act(() => vi.advanceTimersByTime(COPIED_FEEDBACK_MS - 1));
    expect(screen.getByRole("button", { name: "path copied" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(copyButton()).toBeInTheDocument();
  });

  it("does nothing for an empty value", async () => {
    render(<CopyablePath value="" />);
    await click(copyButton());
    expect(writeText).not.toHaveBeenCalled();
    expect(copyButton()).toBeInTheDocument();
  });

  it("stays in its normal state when the write fails", async () => {
    writeText.mockRejectedValueOnce(new Error("denied"));
    render(<CopyablePath value="/a" />);
    await click(copyButton());
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(copyButton()).toHaveAttribute("title", "Copy path");
  });

  it("stops its timer when it goes away", async () => {
    const { unmount } = render(<CopyablePath value="/a" />);
    await click(copyButton());
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
