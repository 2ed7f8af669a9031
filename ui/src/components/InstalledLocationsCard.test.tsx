import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InstallLocation } from "../lib/catalogRules";
import { InstalledLocationsCard } from "./InstalledLocationsCard";

const longPath = `/Users/someone/Library/Application Support/obs-studio/plugins/${"x".repeat(40)}/bin`;

const locations: InstallLocation[] = [
  {
    id: "plugin-binary-path",
    label: "Plugin binary path",
    path: longPath,
    openLabel: "Open Plugin Folder",
    description: "OBS loads the plugin binaries from this folder.",
    isPrimary: true,
  },
  { id: "install-path", label: "Install path", path: "/short", openLabel: "Open Install Folder", description: "" },
];

afterEach(() => {
  Reflect.deleteProperty(navigator, "clipboard");
});

describe("InstalledLocationsCard", () => {
  it("shows nothing without locations", () => {
    const { container } = render(<InstalledLocationsCard locations={[]} onOpen={() => {}} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("lists each location with its open button and a shortened, fully copied path", async () => {
    const onOpen = vi.fn();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    render(<InstalledLocationsCard description="Where the files went." locations={locations} onOpen={onOpen} />);

    expect(screen.getByRole("heading", { name: "Installed location" })).toBeInTheDocument();
    expect(screen.getByText("Where the files went.")).toBeInTheDocument();
    expect(screen.getByText("OBS loads the plugin binaries from this folder.")).toBeInTheDocument();

    const shown = screen.getByText((text) => text.includes("…"));
    expect(Array.from(shown.textContent ?? "")).toHaveLength(72);

    fireEvent.click(screen.getByRole("button", { name: "Open Plugin Folder" }));
    expect(onOpen).toHaveBeenCalledWith(longPath);

    await act(async () => {
      fireEvent.click(screen.getAllByRole("button", { name: "Copy path to clipboard" })[0]);
    });
    expect(writeText).toHaveBeenCalledWith(longPath);
  });

  it("offers no open buttons without an open action and takes its own title", () => {
    render(<InstalledLocationsCard title="Theme folder" locations={locations} />);
    expect(screen.getByRole("heading", { name: "Theme folder" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^Open / })).toBeNull();
    expect(screen.getByText("/short")).toBeInTheDocument();
  });
});
