import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

// The screens' script, as a test double: its screens say who they are.
vi.mock("./screens", () => ({
  CatalogPage: () => <p>catalog screen</p>,
  SettingsPage: () => <p>settings screen</p>,
}));

describe("screens in the script that comes after the first screen", () => {
  it("a screen opened before the script is in appears when it comes; once in, screens draw at once", async () => {
    const { deferredScreen, loadDeferredScreens } = await import("./deferredScreens");
    const Catalog = deferredScreen("CatalogPage");
    const Settings = deferredScreen("SettingsPage");

    const first = render(<Catalog />);
    expect(first.container).toBeEmptyDOMElement();
    expect(await screen.findByText("catalog screen")).toBeInTheDocument();
    first.unmount();

    await act(async () => {
      await loadDeferredScreens();
    });
    // No waiting: the screen is in the first commit.
    render(<Settings />);
    expect(screen.getByText("settings screen")).toBeInTheDocument();
  });
});
