import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../test/catalogFixtures";
import {
  configuredSettings,
  defaultSettings,
  deferred,
  installScriptedBridge,
  makeAppUpdateSnapshot,
  makeBootstrapPayload,
  makeDetection,
  makeInstallResponse,
  type CommandHandler,
} from "../test/fakeBridge";
import type { BootstrapPayload, InstallResponse } from "../lib/types";
import { appStore, CATALOG_VIEW_MODE_KEY, DISMISSED_APP_UPDATE_KEY, resetAppStore } from "./appStore";
import { shouldShowAppUpdateDialog } from "./appUpdate";
import { appActions } from "../components/appActions";
import { notify } from "../components/notify";
import { installPlugin, retryLastInstall } from "../components/installFlow";

const state = () => appStore.getState();

/** Lets deferred usage events reach the bridge. */
const flushEvents = () => new Promise((resolve) => setTimeout(resolve, 0));

function spyToasts() {
  return {
    success: vi.spyOn(notify, "success").mockImplementation(() => {}),
    error: vi.spyOn(notify, "error").mockImplementation(() => {}),
    plain: vi.spyOn(notify, "plain").mockImplementation(() => {}),
  };
}

const catalog = [
  makeCatalogEntry({
    id: "tuna",
    name: "Tuna",
    version: "1.9.0",
    category: "Music",
    author: "univrsal",
    homepageUrl: "https://example.test/tuna",
    manualInstallUrl: "https://example.test/tuna/manual",
  }),
  makeCatalogEntry({ id: "move", name: "Move", homepageUrl: "https://example.test/move", manualInstallUrl: null }),
];

function payload(overrides: Partial<BootstrapPayload> = {}) {
  return makeBootstrapPayload({
    plugins: catalog,
    settings: configuredSettings,
    ...overrides,
  });
}

/** A store holding a bootstrap reply, with the bridge's call log cleared. */
async function loadedStore(handlers: Record<string, CommandHandler> = {}, reply = payload()) {
  const bridge = installScriptedBridge({ bootstrap: () => reply, ...handlers });
  await appActions.loadApp();
  bridge.invoke.mockClear();
  return bridge;
}

/** Holds the next bootstrap reply back, so that local changes can be seen before a reload lands. */
function holdReloads(bridge: ReturnType<typeof installScriptedBridge>) {
  const reload = deferred<BootstrapPayload>();
  bridge.handle("bootstrap", () => reload.promise);
  return reload;
}

let toasts: ReturnType<typeof spyToasts>;

beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  toasts = spyToasts();
  vi.spyOn(console, "debug").mockImplementation(() => {});
});

afterEach(async () => {
  // Let pending usage events and silent loads run out before the bridge goes away.
  await flushEvents();
});

describe("initial fields", () => {
  it("reads the stored view mode and dismissed version", () => {
    expect(state().catalogViewMode).toBe("list");
    expect(state().dismissedAppUpdateVersion).toBeNull();
    localStorage.setItem(CATALOG_VIEW_MODE_KEY, "grid");
    localStorage.setItem(DISMISSED_APP_UPDATE_KEY, "1.2.0");
    resetAppStore();
    expect(state()).toMatchObject({
      catalogViewMode: "grid",
      dismissedAppUpdateVersion: "1.2.0",
      isBootstrapping: true,
      selectedCategory: "Compatible",
      appUpdateStatus: "idle",
    });
    localStorage.setItem(CATALOG_VIEW_MODE_KEY, "Grid");
    resetAppStore();
    expect(state().catalogViewMode).toBe("list");
  });
});

describe("loadApp", () => {
  it("shows the loading state during a non-silent load and stores the reply", async () => {
    const reply = deferred<BootstrapPayload>();
    installScriptedBridge({ bootstrap: () => reply.promise });
    appStore.setState({ isBootstrapping: false, bootError: "old" });
    const load = appActions.loadApp();
    expect(state()).toMatchObject({ isBootstrapping: true, bootError: null });
    reply.resolve(payload());
    await load;
    expect(state()).toMatchObject({ isBootstrapping: false, bootError: null });
    expect(state().bootstrap?.plugins).toHaveLength(2);
  });

  it("records the error of a failed non-silent load and keeps the previous reply", async () => {
    const bridge = await loadedStore();
    const held = state().bootstrap;
    bridge.handle("bootstrap", () => Promise.reject("catalog unreadable"));
    await appActions.loadApp();
    expect(state()).toMatchObject({ bootError: "catalog unreadable", isBootstrapping: false });
    expect(state().bootstrap).toBe(held);
    expect(toasts.error).toHaveBeenCalledWith("catalog unreadable");
  });

  it("a failed silent load shows the toast but leaves bootError and isBootstrapping alone", async () => {
    installScriptedBridge({ bootstrap: () => Promise.reject({ message: "state locked" }) });
    appStore.setState({ isBootstrapping: false });
    await appActions.loadApp({ silent: true });
    expect(state()).toMatchObject({ bootError: null, isBootstrapping: false });
    expect(toasts.error).toHaveBeenCalledWith("state locked");
  });

  it("a silent load stores the reply without touching the loading state", async () => {
    installScriptedBridge({ bootstrap: () => payload() });
    await appActions.loadApp({ silent: true });
    expect(state().bootstrap).not.toBeNull();
    expect(state().isBootstrapping).toBe(true);
  });

  it("a rejection without usable text shows the fallback, never an object's text", async () => {
    installScriptedBridge({ bootstrap: () => Promise.reject({ code: 500 }) });
    await appActions.loadApp();
    expect(state().bootError).toBe("Failed to load the desktop app state.");
    expect(toasts.error).toHaveBeenCalledWith("Failed to load the desktop app state.");
  });

  it("concurrent loads share one bootstrap call; the second caller's options are ignored", async () => {
    const reply = deferred<BootstrapPayload>();
    const bridge = installScriptedBridge({ bootstrap: () => reply.promise });
    appStore.setState({ isBootstrapping: false });
    const first = appActions.loadApp();
    const second = appActions.loadApp({ silent: true });
    expect(second).toBe(first);
    reply.reject("boom");
    await Promise.all([first, second]);
    expect(bridge.callsOf("bootstrap")).toHaveLength(1);
    // The shared load was non-silent, so it recorded the error.
    expect(state().bootError).toBe("boom");
    expect(toasts.error).toHaveBeenCalledTimes(1);
    // A later load makes a new call.
    bridge.handle("bootstrap", () => payload());
    await appActions.loadApp();
    expect(bridge.callsOf("bootstrap")).toHaveLength(2);
  });
});

describe("checkForAppUpdate", () => {
  const classification: Array<{
    name: string;
    snapshot: Parameters<typeof makeAppUpdateSnapshot>[0];
    status: string;
  }> = [
    { name: "required by minimum", snapshot: { latestVersion: "1.2.0", minimumSupportedVersion: "1.2.0", status: "update-available" }, status: "update-required" },
    { name: "available without minimum", snapshot: { latestVersion: "1.2.0", status: "no-update" }, status: "update-available" },
    { name: "same version behind a v", snapshot: { latestVersion: "v1.1.5", status: "update-available" }, status: "no-update" },
    {
      name: "an older build is no update, even below the minimum",
      snapshot: { latestVersion: "1.0.0", minimumSupportedVersion: "9.0.0", status: "update-required" },
      status: "no-update",
    },
    {
      name: "the running build is no update, even below the minimum",
      snapshot: { latestVersion: "1.1.5", minimumSupportedVersion: "1.2.0", status: "update-required" },
      status: "no-update",
    },
    { name: "missing latest keeps back-end status", snapshot: { latestVersion: null, status: "no-update" }, status: "no-update" },
    { name: "missing latest passes an unknown status through", snapshot: { latestVersion: null, status: "unpublished" }, status: "unpublished" },
    { name: "disabled wins over versions", snapshot: { latestVersion: "9.0.0", status: "disabled" }, status: "disabled" },
    { name: "failed wins over versions", snapshot: { latestVersion: "9.0.0", status: "failed" }, status: "failed" },
    { name: "ready-to-restart wins over versions", snapshot: { latestVersion: "1.1.5", status: "ready-to-restart" }, status: "ready-to-restart" },
  ];

  it.each(classification)("classifies: $name", async ({ snapshot, status }) => {
    const reply = makeAppUpdateSnapshot(snapshot);
    await loadedStore({ check_app_update: () => reply });
    const result = await appActions.checkForAppUpdate({ silent: true });
    expect(result).toBe(reply);
    expect(state()).toMatchObject({ appUpdate: reply, appUpdateStatus: status, isCheckingAppUpdate: false });
  });

  it("is 'checking' while the call runs and clears the progress record", async () => {
    const reply = deferred<ReturnType<typeof makeAppUpdateSnapshot>>();
    await loadedStore({ check_app_update: () => reply.promise });
    appStore.setState({ appUpdateProgress: { stage: "downloading", downloadedBytes: 1, totalBytes: 2, progressPercent: 50, message: "" } });
    const check = appActions.checkForAppUpdate({ silent: true });
    expect(state()).toMatchObject({ appUpdateStatus: "checking", isCheckingAppUpdate: true, appUpdateProgress: null });
    reply.resolve(makeAppUpdateSnapshot());
    await check;
    expect(state().isCheckingAppUpdate).toBe(false);
  });

  const toastCases: Array<{ status: string; kind: "success" | "plain" | "error" | null; text?: string }> = [
    { status: "no-update", kind: "success", text: "You are already on the latest desktop app build." },
    { status: "disabled", kind: "plain", text: "Updates are off in this build." },
    { status: "failed", kind: "error", text: "Updates are off in this build." },
    { status: "update-available", kind: null },
  ];

  it.each(toastCases)("a user check whose result is $status shows the matching toast", async ({ status, kind, text }) => {
    const latestVersion = status === "update-available" ? "2.0.0" : "1.1.5";
    await loadedStore({
      check_app_update: () => makeAppUpdateSnapshot({ status, latestVersion, message: "Updates are off in this build." }),
    });
    await appActions.checkForAppUpdate();
    for (const name of ["success", "plain", "error"] as const) {
      if (name === kind) {
        expect(toasts[name]).toHaveBeenCalledWith(text);
      } else {
        expect(toasts[name]).not.toHaveBeenCalled();
      }
    }
    // A silent check shows nothing.
    toasts.success.mockClear();
    toasts.plain.mockClear();
    toasts.error.mockClear();
    await appActions.checkForAppUpdate({ silent: true });
    expect(toasts.success).not.toHaveBeenCalled();
    expect(toasts.plain).not.toHaveBeenCalled();
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it("a forced check with a latest version forgets the dismissed version", async () => {
    localStorage.setItem(DISMISSED_APP_UPDATE_KEY, "1.2.0");
    resetAppStore();
    const bridge = await loadedStore({ check_app_update: () => makeAppUpdateSnapshot({ latestVersion: null }) });
    await appActions.checkForAppUpdate({ forcePrompt: true, silent: true });
    // Without a latest version only the field is cleared.
    expect(state().dismissedAppUpdateVersion).toBeNull();
    expect(localStorage.getItem(DISMISSED_APP_UPDATE_KEY)).toBe("1.2.0");

    bridge.handle("check_app_update", () => makeAppUpdateSnapshot({ latestVersion: "1.2.0" }));
    await appActions.checkForAppUpdate({ forcePrompt: true, silent: true });
    expect(localStorage.getItem(DISMISSED_APP_UPDATE_KEY)).toBeNull();

    // An unforced check leaves the field alone.
    appStore.setState({ dismissedAppUpdateVersion: "1.2.0" });
    await appActions.checkForAppUpdate({ silent: true });
    expect(state().dismissedAppUpdateVersion).toBe("1.2.0");
  });

  it("a first failed check makes a failed snapshot from the bootstrap", async () => {
    const reply = payload({ currentVersion: "1.1.4", settings: { ...defaultSettings, betaUpdates: true } });
    const bridge = await loadedStore({ check_app_update: () => Promise.reject("error sending request") }, reply);
    const result = await appActions.checkForAppUpdate({ silent: true });
    expect(result).toBeUndefined();
    expect(state().appUpdate).toEqual(
      makeAppUpdateSnapshot({
        status: "failed",
        message: "error sending request",
        currentVersion: "1.1.4",
        latestVersion: null,
        updateChannel: "beta",
      }),
    );
    expect(state()).toMatchObject({ appUpdateStatus: "failed", isCheckingAppUpdate: false });
    expect(toasts.error).not.toHaveBeenCalled();
    await flushEvents();
    expect(bridge.analyticsRequests()).toEqual([
      expect.objectContaining({
        eventName: "update_check",
        properties: expect.objectContaining({ status: "failed", error: "error sending request", appVersion: "1.1.4" }),
      }),
    ]);
  });

  it("a failed check keeps the previous snapshot, marked failed, and toasts unless silent", async () => {
    const bridge = await loadedStore({
      check_app_update: () => makeAppUpdateSnapshot({ status: "update-available", latestVersion: "1.2.0" }),
    });
    await appActions.checkForAppUpdate({ silent: true });
    bridge.handle("check_app_update", () => Promise.reject(""));
    await appActions.checkForAppUpdate();
    expect(state().appUpdate).toMatchObject({
      status: "failed",
      message: "Could not check for app updates.",
      latestVersion: "1.2.0",
    });
    expect(toasts.error).toHaveBeenCalledWith("Could not check for app updates.");
  });

  it("sends update_check with the classified status", async () => {
    const bridge = await loadedStore({
      check_app_update: () =>
        makeAppUpdateSnapshot({ latestVersion: "1.3.0", minimumSupportedVersion: "1.2.0", updateChannel: "beta" }),
    });
    await appActions.checkForAppUpdate({ silent: true });
    await flushEvents();
    expect(bridge.analyticsRequests()[0]).toMatchObject({
      eventName: "update_check",
      properties: {
        status: "update-required",
        latestVersion: "1.3.0",
        minimumSupportedVersion: "1.2.0",
        updateChannel: "beta",
        obsVersion: "30.2.0",
        appVersion: "1.1.5",
        obsConfigured: true,
      },
    });
  });
});

describe("app update download and install", () => {
  const available = makeAppUpdateSnapshot({ status: "update-available", latestVersion: "1.2.0" });

  it("does nothing without a snapshot", async () => {
    const bridge = await loadedStore();
    expect(await appActions.downloadAppUpdate()).toBeUndefined();
    expect(bridge.commands()).toEqual([]);
    expect(state().appUpdateStatus).toBe("idle");
  });

  it("downloads, classifies the reply and reports update_success", async () => {
    const ready = makeAppUpdateSnapshot({ status: "ready-to-restart", latestVersion: "1.2.0" });
    const reply = deferred<typeof ready>();
    const bridge = await loadedStore({ download_app_update: () => reply.promise });
    appStore.setState({ appUpdate: available, appUpdateStatus: "update-available" });
    const download = appActions.downloadAppUpdate();
    expect(state()).toMatchObject({ appUpdateStatus: "downloading", appUpdateProgress: null, appUpdateDownloadFrom: "update-available" });
    reply.resolve(ready);
    expect(await download).toBe(ready);
    expect(state()).toMatchObject({
      appUpdate: ready,
      appUpdateStatus: "ready-to-restart",
      appUpdateProgress: null,
      appUpdateDownloadFrom: "update-available",
    });
    await flushEvents();
    expect(bridge.analyticsRequests()[0]).toMatchObject({
      eventName: "update_success",
      properties: { phase: "download", status: "ready-to-restart", latestVersion: "1.2.0", updateChannel: "stable" },
    });
  });

  it("a failed download marks the held snapshot failed and keeps the progress record", async () => {
    await loadedStore({ download_app_update: () => Promise.reject("signature did not verify") });
    const progress = { stage: "downloading", downloadedBytes: 5, totalBytes: 10, progressPercent: 50, message: "" };
    appStore.setState({ appUpdate: available, appUpdateStatus: "update-available" });
    const download = appActions.downloadAppUpdate();
    state().handleAppUpdateProgress(progress);
    expect(await download).toBeUndefined();
    expect(state().appUpdate).toEqual({ ...available, status: "failed", message: "signature did not verify" });
    expect(state()).toMatchObject({ appUpdateStatus: "failed", appUpdateProgress: progress });
    expect(toasts.error).toHaveBeenCalledWith("signature did not verify");
  });

  it("a canceled download gives the window back: no failed form, no error, nothing downloaded kept", async () => {
    const reply = deferred<never>();
    const bridge = await loadedStore({
      download_app_update: () => reply.promise,
      cancel_app_update_download: () => {
        reply.reject("The update download was canceled.");
        return true;
      },
    });
    appStore.setState({ appUpdate: available, appUpdateStatus: "update-available" });
    const download = appActions.downloadAppUpdate();
    const cancel = appActions.cancelAppUpdateDownload();
    expect(state().isCancelingAppUpdate).toBe(true);
    await cancel;
    expect(await download).toBeUndefined();
    expect(state()).toMatchObject({
      appUpdate: available,
      appUpdateStatus: "idle",
      appUpdateProgress: null,
      isCancelingAppUpdate: false,
    });
    expect(shouldShowAppUpdateDialog(state().appUpdate, state().appUpdateStatus)).toBe(false);
    expect(toasts.error).not.toHaveBeenCalled();
    expect(bridge.commands()).toContain("cancel_app_update_download");

    // Without a running download there is nothing to cancel.
    await appActions.cancelAppUpdateDownload();
    expect(bridge.callsOf("cancel_app_update_download")).toHaveLength(1);
  });

  it("install: success reports update_success, failure marks the snapshot failed", async () => {
    const bridge = await loadedStore({ install_app_update: () => null });
    appStore.setState({ appUpdate: available, appUpdateStatus: "ready-to-restart" });
    const install = appActions.installAppUpdate();
    expect(state().isApplyingAppUpdate).toBe(true);
    await install;
    expect(state().isApplyingAppUpdate).toBe(false);
    await flushEvents();
    expect(bridge.analyticsRequests()[0]).toMatchObject({
      eventName: "update_success",
      properties: { phase: "install", latestVersion: "1.2.0" },
    });

    bridge.handle("install_app_update", () => Promise.reject({ message: "" }));
    await appActions.installAppUpdate();
    expect(state()).toMatchObject({
      isApplyingAppUpdate: false,
      appUpdateStatus: "failed",
      appUpdate: { status: "failed", message: "Could not finish installing the app update." },
    });
    expect(toasts.error).toHaveBeenCalledWith("Could not finish installing the app update.");
  });

  it("progress events drive the status; 'finished' means ready to restart", () => {
    const event = { stage: "downloading", downloadedBytes: 1, totalBytes: null, progressPercent: null, message: "…" };
    state().handleAppUpdateProgress(event);
    expect(state()).toMatchObject({ appUpdateStatus: "downloading", appUpdateProgress: event });
    state().handleAppUpdateProgress({ ...event, stage: "finished" });
    expect(state().appUpdateStatus).toBe("ready-to-restart");
  });

  it("dismissAppUpdate stores the latest version, or removes the key without one", () => {
    appStore.setState({ appUpdate: available });
    state().dismissAppUpdate();
    expect(localStorage.getItem(DISMISSED_APP_UPDATE_KEY)).toBe("1.2.0");
    expect(state().dismissedAppUpdateVersion).toBe("1.2.0");
    appStore.setState({ appUpdate: null });
    state().dismissAppUpdate();
    expect(localStorage.getItem(DISMISSED_APP_UPDATE_KEY)).toBeNull();
    expect(state().dismissedAppUpdateVersion).toBeNull();
  });
});

describe("setup actions", () => {
  const stored = makeDetection({ storedPath: "/Applications/OBS.app", detectedPath: "/Applications/OBS.app" });
  const unstored = makeDetection({ storedPath: null, message: "No OBS here." });

  it("applyDetection replaces the detection and derives the stored path and setup flag", async () => {
    await loadedStore();
    state().applyDetection(unstored);
    expect(state().bootstrap?.obsDetection).toBe(unstored);
    expect(state().bootstrap?.settings).toMatchObject({ obsPath: null, setupCompleted: false });
    state().applyDetection(stored);
    expect(state().bootstrap?.settings).toMatchObject({ obsPath: "/Applications/OBS.app", setupCompleted: true });
  });

  it("applyDetection without a bootstrap changes nothing", () => {
    state().applyDetection(stored);
    expect(state().bootstrap).toBeNull();
  });

  it("detectObs is busy while it runs and shows the result", async () => {
    const reply = deferred<typeof unstored>();
    await loadedStore({ detect_obs: () => reply.promise });
    const detect = appActions.detectObs();
    expect(state().isSetupWorking).toBe(true);
    reply.resolve(unstored);
    await detect;
    expect(state().isSetupWorking).toBe(false);
    expect(state().bootstrap?.obsDetection.message).toBe("No OBS here.");
  });

  const failures: Array<{ action: "detectObs" | "chooseObsDirectory" | "saveObsPath"; command: string; fallback: string }> = [
    { action: "detectObs", command: "detect_obs", fallback: "Automatic detection could not be completed." },
    { action: "chooseObsDirectory", command: "choose_obs_directory", fallback: "Could not open the folder chooser." },
    { action: "saveObsPath", command: "save_obs_path", fallback: "Could not save the OBS folder." },
  ];

  it.each(failures)("$action: a rejection shows its text, else $fallback", async ({ action, command, fallback }) => {
    const bridge = await loadedStore({ [command]: () => Promise.reject("Permission denied") });
    await appActions[action]("/x");
    expect(toasts.error).toHaveBeenLastCalledWith("Permission denied");
    bridge.handle(command, () => Promise.reject(null));
    await appActions[action]("/x");
    expect(toasts.error).toHaveBeenLastCalledWith(fallback);
    expect(state().isSetupWorking).toBe(false);
  });

  it("a canceled folder chooser only replaces the detection", async () => {
    const bridge = await loadedStore({ choose_obs_directory: () => unstored });
    await appActions.chooseObsDirectory();
    expect(bridge.commands()).toEqual(["choose_obs_directory"]);
    expect(state().bootstrap?.obsDetection).toBe(unstored);
    expect(toasts.error).not.toHaveBeenCalled();
  });

  it.each(["chooseObsDirectory", "saveObsPath"] as const)(
    "%s with a stored path reloads with the loading screen",
    async (action) => {
      const reload = deferred<BootstrapPayload>();
      const bridge = await loadedStore({ choose_obs_directory: () => stored, save_obs_path: () => stored });
      bridge.handle("bootstrap", () => reload.promise);
      const run = appActions[action]("/Applications/OBS.app");
      await vi.waitFor(() => expect(state().isBootstrapping).toBe(true));
      expect(state().isSetupWorking).toBe(true);
      reload.resolve(payload());
      await run;
      expect(state()).toMatchObject({ isBootstrapping: false, isSetupWorking: false });
      expect(bridge.commands()).toEqual([action === "saveObsPath" ? "save_obs_path" : "choose_obs_directory", "bootstrap"]);
    },
  );

  it("saveObsPath sends the path; a reply without a stored path shows its message", async () => {
    const bridge = await loadedStore({ save_obs_path: () => unstored });
    await appActions.saveObsPath("/Volumes/OBS");
    expect(bridge.callsOf("save_obs_path")).toEqual([{ path: "/Volumes/OBS" }]);
    expect(bridge.commands()).toEqual(["save_obs_path"]);
    expect(toasts.error).toHaveBeenCalledWith("No OBS here.");
  });
});

describe("settings actions", () => {
  it("updateSettings shows the change at once and keeps the saved reply", async () => {
    const saved = deferred<typeof defaultSettings>();
    const bridge = await loadedStore({ save_app_settings: () => saved.promise });
    const update = appActions.updateSettings({ theme: "light" });
    expect(state().bootstrap?.settings.theme).toBe("light");
    expect(state().isSettingsWorking).toBe(true);
    const sent = bridge.callsOf("save_app_settings")[0].settings as typeof defaultSettings;
    expect(sent).toEqual({ ...payload().settings, theme: "light" });
    saved.resolve({ ...sent, language: "Deutsch" });
    await update;
    expect(state().bootstrap?.settings).toMatchObject({ theme: "light", language: "Deutsch" });
    expect(state().isSettingsWorking).toBe(false);
    expect(bridge.commands()).toEqual(["save_app_settings"]);
  });

  it("a failed save puts the previous settings back", async () => {
    await loadedStore({ save_app_settings: () => Promise.reject("Launch agent could not be written") });
    const before = state().bootstrap?.settings;
    await appActions.updateSettings({ launchOnStartup: false, theme: "light" });
    expect(state().bootstrap?.settings).toEqual(before);
    expect(state().isSettingsWorking).toBe(false);
    expect(toasts.error).toHaveBeenCalledWith("Launch agent could not be written");
  });

  it("naming installScope runs a detection after the save, even when unchanged", async () => {
    const detection = makeDetection({ message: "Detected again." });
    const bridge = await loadedStore({ save_app_settings: ({ settings }) => settings, detect_obs: () => detection });
    await appActions.updateSettings({ installScope: "user" });
    expect(bridge.commands()).toEqual(["save_app_settings", "detect_obs"]);
    expect(state().bootstrap?.obsDetection).toBe(detection);
  });

  it("a failed detection after a saved scope keeps the saved settings", async () => {
    await loadedStore({
      save_app_settings: ({ settings }) => settings,
      detect_obs: () => Promise.reject(undefined),
    });
    await appActions.updateSettings({ installScope: "global" });
    expect(state().bootstrap?.settings.installScope).toBe("global");
    expect(toasts.error).toHaveBeenCalledWith("Could not save these app settings.");
  });

  it("updateSettings without a bootstrap does nothing", async () => {
    const bridge = installScriptedBridge();
    await appActions.updateSettings({ theme: "light" });
    expect(bridge.commands()).toEqual([]);
  });

  it("clearCache toasts the reply's message or the failure", async () => {
    const bridge = await loadedStore({
      clear_app_cache: () => ({ message: "Cleared 3 cached items.", path: null, count: 3 }),
    });
    await appActions.clearCache();
    expect(toasts.success).toHaveBeenCalledWith("Cleared 3 cached items.");
    bridge.handle("clear_app_cache", () => Promise.reject(""));
    await appActions.clearCache();
    expect(toasts.error).toHaveBeenCalledWith("Could not clear the app cache.");
    expect(state().isSettingsWorking).toBe(false);
  });

  it("exportLogs reveals the written file, and only when there is a path", async () => {
    const bridge = await loadedStore({
      export_logs: () => ({ message: "Diagnostics were exported successfully.", path: "/tmp/d.json", count: null }),
      reveal_path: () => null,
    });
    await appActions.exportLogs();
    expect(bridge.callsOf("reveal_path")).toEqual([{ path: "/tmp/d.json" }]);
    expect(toasts.success).toHaveBeenCalledWith("Diagnostics were exported successfully.");

    bridge.invoke.mockClear();
    bridge.handle("export_logs", () => ({ message: "Exported.", path: null, count: null }));
    await appActions.exportLogs();
    expect(bridge.commands()).toEqual(["export_logs"]);
  });

  it("a failed reveal after an export shows the export fallback after the success toast", async () => {
    await loadedStore({
      export_logs: () => ({ message: "Diagnostics were exported successfully.", path: "/tmp/d.json", count: null }),
      reveal_path: () => Promise.reject({}),
    });
    await appActions.exportLogs();
    expect(toasts.success).toHaveBeenCalledWith("Diagnostics were exported successfully.");
    expect(toasts.error).toHaveBeenCalledWith("Could not export diagnostics.");
    expect(toasts.success.mock.invocationCallOrder[0]).toBeLessThan(toasts.error.mock.invocationCallOrder[0]);
    expect(state().isSettingsWorking).toBe(false);
  });

  it("resetAppData resets the page state and keeps the install id and recent searches", async () => {
    localStorage.setItem("app_install_id", "install-1");
    localStorage.setItem("kestrova.recent-searches", '["tuna"]');
    localStorage.setItem(DISMISSED_APP_UPDATE_KEY, "1.2.0");
    localStorage.setItem(CATALOG_VIEW_MODE_KEY, "grid");
    const bridge = await loadedStore({
      reset_app_state: () => ({ message: "App settings and tracked install history were reset.", path: null, count: null }),
    });
    appStore.setState({
      searchQuery: "tuna",
      selectedCategory: "Music",
      catalogViewMode: "grid",
      appUpdate: makeAppUpdateSnapshot(),
      appUpdateStatus: "no-update",
      dismissedAppUpdateVersion: "1.2.0",
      installProgress: { pluginId: "tuna", stage: "completed", progress: 100, message: "", detail: null, terminal: true },
      isInstallProgressVisible: true,
      lastInstallRequest: { pluginId: "tuna", options: {} },
      cancelingInstallPluginId: "tuna",
    });
    await appActions.resetAppData();
    expect(state()).toMatchObject({
      searchQuery: "",
      selectedCategory: "Compatible",
      catalogViewMode: "list",
      appUpdate: null,
      appUpdateStatus: "idle",
      dismissedAppUpdateVersion: null,
      installProgress: null,
      isInstallProgressVisible: false,
      lastInstallRequest: null,
      cancelingInstallPluginId: null,
      isSettingsWorking: false,
      isBootstrapping: false,
    });
    expect(localStorage.getItem(CATALOG_VIEW_MODE_KEY)).toBe("list");
    expect(localStorage.getItem(DISMISSED_APP_UPDATE_KEY)).toBeNull();
    expect(localStorage.getItem("app_install_id")).toBe("install-1");
    expect(localStorage.getItem("kestrova.recent-searches")).toBe('["tuna"]');
    expect(toasts.success).toHaveBeenCalledWith("App settings and tracked install history were reset.");
    expect(bridge.commands()).toEqual(["reset_app_state", "bootstrap"]);
  });

  it("a failed reset changes nothing but shows the error", async () => {
    await loadedStore({ reset_app_state: () => Promise.reject(42) });
    appStore.setState({ searchQuery: "tuna" });
    await appActions.resetAppData();
    expect(state().searchQuery).toBe("tuna");
    expect(toasts.error).toHaveBeenCalledWith("Could not reset the local app data.");
  });
});

describe("installPlugin", () => {
  const record = makeInstalledRecord({ pluginId: "tuna", installedVersion: "1.9.0", managed: true });

  function confirmAnswer(answer: boolean) {
    return vi.spyOn(window, "confirm").mockReturnValue(answer);
  }

  it("runs a successful install end to end", async () => {
    const reply = deferred<InstallResponse>();
    const old = makeInstalledRecord({ pluginId: "tuna", installedVersion: "1.8.0", managed: false });
    const other = makeInstalledRecord({ pluginId: "move" });
    const bridge = await loadedStore(
      { install_plugin: () => reply.promise },
      payload({ installedPlugins: [old, other] }),
    );
    holdReloads(bridge);
    appStore.setState({ cancelingInstallPluginId: "tuna", lastInstallResponse: makeInstallResponse() });

    const install = installPlugin("tuna", { packageId: "tuna-macos" });
    expect(state()).toMatchObject({
      installProgress: {
        pluginId: "tuna",
        stage: "preparing",
        progress: 4,
        message: "Preparing installation",
        detail: "Starting plugin install workflow.",
      },
      isInstallProgressVisible: true,
      lastInstallResponse: null,
      lastInstallRequest: { pluginId: "tuna", options: { packageId: "tuna-macos" } },
      cancelingInstallPluginId: null,
    });
    expect(state().installProgress).not.toHaveProperty("terminal");
    expect(bridge.callsOf("install_plugin")).toEqual([{ request: { pluginId: "tuna", packageId: "tuna-macos" } }]);

    const success = makeInstallResponse({ message: "Tuna was installed.", installedPlugin: record, requiresRestart: true });
    reply.resolve(success);
    expect(await install).toBe(success);
    expect(state().lastInstallResponse).toBe(success);
    expect(state().bootstrap?.installedPlugins).toEqual([other, record]);
    expect(toasts.success).toHaveBeenCalledWith("Tuna was installed.");
    expect(bridge.commands()).toEqual(["install_plugin", "bootstrap"]);

    await flushEvents();
    const events = bridge.analyticsRequests();
    expect(events.map((event) => event.eventName)).toEqual(["plugin_install_start", "plugin_install_success"]);
    expect(events[0].properties).toMatchObject({
      pluginId: "tuna",
      pluginName: "Tuna",
      pluginVersion: "1.9.0",
      pluginCategory: "Music",
      pluginAuthor: "univrsal",
      installState: "external",
      overwrite: false,
      packageId: "tuna-macos",
      githubAssetName: null,
      installSource: "catalog-package",
    });
    expect(events[1].properties).toMatchObject({
      installState: "managed",
      installerStarted: false,
      requiresRestart: true,
      installKind: record.installKind,
      sourceType: record.sourceType,
    });
  });

  const successToasts: Array<{ name: string; reply: Partial<InstallResponse>; kind: "success" | "plain" | null }> = [
    { name: "installer started", reply: { installerStarted: true }, kind: "success" },
    { name: "installer left for the user", reply: { manualInstallerPath: "/Downloads/Kestrova/x.pkg" }, kind: "plain" },
    { name: "record installed", reply: { installedPlugin: record }, kind: "success" },
    { name: "nothing to report", reply: {}, kind: null },
  ];

  it.each(successToasts)("success toast: $name", async ({ reply, kind }) => {
    await loadedStore({ install_plugin: () => makeInstallResponse({ message: "Done.", ...reply }) });
    await installPlugin("tuna");
    expect(toasts.success).toHaveBeenCalledTimes(kind === "success" ? 1 : 0);
    expect(toasts.plain).toHaveBeenCalledTimes(kind === "plain" ? 1 : 0);
  });

  const failureCodes: Array<{
    code: string | null;
    toast: string | null;
    event: string | null;
    reload: boolean;
    opens?: string;
  }> = [
    { code: "FILE_CONFLICT", toast: "Files already exist.", event: "FILE_CONFLICT", reload: false },
    { code: "REVIEW_REQUIRED", toast: null, event: "REVIEW_REQUIRED", reload: false },
    { code: "MANUAL_ONLY", toast: null, event: "MANUAL_ONLY", reload: false, opens: "https://example.test/tuna/manual" },
    { code: "OBS_PATH_INVALID", toast: "Files already exist.", event: "OBS_PATH_INVALID", reload: false },
    { code: null, toast: "Files already exist.", event: "unknown", reload: false },
    { code: "CANCELED", toast: null, event: null, reload: true },
  ];

  it.each(failureCodes)("a reply with code $code", async ({ code, toast, event, reload, opens }) => {
    const confirm = confirmAnswer(false);
    const reply = makeInstallResponse({
      success: false,
      code,
      message: "Files already exist.",
      conflicts: code === "FILE_CONFLICT" ? ["a.so"] : null,
    });
    const bridge = await loadedStore({ install_plugin: () => reply, open_external: () => null });
    expect(await installPlugin("tuna")).toBe(reply);
    expect(state().lastInstallResponse).toBe(reply);
    if (toast) {
      expect(toasts.error).toHaveBeenCalledWith(toast);
    } else {
      expect(toasts.error).not.toHaveBeenCalled();
    }
    expect(toasts.success).not.toHaveBeenCalled();
    expect(confirm).toHaveBeenCalledTimes(code === "FILE_CONFLICT" ? 1 : 0);
    expect(bridge.callsOf("open_external")).toEqual(opens ? [{ url: opens }] : []);
    expect(bridge.callsOf("bootstrap")).toHaveLength(reload ? 1 : 0);
    await flushEvents();
    const failEvents = bridge.analyticsRequests().filter((request) => request.eventName === "plugin_install_fail");
    expect(failEvents.map((request) => (request.properties as Record<string, unknown>).code)).toEqual(
      event ? [event] : [],
    );
  });

  it("MANUAL_ONLY falls back to the homepage when the entry has no manual install page", async () => {
    const bridge = await loadedStore({
      install_plugin: () => makeInstallResponse({ success: false, code: "MANUAL_ONLY", message: "Manual." }),
      open_external: () => null,
    });
    await installPlugin("move");
    expect(bridge.callsOf("open_external")).toEqual([{ url: "https://example.test/move" }]);
    // A plugin that is not in the catalog opens nothing.
    await installPlugin("not-in-catalog");
    expect(bridge.callsOf("open_external")).toHaveLength(1);
  });

  it("a CANCELED reply shows the page's canceled record", async () => {
    await loadedStore({
      install_plugin: () => makeInstallResponse({ success: false, code: "CANCELED", message: "The install was canceled." }),
    });
    appStore.setState({ cancelingInstallPluginId: "tuna" });
    await installPlugin("tuna");
    expect(state().installProgress).toEqual({
      pluginId: "tuna",
      stage: "canceled",
      progress: 100,
      message: "Download canceled",
      detail: "The install was canceled.",
      terminal: true,
    });
    expect(state().cancelingInstallPluginId).toBeNull();
  });

  it("a CANCELED reply after the canceled event keeps that event's record", async () => {
    const reply = deferred<InstallResponse>();
    await loadedStore({ install_plugin: () => reply.promise });
    const install = installPlugin("tuna");
    const canceledEvent = {
      pluginId: "tuna",
      stage: "canceled",
      progress: 40,
      message: "Download canceled",
      detail: "Stopped while downloading.",
      terminal: true,
    };
    state().handleInstallProgress(canceledEvent);
    reply.resolve(makeInstallResponse({ success: false, code: "CANCELED", message: "Reply text." }));
    await install;
    expect(state().installProgress).toBe(canceledEvent);
  });

  it("FILE_CONFLICT: accepting the confirmation retries with overwrite", async () => {
    const confirm = confirmAnswer(true);
    const conflicts = Array.from({ length: 9 }, (_, index) => `plugins/tuna/file-${index + 1}`);
    const bridge = await loadedStore({
      install_plugin: ({ request }) =>
        (request as { overwrite?: boolean }).overwrite
          ? makeInstallResponse({ message: "Tuna was installed.", installedPlugin: record })
          : makeInstallResponse({ success: false, code: "FILE_CONFLICT", message: "3 files exist.", conflicts }),
    });
    const result = await installPlugin("tuna", { githubAssetName: "tuna-macos.zip", githubAssetUrl: "https://x/t.zip" });
    expect(result?.success).toBe(true);
    expect(confirm).toHaveBeenCalledWith(
      `3 files exist.\n\n${conflicts.slice(0, 6).join("\n")}\n\nContinue and overwrite these files?`,
    );
    expect(bridge.callsOf("install_plugin")).toEqual([
      { request: { pluginId: "tuna", githubAssetName: "tuna-macos.zip", githubAssetUrl: "https://x/t.zip" } },
      {
        request: {
          pluginId: "tuna",
          githubAssetName: "tuna-macos.zip",
          githubAssetUrl: "https://x/t.zip",
          overwrite: true,
        },
      },
    ]);
    expect(state().lastInstallRequest?.options.overwrite).toBe(true);
    expect(toasts.error).not.toHaveBeenCalled();
    await flushEvents();
    const starts = bridge.analyticsRequests().filter((request) => request.eventName === "plugin_install_start");
    expect(starts.map((request) => (request.properties as Record<string, unknown>).overwrite)).toEqual([false, true]);
    expect((starts[0].properties as Record<string, unknown>).installSource).toBe("github-release");
  });

  it("FILE_CONFLICT with overwrite already set does not ask again", async () => {
    const confirm = confirmAnswer(true);
    await loadedStore({
      install_plugin: () => makeInstallResponse({ success: false, code: "FILE_CONFLICT", message: "Still in use." }),
    });
    await installPlugin("tuna", { overwrite: true });
    expect(confirm).not.toHaveBeenCalled();
    expect(toasts.error).toHaveBeenCalledWith("Still in use.");
  });

  const rejections: Array<{ rejection: unknown; text: string }> = [
    { rejection: "Archive error: invalid zip", text: "Archive error: invalid zip" },
    { rejection: { message: "I/O error: disk full" }, text: "I/O error: disk full" },
    { rejection: { code: 7 }, text: "Unexpected plugin install failure." },
    { rejection: "  ", text: "Unexpected plugin install failure." },
  ];

  it.each(rejections)("a rejected install shows $text", async ({ rejection, text }) => {
    const bridge = await loadedStore({ install_plugin: () => Promise.reject(rejection) });
    appStore.setState({ cancelingInstallPluginId: "tuna" });
    expect(await installPlugin("tuna")).toBeUndefined();
    expect(state().installProgress).toEqual({
      pluginId: "tuna",
      stage: "error",
      progress: 100,
      message: "Installation failed",
      detail: text,
      terminal: true,
    });
    expect(state().cancelingInstallPluginId).toBeNull();
    expect(toasts.error).toHaveBeenCalledWith(text);
    expect(bridge.callsOf("bootstrap")).toHaveLength(0);
    await flushEvents();
    expect(bridge.analyticsRequests().at(-1)).toMatchObject({
      eventName: "plugin_install_fail",
      properties: { code: "unexpected-error", message: text },
    });
  });

  it("retryLastInstall repeats the last request, and does nothing without one", async () => {
    const bridge = await loadedStore({ install_plugin: () => makeInstallResponse() });
    expect(await retryLastInstall()).toBeUndefined();
    expect(bridge.commands()).toEqual([]);
    await installPlugin("tuna", { packageId: "p" });
    await retryLastInstall();
    expect(bridge.callsOf("install_plugin")).toEqual([
      { request: { pluginId: "tuna", packageId: "p" } },
      { request: { pluginId: "tuna", packageId: "p" } },
    ]);
  });
});

describe("cancelInstall", () => {
  it("keeps the id after an accepted request, clears it otherwise", async () => {
    const bridge = await loadedStore({ cancel_plugin_install: () => ({ canceled: true, message: "Stopping." }) });
    await appActions.cancelInstall("tuna");
    expect(bridge.callsOf("cancel_plugin_install")).toEqual([{ pluginId: "tuna" }]);
    expect(state().cancelingInstallPluginId).toBe("tuna");

    bridge.handle("cancel_plugin_install", () => ({ canceled: false, message: "No install is running for tuna." }));
    await appActions.cancelInstall("tuna");
    expect(state().cancelingInstallPluginId).toBeNull();
    expect(toasts.error).toHaveBeenLastCalledWith("No install is running for tuna.");

    bridge.handle("cancel_plugin_install", () => Promise.reject(undefined));
    await appActions.cancelInstall("tuna");
    expect(state().cancelingInstallPluginId).toBeNull();
    expect(toasts.error).toHaveBeenLastCalledWith("Could not stop the install safely.");
  });
});

describe("install progress", () => {
  const event = (pluginId: string, stage: string, terminal = false) => ({
    pluginId,
    stage,
    progress: 50,
    message: stage,
    detail: null,
    terminal,
  });

  it("an event of another plugin replaces the record and opens the hidden panel", () => {
    state().handleInstallProgress(event("a", "downloading"));
    state().hideInstallProgress();
    state().handleInstallProgress(event("a", "extracting"));
    expect(state().isInstallProgressVisible).toBe(false);
    state().handleInstallProgress(event("b", "downloading"));
    expect(state().installProgress?.pluginId).toBe("b");
    expect(state().isInstallProgressVisible).toBe(true);
  });

  it("a terminal event clears the cancel request; a late event keeps the canceled record", () => {
    appStore.setState({ cancelingInstallPluginId: "a" });
    state().handleInstallProgress(event("a", "downloading"));
    expect(state().cancelingInstallPluginId).toBe("a");
    const canceled = event("a", "canceled", true);
    state().handleInstallProgress(canceled);
    expect(state().cancelingInstallPluginId).toBeNull();
    state().hideInstallProgress();
    appStore.setState({ cancelingInstallPluginId: "a" });
    state().handleInstallProgress(event("a", "error", true));
    expect(state().installProgress).toBe(canceled);
    expect(state().isInstallProgressVisible).toBe(false);
    expect(state().cancelingInstallPluginId).toBeNull();
  });

  it("show, hide and clear", () => {
    state().showInstallProgress();
    expect(state().isInstallProgressVisible).toBe(false);
    state().handleInstallProgress(event("a", "downloading"));
    state().hideInstallProgress();
    expect(state().installProgress).not.toBeNull();
    state().showInstallProgress();
    expect(state().isInstallProgressVisible).toBe(true);
    appStore.setState({ lastInstallRequest: { pluginId: "a", options: {} }, cancelingInstallPluginId: "a" });
    state().clearInstallProgress();
    expect(state()).toMatchObject({
      installProgress: null,
      isInstallProgressVisible: false,
      lastInstallResponse: null,
      lastInstallRequest: null,
      cancelingInstallPluginId: null,
    });
  });
});

describe("uninstall and adopt", () => {
  it("uninstall removes the record, appends a history row and reloads silently", async () => {
    vi.useFakeTimers({ now: new Date("2025-05-01T10:00:00.000Z"), toFake: ["Date"] });
    const record = makeInstalledRecord({
      pluginId: "tuna",
      installedVersion: "1.9.0",
      managed: true,
      installLocation: "/obs/plugins",
      backup: { backupRoot: "/backups/tuna/1", overwrittenFiles: [], createdFiles: [] },
      verificationStatus: "verified",
    });
    const bridge = await loadedStore(
      {
        uninstall_plugin: () => ({ success: true, message: "Removed 3 tracked file(s) from the OBS install.", removedFiles: 3, removedDirectories: 1 }),
      },
      payload({ installedPlugins: [record] }),
    );
    holdReloads(bridge);
    const reply = await appActions.uninstallPlugin("tuna");
    vi.useRealTimers();
    expect(reply?.removedFiles).toBe(3);
    expect(state().uninstallingPluginId).toBeNull();
    expect(state().bootstrap?.installedPlugins).toEqual([]);
    expect(state().bootstrap?.installHistory.at(-1)).toEqual({
      pluginId: "tuna",
      pluginName: "Tuna",
      version: "1.9.0",
      action: "uninstall",
      managed: true,
      installLocation: "/obs/plugins",
      message: "Removed 3 tracked file(s) from the OBS install.",
      timestamp: "2025-05-01T10:00:00.000Z",
      fileCount: 3,
      backupRoot: "/backups/tuna/1",
      verificationStatus: "verified",
    });
    expect(toasts.success).toHaveBeenCalledWith("Tuna was deleted.");
    expect(bridge.commands()).toEqual(["uninstall_plugin", "bootstrap"]);
  });

  it("uninstall of an untracked plugin outside the catalog uses the id and defaults", async () => {
    const bridge = await loadedStore({
      uninstall_plugin: () => ({ success: true, message: "Removed.", removedFiles: 0, removedDirectories: 0 }),
    });
    holdReloads(bridge);
    await appActions.uninstallPlugin("ghost");
    expect(state().bootstrap?.installHistory.at(-1)).toMatchObject({
      pluginName: "ghost",
      version: null,
      managed: true,
      installLocation: null,
      backupRoot: null,
      verificationStatus: null,
    });
    expect(toasts.success).toHaveBeenCalledWith("ghost was deleted.");
  });

  it("a failed uninstall shows the back end's text and keeps the record", async () => {
    const record = makeInstalledRecord({ pluginId: "tuna" });
    const bridge = await loadedStore(
      { uninstall_plugin: () => Promise.reject("That plugin is not currently tracked as installed.") },
      payload({ installedPlugins: [record] }),
    );
    const uninstall = appActions.uninstallPlugin("tuna");
    expect(state().uninstallingPluginId).toBe("tuna");
    expect(await uninstall).toBeUndefined();
    expect(state().uninstallingPluginId).toBeNull();
    expect(state().bootstrap?.installedPlugins).toEqual([record]);
    expect(toasts.error).toHaveBeenCalledWith("That plugin is not currently tracked as installed.");
    bridge.handle("uninstall_plugin", () => Promise.reject(null));
    await appActions.uninstallPlugin("tuna");
    expect(toasts.error).toHaveBeenLastCalledWith("This plugin could not be removed automatically.");
  });

  it("adopt: success toast and a full reload; failure toast", async () => {
    const bridge = await loadedStore({ adopt_installation: () => null });
    const adopt = appActions.adoptInstallation("tuna");
    expect(state().adoptingPluginId).toBe("tuna");
    await adopt;
    expect(state().adoptingPluginId).toBeNull();
    expect(toasts.success).toHaveBeenCalledWith("This installation is now managed by Kestrova.");
    expect(bridge.commands()).toEqual(["adopt_installation", "bootstrap"]);

    bridge.handle("adopt_installation", () => Promise.reject(""));
    await appActions.adoptInstallation("tuna");
    expect(state().adoptingPluginId).toBeNull();
    expect(toasts.error).toHaveBeenCalledWith("Could not adopt that installation.");
  });
});

describe("openers and catalog fields", () => {
  const openers = [
    { action: "openExternal", command: "open_external", key: "url", fallback: "Could not open the external link." },
    { action: "openLocalPath", command: "open_local_path", key: "path", fallback: "Could not open the downloaded installer file." },
    { action: "revealPath", command: "reveal_path", key: "path", fallback: "Could not open that folder in your file manager." },
  ] as const;

  it.each(openers)("$action calls $command and toasts its fallback on failure", async ({ action, command, key, fallback }) => {
    const bridge = await loadedStore({ [command]: () => null });
    await appActions[action]("x");
    expect(bridge.callsOf(command)).toEqual([{ [key]: "x" }]);
    expect(toasts.error).not.toHaveBeenCalled();
    bridge.handle(command, () => Promise.reject({}));
    await appActions[action]("x");
    expect(toasts.error).toHaveBeenCalledWith(fallback);
  });

  it("setters change their fields; the view mode is stored", () => {
    state().setSearchQuery("move");
    state().setSelectedCategory("All");
    state().setCatalogViewMode("grid");
    expect(state()).toMatchObject({ searchQuery: "move", selectedCategory: "All", catalogViewMode: "grid" });
    expect(localStorage.getItem(CATALOG_VIEW_MODE_KEY)).toBe("grid");
  });
});
