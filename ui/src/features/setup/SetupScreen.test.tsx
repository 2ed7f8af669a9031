import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { makeDetection } from "../../test/fakeBridge";
import { SetupScreen, type SetupScreenProps } from "./SetupScreen";

function renderSetup(overrides: Partial<SetupScreenProps> = {}) {
  const props: SetupScreenProps = {
    detection: makeDetection({
      storedPath: null,
      detectedPath: "/Applications/OBS.app",
      installTargetLabel: "OBS user plugin folder",
      installTargetPath: "/Users/me/Library/Application Support/obs-studio/plugins",
      message: "OBS Studio 30.2.0 was found.",
    }),
    busy: false,
    onAccept: vi.fn(),
    onChoose: vi.fn(),
    onDetect: vi.fn(),
    ...overrides,
  };
  render(<SetupScreen {...props} />);
  return props;
}

describe("SetupScreen", () => {
  it("shows every fixed text", () => {
    renderSetup();
    const root = screen.getByTestId("setup-screen");
    for (const text of [
      "First-time setup",
      "Find your OBS Studio install",
      "We’ll detect OBS automatically, verify the path for your operating system, and save the trusted location locally before any plugin files are touched.",
      "Step 1 of 3",
      "Detect OBS and lock in a trusted install path.",
      "33%",
      "Windows, macOS, and common native Linux paths are supported in this MVP.",
      "Safety first",
      "Why the app asks for your OBS path",
      "Installs stay predictable because plugin files are copied into a verified OBS folder only.",
      "The installer refuses unsupported ZIP structures instead of scattering files across your system.",
      "Installed plugin history is saved locally, so Updates and Installed stay accurate for this device.",
      "Curated catalog",
      "A focused starter set keeps installs safe while the marketplace is still MVP-scoped.",
      "Guided updates",
      "The app tracks what it installed so it can surface clean update prompts later.",
      "Trusted fallbacks",
      "When a vendor only ships an installer or release page, the UI makes that explicit instead of guessing.",
    ]) {
      expect(within(root).getByText(text)).toBeInTheDocument();
    }
  });

  it("offers the detected path when nothing is stored, and Continue stores it", async () => {
    const props = renderSetup();
    expect(screen.getByText("OBS detected at")).toBeInTheDocument();
    expect(screen.getByTestId("setup-obs-path")).toHaveTextContent("/Applications/OBS.app");
    expect(screen.getByText("OBS Studio 30.2.0 was found.")).toBeInTheDocument();
    expect(screen.getByText("Install target")).toBeInTheDocument();
    expect(screen.getByTestId("setup-install-target")).toHaveTextContent(
      "OBS user plugin folder: /Users/me/Library/Application Support/obs-studio/plugins",
    );
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(props.onAccept).toHaveBeenCalledWith("/Applications/OBS.app");
  });

  it("the install target shows its label but copies the path alone", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderSetup();
    const target = screen.getByTestId("setup-install-target");
    await userEvent.click(within(target).getByRole("button", { name: "Copy path to clipboard" }));
    expect(writeText).toHaveBeenCalledWith("/Users/me/Library/Application Support/obs-studio/plugins");
  });

  it("prefers the stored path", async () => {
    const props = renderSetup({
      detection: makeDetection({ storedPath: "/Volumes/Apps/OBS.app", detectedPath: "/Applications/OBS.app" }),
    });
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(props.onAccept).toHaveBeenCalledWith("/Volumes/Apps/OBS.app");
  });

  it("without any path offers no Continue and explains why", () => {
    renderSetup({
      detection: makeDetection({ storedPath: null, detectedPath: null, installTargetPath: null, message: "Nothing found." }),
    });
    expect(screen.getByText("No OBS path saved yet")).toBeInTheDocument();
    expect(screen.getByText("Automatic detection did not find a valid obs-studio folder yet.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Continue" })).not.toBeInTheDocument();
    expect(screen.queryByText("Install target")).not.toBeInTheDocument();
  });

  it("runs choose and detect again", async () => {
    const props = renderSetup();
    await userEvent.click(screen.getByRole("button", { name: "Locate OBS manually" }));
    await userEvent.click(screen.getByRole("button", { name: "Detect again" }));
    expect(props.onChoose).toHaveBeenCalledTimes(1);
    expect(props.onDetect).toHaveBeenCalledTimes(1);
  });

  it("marks all three buttons busy while busy; they keep the focus and do nothing", async () => {
    const props = renderSetup({ busy: true });
    for (const name of ["Continue", "Locate OBS manually", "Detect again"]) {
      const button = screen.getByRole("button", { name });
      expect(button).toHaveAttribute("aria-disabled", "true");
      expect(button).toHaveAttribute("aria-busy", "true");
      await userEvent.click(button);
      expect(button).toHaveFocus();
    }
    expect(props.onAccept).not.toHaveBeenCalled();
    expect(props.onChoose).not.toHaveBeenCalled();
    expect(props.onDetect).not.toHaveBeenCalled();
  });
});
