import { act, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { BootstrapPayload } from "./lib/types";
import {
  configuredSettings,
  deferred,
  installScriptedBridge,
  makeAppUpdateSnapshot,
  makeBootstrapPayload,
} from "./test/fakeBridge";

// The screens after start-up come from a module loaded once the first reply
// is in; on a busy machine that takes longer than the default wait.
const screenWait = { timeout: 8000 };
const testTimeout = 15_000;

/** What the page's root element held when each `bootstrap` call went out. */
let rootAtBootstrap: string[] = [];

function rootContent(): string {
  return document.getElementById("root")?.innerHTML ?? "(no root)";
}

/**
 * Runs the page's entry script once, as the window does, in a fresh module
 * graph; `before` runs in that graph just before the entry script.
 */
async function startPage(before?: () => Promise<void>) {
  vi.resetModules();
  await before?.();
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
    { name: "a reply at once", reply: () => makeBootstrapPayload({ settings: configuredSettings }) },
    {
      name: "a later reply",
      reply: () =>
        new Promise<BootstrapPayload>((resolve) =>
          setTimeout(() => resolve(makeBootstrapPayload({ settings: configuredSettings })), 20),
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
    expect(await screen.findByTestId("screen-dashboard", {}, screenWait)).toBeInTheDocument();
    expect(bridge.callsOf("bootstrap")).toHaveLength(1);
    expect(bridge.commands().slice(0, 2)).toEqual(["bootstrap", "check_app_update"]);
  }, testTimeout);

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
    await act(async () => bootstrap.resolve(makeBootstrapPayload({ settings: configuredSettings })));
    expect(await screen.findByTestId("screen-dashboard", {}, screenWait)).toBeInTheDocument();
  }, testTimeout);

  // The window asks for bootstrap as the document is created; the page takes
  // that reply instead of calling again, and a retry after a failure calls anew.
  // When the reply is already back as the entry script runs, the store takes it
  // before anything is drawn.
  const early: Array<{
    name: string;
    reply: () => Promise<BootstrapPayload>;
    settled: boolean;
    shows: string;
    retried: boolean;
  }> = [
    { name: "a reply", reply: async () => makeBootstrapPayload({ settings: configuredSettings }), settled: false, shows: "screen-dashboard", retried: false },
    { name: "a failure", reply: () => Promise.reject("state file unreadable"), settled: false, shows: "boot-error", retried: true },
    { name: "a reply already back", reply: async () => makeBootstrapPayload({ settings: configuredSettings }), settled: true, shows: "screen-dashboard", retried: false },
    { name: "a failure already back", reply: () => Promise.reject("state file unreadable"), settled: true, shows: "boot-error", retried: true },
  ];

  it.each(early)("takes the window's early bootstrap: $name", async ({ reply, settled, shows, retried }) => {
    const bridge = installScriptedBridge({
      bootstrap: () => makeBootstrapPayload({ settings: configuredSettings }),
      check_app_update: () => makeAppUpdateSnapshot(),
    });
    const pending = reply();
    pending.catch(() => {});
    let taken = 0;
    Object.assign(bridge, {
      takeStartupBootstrap: () => (taken++ === 0 ? pending : undefined),
      startupBootstrapSettled: () => settled && taken === 0,
    });
    // What the root held when the page's store first had the reply or its failure.
    let rootAtReply: string | undefined;
    let unsubscribe = () => {};
    try {
      await startPage(async () => {
        const { appStore } = await import("./store");
        unsubscribe = appStore.subscribe((state) => {
          if (rootAtReply === undefined && (state.bootstrap !== null || state.bootError !== null)) {
            rootAtReply = rootContent();
          }
        });
      });
    } finally {
      unsubscribe();
    }

    expect(await screen.findByTestId(shows, {}, screenWait)).toBeInTheDocument();
    expect(bridge.callsOf("bootstrap")).toHaveLength(0);
    if (settled) {
      expect(rootAtReply).toBe("");
    } else {
      expect(rootAtReply).not.toBe("");
    }
    if (retried) {
      expect(screen.getByTestId("boot-error-details")).toHaveTextContent("state file unreadable");
      await act(async () => screen.getByRole("button", { name: /Retry startup/ }).click());
      expect(await screen.findByTestId("screen-dashboard", {}, screenWait)).toBeInTheDocument();
      expect(bridge.callsOf("bootstrap")).toHaveLength(1);
    }
  }, testTimeout);

  // Once its early bootstrap has succeeded, the window's script asks for the
  // first update check too; the page takes that answer as its first check.
  // When both answers are back as the entry script runs, the first render
  // draws the dashboard itself: the loading screen is never put up.
  const earlyChecks: Array<{
    name: string;
    check: () => Promise<unknown>;
    settled: boolean;
    failed: boolean;
  }> = [
    { name: "an answer already back", check: async () => makeAppUpdateSnapshot(), settled: true, failed: false },
    { name: "an answer still on its way", check: async () => makeAppUpdateSnapshot(), settled: false, failed: false },
    { name: "a failure already back", check: () => Promise.reject("feed unreachable"), settled: true, failed: true },
  ];

  it.each(earlyChecks)("takes the window's early update check: $name", async ({ check, settled, failed }) => {
    const bridge = installScriptedBridge({
      bootstrap: () => makeBootstrapPayload({ settings: configuredSettings }),
      check_app_update: () => makeAppUpdateSnapshot(),
    });
    const bootstrap = Promise.resolve(makeBootstrapPayload({ settings: configuredSettings }));
    const pendingCheck = check();
    pendingCheck.catch(() => {});
    let bootstrapTaken = 0;
    let checkTaken = 0;
    Object.assign(bridge, {
      takeStartupBootstrap: () => (bootstrapTaken++ === 0 ? bootstrap : undefined),
      startupBootstrapSettled: () => bootstrapTaken === 0,
      takeStartupUpdateCheck: () => (checkTaken++ === 0 ? pendingCheck : undefined),
      startupUpdateCheckSettled: () => settled && checkTaken === 0,
    });
    let loadingShown = false;
    const observer = new MutationObserver(() => {
      loadingShown ||= screen.queryByTestId("loading-screen") !== null;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    try {
      await startPage();
      expect(await screen.findByTestId("screen-dashboard", {}, screenWait)).toBeInTheDocument();
    } finally {
      observer.disconnect();
    }

    expect(bridge.callsOf("bootstrap")).toHaveLength(0);
    expect(bridge.callsOf("check_app_update")).toHaveLength(0);
    expect(checkTaken).toBe(1);
    expect(loadingShown).toBe(!settled);
    const { appStore } = await import("./store");
    expect(appStore.getState().appUpdateStatus).toBe(failed ? "failed" : "no-update");
  }, testTimeout);

  it("a failed first bootstrap shows the error screen after a single call", async () => {
    const bridge = installScriptedBridge({ bootstrap: () => Promise.reject("state file unreadable") });
    await startPage();
    expect(await screen.findByTestId("boot-error", {}, screenWait)).toBeInTheDocument();
    expect(bridge.callsOf("bootstrap")).toHaveLength(1);
  }, testTimeout);
});
