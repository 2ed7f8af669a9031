// Shared set-up of the screen tests: a store holding a bootstrap reply from a
// scripted bridge, and a router around the screen that shows where it navigated.

import type { ReactElement } from "react";
import { render } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { vi } from "vitest";
import type { BootstrapPayload } from "../lib/types";
import { appStore, resetAppStore } from "../store";
import { notify } from "../components/notify";
import { installScriptedBridge, type CommandHandler, type ScriptedBridge } from "./fakeBridge";
import { resetInstallQueue } from "../components/installQueue";

/** Resets the store and install queue, then loads `reply` through a scripted bridge; the call log starts empty. */
export async function loadStore(
  reply: BootstrapPayload,
  handlers: Record<string, CommandHandler> = {},
): Promise<ScriptedBridge> {
  resetAppStore();
  resetInstallQueue();
  const bridge = installScriptedBridge({ bootstrap: () => reply, ...handlers });
  await appStore.getState().loadApp();
  bridge.invoke.mockClear();
  return bridge;
}

export function spyToasts() {
  return {
    success: vi.spyOn(notify, "success").mockImplementation(() => {}),
    error: vi.spyOn(notify, "error").mockImplementation(() => {}),
    plain: vi.spyOn(notify, "plain").mockImplementation(() => {}),
  };
}

function LocationProbe() {
  const location = useLocation();
  return <output data-testid="location">{location.pathname}</output>;
}

/** Renders a screen at `path`; the element with test id "location" shows the current path. */
export function renderScreen(screen: ReactElement, path = "/") {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="*" element={screen} />
      </Routes>
      <LocationProbe />
    </MemoryRouter>,
  );
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
