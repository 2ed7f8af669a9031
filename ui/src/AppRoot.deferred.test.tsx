import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./AppRoot";
import { resetAppStore } from "./store";
import {
  configuredSettings,
  installScriptedBridge,
  makeAppUpdateSnapshot,
  makeBootstrapPayload,
} from "./test/fakeBridge";

// The screens after start-up arrive only when the test opens the gate, like a
// script that is still on its way into the page.
const gate = vi.hoisted(() => {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { opened, open };
});

vi.mock("./LoadedApp", async (importOriginal) => {
  await gate.opened;
  return importOriginal();
});

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  window.history.replaceState(null, "", "/");
});

describe("AppRoot while the screens' script is still loading", () => {
  it("keeps the loading screen, and no half-made ready wrapper, until the script is in", async () => {
    const bridge = installScriptedBridge({
      bootstrap: () => makeBootstrapPayload({ settings: configuredSettings }),
      check_app_update: () => makeAppUpdateSnapshot(),
    });
    render(<AppRoot />);
    await waitFor(() => expect(bridge.commands()).toEqual(["bootstrap", "check_app_update"]));
    // Let the replies settle: the page now waits only for the script.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(screen.getByTestId("loading-screen")).toBeInTheDocument();
    expect(screen.queryByTestId("bootstrap-ready")).not.toBeInTheDocument();

    await act(async () => gate.open());
    expect(await screen.findByTestId("screen-dashboard", {}, { timeout: 10_000 })).toBeInTheDocument();
    expect(screen.getByTestId("bootstrap-ready")).toBeInTheDocument();
    expect(screen.queryByTestId("loading-screen")).not.toBeInTheDocument();
  });
});
