import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot, languageCode, preloadLoadedApp } from "./AppRoot";
import type { AppUpdateSnapshot, BootstrapPayload } from "./lib/types";
import { appStore, resetAppStore, UPDATE_CHECK_INTERVAL_MS } from "./store";
import {
  configuredSettings,
  deferred,
  installScriptedBridge,
  makeAppUpdateSnapshot,
  makeBootstrapPayload,
  makeDetection,
  type CommandHandler,
} from "./test/fakeBridge";

function readyPayload(overrides: Partial<BootstrapPayload> = {}) {
  return makeBootstrapPayload({ settings: configuredSettings, ...overrides });
}

/** A bridge whose bootstrap and update check answer at once unless told otherwise. */
function bridgeFor(handlers: Record<string, CommandHandler> = {}) {
  return installScriptedBridge({
    bootstrap: () => readyPayload(),
    check_app_update: () => makeAppUpdateSnapshot(),
    ...handlers,
  });
}

/** A stand-in for the system's colour-scheme preference. */
function colorScheme(light: boolean) {
  let matches = light;
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return matches;
    },
    media: "(prefers-color-scheme: light)",
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => query),
  );
  return {
    set(value: boolean) {
      matches = value;
      listeners.forEach((listener) => listener());
    },
  };
}

// The screens after start-up are a module of their own; load it once up front
// so no test's waiting time includes compiling it.
beforeAll(async () => {
  await preloadLoadedApp();
}, 30_000);

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  window.history.replaceState(null, "", "/");
  vi.spyOn(console, "debug").mockImplementation(() => {});
});

afterEach(() => {
  toast.dismiss();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("AppRoot states", () => {
  it("shows the loading screen until bootstrap and the first update check have settled", async () => {
    const bootstrap = deferred<BootstrapPayload>();
    const check = deferred<AppUpdateSnapshot>();
    const bridge = bridgeFor({ bootstrap: () => bootstrap.promise, check_app_update: () => check.promise });
    render(<AppRoot />);

    expect(screen.getByTestId("loading-screen")).toHaveTextContent("Loading Kestrova…");
    expect(bridge.commands()).toEqual(["bootstrap"]);
    await act(async () => bootstrap.resolve(readyPayload()));
    // The reply is in, but the first silent check still runs.
    expect(bridge.commands()).toEqual(["bootstrap", "check_app_update"]);
    expect(screen.getByTestId("loading-screen")).toBeInTheDocument();
    await act(async () => check.resolve(makeAppUpdateSnapshot()));
    expect(await screen.findByTestId("screen-dashboard")).toBeInTheDocument();
    expect(screen.queryByTestId("loading-screen")).not.toBeInTheDocument();
    expect(screen.getByTestId("bootstrap-ready")).toBeInTheDocument();
  });

  it("a failed first check still lets the page in, with the failed update dialog", async () => {
    bridgeFor({ check_app_update: () => Promise.reject("error sending request for url") });
    render(<AppRoot />);
    expect(await screen.findByTestId("screen-dashboard")).toBeInTheDocument();
    const dialog = screen.getByTestId("app-update-dialog");
    expect(dialog).toHaveAttribute("data-status", "failed");
    expect(within(dialog).getByText("error sending request for url")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Retry" })).toBeInTheDocument();
  });

  it("shows no dialog when the first check finds nothing", async () => {
    bridgeFor();
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    expect(screen.queryByTestId("app-update-dialog")).not.toBeInTheDocument();
  });

  const setupCases = [
    { name: "setup not completed", settings: { ...configuredSettings, setupCompleted: false } },
    { name: "path cleared after a reset", settings: { ...configuredSettings, obsPath: null } },
  ];

  it.each(setupCases)("shows the setup screen instead of the frame: $name", async ({ settings }) => {
    bridgeFor({ bootstrap: () => readyPayload({ settings }) });
    render(<AppRoot />);
    expect(await screen.findByTestId("setup-screen")).toBeInTheDocument();
    expect(screen.queryByTestId("app-frame")).not.toBeInTheDocument();
  });

  it("keeps the toast area on every screen", async () => {
    const bootstrap = deferred<BootstrapPayload>();
    bridgeFor({ bootstrap: () => bootstrap.promise });
    render(<AppRoot />);
    expect(screen.getByLabelText(/notifications/i)).toBeInTheDocument();
    await act(async () => bootstrap.reject("state file unreadable"));
    await screen.findByTestId("boot-error");
    expect(screen.getByLabelText(/notifications/i)).toBeInTheDocument();
  });
});

describe("BootErrorScreen", () => {
  const connectionErrors = [
    "error sending request: operation timed out",
    "Network is unreachable",
    "No INTERNET access",
    "Connection refused (os error 61)",
    "DNS error: failed to lookup address information",
  ];

  it.each(connectionErrors)("shows the offline state for %j", async (error) => {
    bridgeFor({ bootstrap: () => Promise.reject(error) });
    render(<AppRoot />);
    const root = await screen.findByTestId("boot-error");
    expect(within(root).getByText("No internet connection")).toBeInTheDocument();
    expect(
      within(root).getByText("We couldn’t reach the plugin catalog. Check your connection and try again."),
    ).toBeInTheDocument();
    expect(within(root).getByRole("button", { name: "Retry connection" })).toBeInTheDocument();
    expect(screen.queryByTestId("boot-error-details")).not.toBeInTheDocument();
  });

  const backendErrors: Array<{ rejection: unknown; details: string }> = [
    {
      rejection: "Failed to read state file: expected value at line 1 column 1",
      details: "Failed to read state file: expected value at line 1 column 1",
    },
    { rejection: { message: "catalog is malformed" }, details: "catalog is malformed" },
    { rejection: { reason: "opaque" }, details: "Failed to load the desktop app state." },
    { rejection: "   ", details: "Failed to load the desktop app state." },
  ];

  it.each(backendErrors)("shows the error card for $rejection", async ({ rejection, details }) => {
    bridgeFor({ bootstrap: () => Promise.reject(rejection) });
    render(<AppRoot />);
    const root = await screen.findByTestId("boot-error");
    expect(within(root).getByText("Kestrova could not finish loading")).toBeInTheDocument();
    expect(
      within(root).getByText("The desktop backend returned this error during the initial bootstrap step."),
    ).toBeInTheDocument();
    expect(screen.getByTestId("boot-error-details").textContent).toBe(details);
    expect(within(root).getByRole("button", { name: "Retry startup" })).toBeInTheDocument();
  });

  it.each([
    { first: "backend panicked", button: "Retry startup" },
    { first: "request timed out", button: "Retry connection" },
  ])("$button loads again with the loading screen", async ({ first, button }) => {
    const second = deferred<BootstrapPayload>();
    const bridge = bridgeFor({ bootstrap: () => Promise.reject(first) });
    render(<AppRoot />);
    const retry = await screen.findByRole("button", { name: button });
    bridge.handle("bootstrap", () => second.promise);
    await userEvent.click(retry);
    await waitFor(() => expect(bridge.callsOf("bootstrap")).toHaveLength(2));
    expect(screen.getByTestId("loading-screen")).toBeInTheDocument();
    await act(async () => second.resolve(readyPayload()));
    expect(await screen.findByTestId("screen-dashboard")).toBeInTheDocument();
  });

  it("outside the desktop window shows the bridge's own message", async () => {
    render(<AppRoot />);
    const details = await screen.findByTestId("boot-error-details");
    expect(details.textContent).toMatch(/desktop/i);
    expect(details.textContent).not.toBe("Failed to load the desktop app state.");
  });
});

describe("routes", () => {
  const routes = [
    { hash: "", testId: "screen-dashboard" },
    { hash: "#/", testId: "screen-dashboard" },
    { hash: "#/plugins", testId: "catalog-page" },
    { hash: "#/installed", testId: "screen-installed" },
    { hash: "#/updates", testId: "screen-updates" },
    { hash: "#/settings", testId: "screen-settings" },
    { hash: "#/feedback", testId: "screen-feedback" },
    { hash: "#/diagnostics", testId: "screen-diagnostics" },
    { hash: "#/plugin/move-transition", testId: "plugin-detail" },
    { hash: "#/no-such-screen", testId: "screen-dashboard" },
  ];

  it.each(routes)("the fragment $hash opens $testId", async ({ hash, testId }) => {
    window.history.replaceState(null, "", `/${hash}`);
    bridgeFor();
    render(<AppRoot />);
    expect(await screen.findByTestId(testId)).toBeInTheDocument();
  });

  it("the plugin detail route carries the plugin id", async () => {
    window.history.replaceState(null, "", "/#/plugin/tuna");
    bridgeFor();
    render(<AppRoot />);
    expect(await screen.findByTestId("plugin-detail")).toHaveAttribute("data-plugin-id", "tuna");
  });

  it("navigates inside the frame through the fragment", async () => {
    bridgeFor();
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    await userEvent.click(screen.getByRole("link", { name: "Installed" }));
    expect(await screen.findByTestId("screen-installed")).toBeInTheDocument();
    expect(window.location.hash).toBe("#/installed");
  });
});

describe("first-run setup through the store", () => {
  const unsaved = makeDetection({ storedPath: null, detectedPath: "/Applications/OBS.app" });

  it("Continue stores the path, reloads with the loading screen and opens the frame", async () => {
    const reload = deferred<BootstrapPayload>();
    const bridge = bridgeFor({
      bootstrap: () => makeBootstrapPayload({ obsDetection: unsaved }),
      save_obs_path: ({ path }) => makeDetection({ storedPath: path as string }),
    });
    render(<AppRoot />);
    const continueButton = await screen.findByRole("button", { name: "Continue" });
    bridge.handle("bootstrap", () => reload.promise);
    await userEvent.click(continueButton);
    expect(bridge.callsOf("save_obs_path")).toEqual([{ path: "/Applications/OBS.app" }]);
    expect(await screen.findByTestId("loading-screen")).toBeInTheDocument();
    await act(async () => reload.resolve(readyPayload()));
    expect(await screen.findByTestId("screen-dashboard")).toBeInTheDocument();
  });

  it("an invalid path stays on the setup screen with an error toast", async () => {
    bridgeFor({
      bootstrap: () => makeBootstrapPayload({ obsDetection: unsaved }),
      save_obs_path: () => Promise.reject("/Applications/OBS.app is not a valid OBS location: missing executable"),
    });
    render(<AppRoot />);
    await userEvent.click(await screen.findByRole("button", { name: "Continue" }));
    expect(
      await screen.findByText("/Applications/OBS.app is not a valid OBS location: missing executable"),
    ).toBeInTheDocument();
    expect(screen.getByTestId("setup-screen")).toBeInTheDocument();
  });

  it("a canceled folder chooser shows the fresh detection and no toast", async () => {
    const bridge = bridgeFor({
      bootstrap: () => makeBootstrapPayload({ obsDetection: unsaved }),
      choose_obs_directory: () => makeDetection({ storedPath: null, detectedPath: null, message: "Nothing chosen." }),
    });
    render(<AppRoot />);
    await userEvent.click(await screen.findByRole("button", { name: "Locate OBS manually" }));
    expect(await screen.findByText("No OBS path saved yet")).toBeInTheDocument();
    expect(screen.getByText("Nothing chosen.")).toBeInTheDocument();
    expect(bridge.commands()).toEqual(["bootstrap", "check_app_update", "choose_obs_directory"]);
    expect(document.querySelector("[data-sonner-toast]")).toBeNull();
  });
});

describe("theme, accent and language", () => {
  const root = document.documentElement;

  async function renderWith(settings: Partial<typeof configuredSettings>) {
    bridgeFor({ bootstrap: () => readyPayload({ settings: { ...configuredSettings, ...settings } }) });
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
  }

  it("before any reply the root is dark with the default accent and English", () => {
    colorScheme(true);
    installScriptedBridge({ bootstrap: () => new Promise(() => {}) });
    render(<AppRoot />);
    expect(root).toHaveAttribute("data-theme", "dark");
    expect(root).toHaveAttribute("data-accent", "purple");
    expect(root).toHaveAttribute("lang", "en");
    expect(root).toHaveClass("dark");
    expect(root.style.getPropertyValue("--accent-rgb")).toBe("37 99 235");
  });

  const themes = [
    { theme: "dark", prefersLight: true, effective: "dark" },
    { theme: "light", prefersLight: false, effective: "light" },
    { theme: "system", prefersLight: true, effective: "light" },
    { theme: "system", prefersLight: false, effective: "dark" },
    { theme: "sepia", prefersLight: true, effective: "sepia" },
  ];

  it.each(themes)("$theme with a light preference $prefersLight is $effective", async ({ theme, prefersLight, effective }) => {
    colorScheme(prefersLight);
    await renderWith({ theme });
    expect(root).toHaveAttribute("data-theme", effective);
    expect(root.classList.contains("dark")).toBe(effective !== "light");
    // The toast area follows the effective theme.
    act(() => {
      toast("Hello");
    });
    const toaster = await waitFor(() => {
      const element = document.querySelector("[data-sonner-toaster]");
      expect(element).not.toBeNull();
      return element as HTMLElement;
    });
    expect(toaster).toHaveAttribute("data-sonner-theme", effective === "light" ? "light" : "dark");
  });

  it("system follows a change of the preference", async () => {
    const scheme = colorScheme(false);
    await renderWith({ theme: "system" });
    expect(root).toHaveAttribute("data-theme", "dark");
    act(() => scheme.set(true));
    expect(root).toHaveAttribute("data-theme", "light");
    expect(root).not.toHaveClass("dark");
  });

  it.each(["purple", "blue", "emerald", "amber", "rose", "slate"])("accent %s", async (accentColor) => {
    await renderWith({ accentColor });
    expect(root).toHaveAttribute("data-accent", accentColor);
    expect(root.style.getPropertyValue("--accent-rgb")).toBe("37 99 235");
  });

  it.each([
    ["Deutsch", "de"],
    ["Español", "es"],
    ["Français", "fr"],
    ["日本語", "ja"],
    ["English (US)", "en"],
    ["Klingon", "en"],
  ])("language %s is %s", async (language, code) => {
    expect(languageCode(language)).toBe(code);
    await renderWith({ language });
    expect(root).toHaveAttribute("lang", code);
  });

  it("a settings change re-applies the theme", async () => {
    bridgeFor({ save_app_settings: ({ settings }) => settings });
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    expect(root).toHaveAttribute("data-theme", "dark");
    await act(() => appStore.getState().updateSettings({ theme: "light" }));
    expect(root).toHaveAttribute("data-theme", "light");
  });
});

describe("start-up effects", () => {
  it("subscribes to both progress events and unsubscribes on unmount", async () => {
    const bridge = bridgeFor();
    const view = render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    expect(bridge.listenerCount("install-progress")).toBe(1);
    expect(bridge.listenerCount("app-update-progress")).toBe(1);
    act(() =>
      bridge.emit("install-progress", {
        pluginId: "tuna",
        stage: "downloading",
        progress: 30,
        message: "Downloading",
        detail: null,
        terminal: false,
      }),
    );
    expect(appStore.getState().installProgress?.stage).toBe("downloading");
    act(() =>
      bridge.emit("app-update-progress", {
        stage: "finished",
        downloadedBytes: 10,
        totalBytes: 10,
        progressPercent: 100,
        message: "",
      }),
    );
    expect(appStore.getState().appUpdateStatus).toBe("ready-to-restart");
    view.unmount();
    expect(bridge.listenerCount("install-progress")).toBe(0);
    expect(bridge.listenerCount("app-update-progress")).toBe(0);
  });

  it("a subscription that completes after unmount is undone at once", async () => {
    const bridge = bridgeFor();
    const unlisten = vi.fn();
    const pending = deferred<() => void>();
    bridge.listen.mockImplementation(() => pending.promise);
    const view = render(<AppRoot />);
    view.unmount();
    await act(async () => pending.resolve(unlisten));
    expect(unlisten).toHaveBeenCalledTimes(2);
  });

  it("sends app_open once with the setup flag and the installed count", async () => {
    vi.resetModules();
    const fresh = await import("./AppRoot");
    const bridge = bridgeFor();
    const view = render(<fresh.AppRoot />);
    await screen.findByTestId("screen-dashboard");
    await waitFor(() =>
      expect(bridge.analyticsRequests().filter((request) => request.eventName === "app_open")).toHaveLength(1),
    );
    const open = bridge.analyticsRequests().find((request) => request.eventName === "app_open");
    expect(open?.properties).toMatchObject({
      setupCompleted: true,
      installedPluginCount: 0,
      obsVersion: "30.2.0",
      appVersion: "1.1.5",
      obsConfigured: true,
    });
    view.unmount();
  });

  it("writes the developer-mode debug line on every render of the loaded app", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    bridgeFor({ bootstrap: () => readyPayload({ settings: { ...configuredSettings, developerMode: true } }) });
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    expect(debug).toHaveBeenCalledWith("[App] Update state:", {
      status: "no-update",
      hasPendingUpdate: false,
      showUpdateDialog: false,
      latestVersion: "1.1.5",
      dismissedVersion: null,
      minimumSupportedVersion: null,
      hasSelectedAssetUrl: false,
      hasManualFallbackUrl: false,
    });
  });

  it("stays quiet without developer mode", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    bridgeFor();
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    expect(debug.mock.calls.some(([first]) => first === "[App] Update state:")).toBe(false);
  });
});

describe("background update checks", () => {
  async function settledApp(handlers: Record<string, CommandHandler> = {}) {
    const bridge = bridgeFor(handlers);
    render(<AppRoot />);
    await screen.findByTestId("screen-dashboard");
    return bridge;
  }

  const checks = (bridge: ReturnType<typeof bridgeFor>) => bridge.callsOf("check_app_update").length;

  it("run on focus and on becoming visible, one at a time", async () => {
    const bridge = await settledApp();
    expect(checks(bridge)).toBe(1);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(checks(bridge)).toBe(2);

    const slow = deferred<AppUpdateSnapshot>();
    bridge.handle("check_app_update", () => slow.promise);
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new Event("focus"));
    });
    expect(checks(bridge)).toBe(3);
    await act(async () => slow.resolve(makeAppUpdateSnapshot()));
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(checks(bridge)).toBe(4);
  });

  it("a hidden document does not trigger a check", async () => {
    const bridge = await settledApp();
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(checks(bridge)).toBe(1);
    visibility.mockReturnValue("visible");
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(checks(bridge)).toBe(2);
  });

  it.each([
    { name: "downloading", fields: { appUpdateStatus: "downloading" } },
    { name: "ready to restart", fields: { appUpdateStatus: "ready-to-restart" } },
    { name: "applying", fields: { isApplyingAppUpdate: true } },
  ])("stay away while an update is $name", async ({ fields }) => {
    const bridge = await settledApp();
    act(() => appStore.setState(fields));
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(checks(bridge)).toBe(1);
    // The held snapshot survives, so a downloaded update can still be installed.
    expect(appStore.getState().appUpdateStatus).toBe(fields.appUpdateStatus ?? "no-update");
  });

  it("run every 300 seconds, the timer starting again when the bootstrap changes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setInterval", "clearInterval"] });
    const bridge = await settledApp();
    expect(checks(bridge)).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS - 1000);
    });
    expect(checks(bridge)).toBe(1);
    // A new bootstrap restarts the period.
    await act(() => appStore.getState().loadApp({ silent: true }));
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(checks(bridge)).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS);
    });
    expect(checks(bridge)).toBe(2);
  });
});
