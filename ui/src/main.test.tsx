import { act, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { BootstrapPayload } from "./lib/types";
import {
  defaultSettings,
  deferred,
  installScriptedBridge,
  makeAppUpdateSnapshot,
  makeBootstrapPayload,
} from "./test/fakeBridge";

const configured = { ...defaultSettings, obsPath: "/Applications/OBS.app", setupCompleted: true };

/** What the page's root element held when each `bootstrap` call went out. */
let rootAtBootstrap: string[] = [];

function rootContent(): string {
  return document.getElementById("root")?.innerHTML ?? "(no root)";
}

/** Runs the page's entry script once, as the window does, in a fresh module graph. */
async function startPage() {
  vi.resetModules();
  await act(async () => {
    await import("./main");
  });
}

// The screens after start-up are a module of their own; load it once up front
// so no test's waiting time includes compiling it.
beforeAll(async () => {
  await import("./LoadedApp");
}, 30_000);

beforeEach(() => {
  rootAtBootstrap = [];
  localStorage.clear();
  window.history.replaceState(null, "", "/");
  document.body.innerHTML = '<div id="root"></div>';
  vi.spyOn(console, "debug").mockImplementation(() => {});
});

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the page's entry script", () => {
  const replies: Array<{ name: string; reply: () => Promise<BootstrapPayload> | BootstrapPayload }> = [
    // A reply that is already there when the first render runs is the case
    // where a second load could slip in behind the first.
    { name: "a reply at once", reply: () => makeBootstrapPayload({ settings: configured }) },
    {
      name: "a later reply",
      reply: () =>
        new Promise<BootstrapPayload>((resolve) =>
          setTimeout(() => resolve(makeBootstrapPayload({ settings: configured })), 20),
        ),
    },
  ];

  it.each(replies)("asks for bootstrap once, before anything is drawn: $name", async ({ reply }) => {
    const bridge = installScriptedBridge({
      bootstrap: () => {
        rootAtBootstrap.push(rootContent());
        return reply();
      },
      check_app_update: () => makeAppUpdateSnapshot(),
    });
    await startPage();

    expect(rootAtBootstrap).toEqual([""]);
    expect(await screen.findByTestId("screen-dashboard")).toBeInTheDocument();
    expect(bridge.callsOf("bootstrap")).toHaveLength(1);
    expect(bridge.commands().slice(0, 2)).toEqual(["bootstrap", "check_app_update"]);
  });

  it("draws the loading screen while the entry script runs, not a task later", async () => {
    const bootstrap = deferred<BootstrapPayload>();
    installScriptedBridge({ bootstrap: () => bootstrap.promise, check_app_update: () => makeAppUpdateSnapshot() });
    vi.resetModules();
    // No act() here: whatever is on screen right after the import is what the
    // script itself drew.
    const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      await import("./main");
      expect(screen.getByTestId("loading-screen")).toBeInTheDocument();
    } finally {
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
    }
    await act(async () => bootstrap.resolve(makeBootstrapPayload({ settings: configured })));
    expect(await screen.findByTestId("screen-dashboard")).toBeInTheDocument();
  });

  it("a failed first bootstrap shows the error screen after a single call", async () => {
    const bridge = installScriptedBridge({ bootstrap: () => Promise.reject("state file unreadable") });
    await startPage();
    expect(await screen.findByTestId("boot-error")).toBeInTheDocument();
    expect(bridge.callsOf("bootstrap")).toHaveLength(1);
  });
});
