import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Button, type ButtonSize, type ButtonVariant } from "./Button";

describe("Button", () => {
  it("is a primary, medium, plain button by default", () => {
    render(<Button>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button).toHaveAttribute("type", "button");
    expect(button).toHaveClass("ui-button-primary", "h-10", "disabled:cursor-not-allowed");
  });

  it.each<ButtonVariant>(["primary", "secondary", "ghost", "outline", "action"])("variant %s", (variant) => {
    render(<Button variant={variant}>Go</Button>);
    expect(screen.getByRole("button")).toHaveClass(`ui-button-${variant}`);
  });

  it.each<[ButtonSize, string]>([
    ["sm", "h-8"],
    ["md", "h-10"],
    ["lg", "h-11"],
  ])("size %s is %s high", (size, height) => {
    render(<Button size={size}>Go</Button>);
    expect(screen.getByRole("button")).toHaveClass(height);
  });
});
