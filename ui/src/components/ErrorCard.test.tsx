import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { EmptyState } from "./EmptyState";
import { ErrorCard } from "./ErrorCard";

describe("ErrorCard", () => {
  it("shows details in a monospaced block only when given", () => {
    const { container, rerender } = render(<ErrorCard title="Failed" description="It broke." />);
    expect(container.querySelector(".ui-code-block")).toBeNull();
    rerender(<ErrorCard title="Failed" details="stack" />);
    expect(screen.getByText("stack")).toHaveClass("ui-code-block");
  });

  it.each([
    ["danger", "text-red-400"],
    ["warning", "text-amber-400"],
  ] as const)("colours the warning sign for %s", (tone, className) => {
    const { container } = render(<ErrorCard title="Failed" tone={tone} />);
    expect(container.querySelector("svg")?.parentElement).toHaveClass(className);
  });

  it("runs its actions", () => {
    const retry = vi.fn();
    render(<ErrorCard title="Failed" primaryAction={{ label: "Retry", onClick: retry }} />);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(retry).toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Retry" })).toHaveClass("ui-button-secondary");
  });
});

describe("EmptyState", () => {
  it("lists suggestions under Suggested actions only when given", () => {
    const { rerender } = render(<EmptyState title="Nothing here" />);
    expect(screen.queryByText("Suggested actions")).toBeNull();
    rerender(<EmptyState title="Nothing here" suggestions={["Clear the search", "Pick another category"]} />);
    expect(screen.getByText("Suggested actions")).toBeInTheDocument();
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "Clear the search",
      "Pick another category",
    ]);
  });
});
