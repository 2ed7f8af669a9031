// The page's single state store: the last bootstrap reply that every screen
// renders from, the state several screens share, and every action that changes
// back-end state. Actions never reject: each resolves with how it ended (its
// reply's message, the text of its failure), which the screen that ran it shows.

import { create } from "zustand";
import { baseEventProperties, pluginEventProperties, trackEvent } from "../lib/analytics";
import { APP_NAME } from "../lib/appInfo";
import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import type {
  AppSettings,
  AppUpdateProgressEvent,
  AppUpdateSnapshot,
  BootstrapPayload,
  InstallHistoryEntry,
  InstallProgressEvent,
  InstallRequest,
  InstallResponse,
  ObsDetectionState,
  UninstallPluginResponse,
} from "../lib/types";
import { failedSnapshot, type AppUpdateStatus } from "./appUpdate";
import {
  canceledRecord,
  failedRecord,
  installSourceOf,
  preparingRecord,
  type InstallOptions,
  type InstallProgressRecord,
  type LastInstallRequest,
} from "./installProgress";
import { readStored, removeStored, writeStored } from "./storage";

// The version rule of update snapshots is a module of its own, asked for as
// the page starts and run after its entry script: it brings the semver
// package, whose set-up would otherwise run before the page can take its first
// bootstrap reply. A check or download that comes back before it is in waits
// for it; one that cannot load fails that check or download.
const updateRule = import("./updateClassify");
updateRule.catch(() => {});

export const CATALOG_VIEW_MODE_KEY = "kestrova.catalog-view-mode";
export const DISMISSED_APP_UPDATE_KEY = "kestrova.dismissed-app-update-version";
export const DEFAULT_CATEGORY = "Compatible";

export type CatalogViewMode = "grid" | "list";

/** Fallback texts shown when a rejection carries no usable text. */
export const FALLBACK = {
  bootstrap: "Failed to load the desktop app state.",
  detectObs: "Automatic detection could not be completed.",
  chooseObsDirectory: "Could not open the folder chooser.",
  saveObsPath: "Could not save the OBS folder.",
  saveAppSettings: "Could not save these app settings.",
  installPlugin: "Unexpected plugin install failure.",
  cancelInstall: "Could not stop the install safely.",
  uninstallPlugin: "This plugin could not be removed automatically.",
  adoptInstallation: "Could not adopt that installation.",
  openExternal: "Could not open the external link.",
  openLocalPath: "Could not open the downloaded installer file.",
  revealPath: "Could not open that folder in your file manager.",
  clearCache: "Could not clear the app cache.",
  exportLogs: "Could not export diagnostics.",
  resetAppData: "Could not reset the local app data.",
  checkAppUpdate: "Could not check for app updates.",
  downloadAppUpdate: "Could not download the app update.",
  cancelAppUpdateDownload: "Could not cancel the app update download.",
  installAppUpdate: "Could not finish installing the app update.",
} as const;

export interface AppStoreFields {
  bootstrap: BootstrapPayload | null;
  bootError: string | null;
  isBootstrapping: boolean;
  isSetupWorking: boolean;
  isSettingsWorking: boolean;
  uninstallingPluginId: string | null;
  adoptingPluginId: string | null;
  cancelingInstallPluginId: string | null;
  searchQuery: string;
  selectedCategory: string;
  catalogViewMode: CatalogViewMode;
  appUpdate: AppUpdateSnapshot | null;
  appUpdateStatus: AppUpdateStatus;
  appUpdateProgress: AppUpdateProgressEvent | null;
  /** The status a running or finished download started from ("update-required" keeps the dialog's required form). */
  appUpdateDownloadFrom: AppUpdateStatus | null;
  isCheckingAppUpdate: boolean;
  isApplyingAppUpdate: boolean;
  /** The user asked to stop the running update download. */
  isCancelingAppUpdate: boolean;
  dismissedAppUpdateVersion: string | null;
  installProgress: InstallProgressRecord | null;
  isInstallProgressVisible: boolean;
  lastInstallResponse: InstallResponse | null;
  lastInstallRequest: LastInstallRequest | null;
}

/**
 * How an action ended, for the screen that ran it to tell the user: `message`
 * is the back end's text of a success, `error` the text of a failure (both may
 * be set when a follow-up call failed after a success), `value` its result.
 */
export interface ActionOutcome<T = undefined> {
  value?: T;
  message?: string;
  error?: string;
}

/** How an install ended: the back end's reply, or the text of the rejected call. */
export type InstallOutcome = { reply: InstallResponse; error?: undefined } | { reply?: undefined; error: string };

/** How an update check ended: the snapshot on success, the text of the failure otherwise. */
export type UpdateCheckOutcome = { snapshot: AppUpdateSnapshot; error?: undefined } | { snapshot?: undefined; error: string };

export interface LoadOptions {
  silent?: boolean;
  /**
   * Called when the load starts (not when it joins one already running): a
   * `bootstrap` reply already asked for, used instead of a new call.
   */
  takeReply?: () => Promise<BootstrapPayload> | undefined;
}

export interface CheckOptions {
  silent?: boolean;
  forcePrompt?: boolean;
}

export interface AppStoreActions {
  loadApp(options?: LoadOptions): Promise<void>;
  checkForAppUpdate(options?: CheckOptions): Promise<UpdateCheckOutcome>;
  downloadAppUpdate(): Promise<ActionOutcome<AppUpdateSnapshot>>;
  /** Stops the running update download; the dialog then goes away and nothing downloaded is kept. */
  cancelAppUpdateDownload(): Promise<ActionOutcome>;
  installAppUpdate(): Promise<ActionOutcome>;
  dismissAppUpdate(): void;
  applyDetection(detection: ObsDetectionState): void;
  detectObs(): Promise<ActionOutcome>;
  chooseObsDirectory(): Promise<ActionOutcome>;
  saveObsPath(path: string): Promise<ActionOutcome>;
  updateSettings(patch: Partial<AppSettings>): Promise<ActionOutcome>;
  clearCache(): Promise<ActionOutcome>;
  /** Exports the diagnostics and reveals the written file in the file manager. */
  exportLogs(): Promise<ActionOutcome>;
  /** Resets the back end's and the page's state; the caller then loads the app again. */
  resetAppData(): Promise<ActionOutcome>;
  installPlugin(pluginId: string, options?: InstallOptions): Promise<InstallOutcome>;
  cancelInstall(pluginId: string): Promise<ActionOutcome>;
  uninstallPlugin(pluginId: string): Promise<ActionOutcome<UninstallPluginResponse>>;
  /** Puts an installation under management; the caller then loads the app again. */
  adoptInstallation(pluginId: string): Promise<ActionOutcome>;
  openExternal(url: string): Promise<ActionOutcome>;
  openLocalPath(path: string): Promise<ActionOutcome>;
  revealPath(path: string): Promise<ActionOutcome>;
  setSearchQuery(query: string): void;
  setSelectedCategory(category: string): void;
  setCatalogViewMode(mode: CatalogViewMode): void;
  showInstallProgress(): void;
  hideInstallProgress(): void;
  clearInstallProgress(): void;
  handleInstallProgress(event: InstallProgressEvent): void;
  handleAppUpdateProgress(event: AppUpdateProgressEvent): void;
}

export type AppStore = AppStoreFields & AppStoreActions;

/** The fields as the page starts, with the stored view mode and dismissed version read now. */
export function initialAppFields(): AppStoreFields {
  return {
    bootstrap: null,
    bootError: null,
    isBootstrapping: true,
    isSetupWorking: false,
    isSettingsWorking: false,
    uninstallingPluginId: null,
    adoptingPluginId: null,
    cancelingInstallPluginId: null,
    searchQuery: "",
    selectedCategory: DEFAULT_CATEGORY,
    catalogViewMode: readStored(CATALOG_VIEW_MODE_KEY) === "grid" ? "grid" : "list",
    appUpdate: null,
    appUpdateStatus: "idle",
    appUpdateProgress: null,
    appUpdateDownloadFrom: null,
    isCheckingAppUpdate: false,
    isApplyingAppUpdate: false,
    isCancelingAppUpdate: false,
    dismissedAppUpdateVersion: readStored(DISMISSED_APP_UPDATE_KEY),
    installProgress: null,
    isInstallProgressVisible: false,
    lastInstallResponse: null,
    lastInstallRequest: null,
  };
}

/** The bootstrap call in flight; concurrent loads share it. */
let runningLoad: Promise<void> | null = null;

function findEntry(bootstrap: BootstrapPayload | null, pluginId: string) {
  return bootstrap?.plugins.find((entry) => entry.id === pluginId);
}

function findRecord(bootstrap: BootstrapPayload | null, pluginId: string) {
  return bootstrap?.installedPlugins.find((record) => record.pluginId === pluginId);
}

/** Runs one back-end call whose only result is whether it failed. */
async function attempt(call: () => Promise<unknown>, fallback: string): Promise<ActionOutcome> {
  try {
    await call();
    return {};
  } catch (error) {
    return { error: toErrorMessage(error, fallback) };
  }
}

const loadFailureListeners = new Set<(text: string) => void>();

/**
 * Calls `listener` with the text of every failed load, silent or not (the
 * loads that actions start on their own included); returns its removal.
 */
export function onLoadFailure(listener: (text: string) => void): () => void {
  loadFailureListeners.add(listener);
  return () => {
    loadFailureListeners.delete(listener);
  };
}

/** The install request for the back end; options that are not set stay out of it. */
function installRequestOf(pluginId: string, options: InstallOptions): InstallRequest {
  return {
    pluginId,
    packageId: options.packageId ?? undefined,
    overwrite: options.overwrite ?? undefined,
    githubAssetName: options.githubAssetName ?? undefined,
    githubAssetUrl: options.githubAssetUrl ?? undefined,
  };
}

export const appStore = create<AppStore>()((set, get) => {
  /** Replaces part of the held bootstrap; nothing happens without one. */
  const patchBootstrap = (change: (bootstrap: BootstrapPayload) => BootstrapPayload) =>
    set((state) => (state.bootstrap ? { bootstrap: change(state.bootstrap) } : {}));

  const withSettings = (settings: AppSettings) =>
    patchBootstrap((bootstrap) => ({ ...bootstrap, settings }));

  return {
    ...initialAppFields(),

    loadApp(options = {}) {
      if (runningLoad) {
        return runningLoad;
      }
      const silent = options.silent ?? false;
      if (!silent) {
        set({ isBootstrapping: true, bootError: null });
      }
      const load = (async () => {
        try {
          const payload = await (options.takeReply?.() ?? desktopApi.bootstrap());
          set(silent ? { bootstrap: payload } : { bootstrap: payload, bootError: null, isBootstrapping: false });
        } catch (error) {
          const text = toErrorMessage(error, FALLBACK.bootstrap);
          if (!silent) {
            set({ bootError: text, isBootstrapping: false });
          }
          loadFailureListeners.forEach((listener) => listener(text));
        } finally {
          runningLoad = null;
        }
      })();
      runningLoad = load;
      return load;
    },

    async checkForAppUpdate(options = {}) {
      const { forcePrompt = false } = options;
      set({ appUpdateStatus: "checking", appUpdateProgress: null, isCheckingAppUpdate: true });
      try {
        const [snapshot, { classifyAppUpdate }] = await Promise.all([desktopApi.checkAppUpdate(), updateRule]);
        const status = classifyAppUpdate(snapshot);
        if (forcePrompt && snapshot.latestVersion) {
          removeStored(DISMISSED_APP_UPDATE_KEY);
        }
        set({
          appUpdate: snapshot,
          appUpdateStatus: status,
          appUpdateProgress: null,
          isCheckingAppUpdate: false,
          ...(forcePrompt ? { dismissedAppUpdateVersion: null } : {}),
        });
        trackEvent("update_check", {
          ...baseEventProperties(get().bootstrap),
          status,
          latestVersion: snapshot.latestVersion ?? null,
          minimumSupportedVersion: snapshot.minimumSupportedVersion ?? null,
          updateChannel: snapshot.updateChannel,
        });
        return { snapshot };
      } catch (error) {
        const text = toErrorMessage(error, FALLBACK.checkAppUpdate);
        const { appUpdate: previous, bootstrap } = get();
        set({
          appUpdate: previous
            ? { ...previous, status: "failed", message: text }
            : failedSnapshot(text, bootstrap?.currentVersion ?? "0.0.0", bootstrap?.settings.betaUpdates === true),
          appUpdateStatus: "failed",
          appUpdateProgress: null,
          isCheckingAppUpdate: false,
        });
        trackEvent("update_check", { ...baseEventProperties(bootstrap), status: "failed", error: text });
        return { error: text };
      }
    },

    async downloadAppUpdate() {
      const held = get().appUpdate;
      if (!held) {
        return {};
      }
      set({
        appUpdateStatus: "downloading",
        appUpdateProgress: null,
        appUpdateDownloadFrom: get().appUpdateStatus,
        isCancelingAppUpdate: false,
      });
      try {
        const [snapshot, { classifyAppUpdate }] = await Promise.all([desktopApi.downloadAppUpdate(), updateRule]);
        const status = classifyAppUpdate(snapshot);
        set({ appUpdate: snapshot, appUpdateStatus: status, appUpdateProgress: null });
        trackEvent("update_success", {
          ...baseEventProperties(get().bootstrap),
          phase: "download",
          status,
          latestVersion: snapshot.latestVersion ?? null,
          updateChannel: snapshot.updateChannel,
        });
        return { value: snapshot };
      } catch (error) {
        if (get().isCancelingAppUpdate) {
          // Canceled by the user: the window is theirs again until the next check.
          set({ appUpdate: held, appUpdateStatus: "idle", appUpdateProgress: null, isCancelingAppUpdate: false });
          return {};
        }
        const text = toErrorMessage(error, FALLBACK.downloadAppUpdate);
        set({ appUpdate: { ...held, status: "failed", message: text }, appUpdateStatus: "failed" });
        return { error: text };
      }
    },

    async cancelAppUpdateDownload() {
      if (get().appUpdateStatus !== "downloading" || get().isCancelingAppUpdate) {
        return {};
      }
      set({ isCancelingAppUpdate: true });
      try {
        await desktopApi.cancelAppUpdateDownload();
        return {};
      } catch (error) {
        set({ isCancelingAppUpdate: false });
        return { error: toErrorMessage(error, FALLBACK.cancelAppUpdateDownload) };
      }
    },

    async installAppUpdate() {
      set({ isApplyingAppUpdate: true });
      try {
        await desktopApi.installAppUpdate();
        trackEvent("update_success", {
          ...baseEventProperties(get().bootstrap),
          phase: "install",
          latestVersion: get().appUpdate?.latestVersion ?? null,
        });
        set({ isApplyingAppUpdate: false });
        return {};
      } catch (error) {
        const text = toErrorMessage(error, FALLBACK.installAppUpdate);
        const held = get().appUpdate;
        set({
          isApplyingAppUpdate: false,
          appUpdate: held ? { ...held, status: "failed", message: text } : null,
          appUpdateStatus: "failed",
        });
        return { error: text };
      }
    },

    dismissAppUpdate() {
      const version = get().appUpdate?.latestVersion ?? null;
      if (version === null) {
        removeStored(DISMISSED_APP_UPDATE_KEY);
      } else {
        writeStored(DISMISSED_APP_UPDATE_KEY, version);
      }
      set({ dismissedAppUpdateVersion: version });
    },

    applyDetection(detection) {
      patchBootstrap((bootstrap) => ({
        ...bootstrap,
        obsDetection: detection,
        settings: {
          ...bootstrap.settings,
          obsPath: detection.storedPath ?? null,
          setupCompleted: Boolean(detection.storedPath),
        },
      }));
    },

    async detectObs() {
      set({ isSetupWorking: true });
      try {
        get().applyDetection(await desktopApi.detectObs());
        return {};
      } catch (error) {
        return { error: toErrorMessage(error, FALLBACK.detectObs) };
      } finally {
        set({ isSetupWorking: false });
      }
    },

    async chooseObsDirectory() {
      set({ isSetupWorking: true });
      try {
        const detection = await desktopApi.chooseObsDirectory();
        get().applyDetection(detection);
        if (detection.storedPath) {
          await get().loadApp();
        }
        return {};
      } catch (error) {
        return { error: toErrorMessage(error, FALLBACK.chooseObsDirectory) };
      } finally {
        set({ isSetupWorking: false });
      }
    },

    async saveObsPath(path) {
      set({ isSetupWorking: true });
      try {
        const detection = await desktopApi.saveObsPath(path);
        get().applyDetection(detection);
        if (!detection.storedPath) {
          return { error: toErrorMessage(detection.message, FALLBACK.saveObsPath) };
        }
        await get().loadApp();
        return {};
      } catch (error) {
        return { error: toErrorMessage(error, FALLBACK.saveObsPath) };
      } finally {
        set({ isSetupWorking: false });
      }
    },

    async updateSettings(patch) {
      const bootstrap = get().bootstrap;
      if (!bootstrap) {
        return {};
      }
      const previous = bootstrap.settings;
      const next: AppSettings = { ...previous, ...patch };
      set({ isSettingsWorking: true, bootstrap: { ...bootstrap, settings: next } });

      let saved: AppSettings;
      try {
        saved = await desktopApi.saveAppSettings(next);
      } catch (error) {
        withSettings(previous);
        set({ isSettingsWorking: false });
        return { error: toErrorMessage(error, FALLBACK.saveAppSettings) };
      }
      withSettings(saved);
      set({ isSettingsWorking: false });

      if ("installScope" in patch) {
        // The settings are saved by now; a failed detection must not roll them back.
        try {
          get().applyDetection(await desktopApi.detectObs());
        } catch (error) {
          return { error: toErrorMessage(error, FALLBACK.saveAppSettings) };
        }
      }
      return {};
    },

    async clearCache() {
      set({ isSettingsWorking: true });
      try {
        const reply = await desktopApi.clearAppCache();
        set({ isSettingsWorking: false });
        return { message: reply.message };
      } catch (error) {
        set({ isSettingsWorking: false });
        return { error: toErrorMessage(error, FALLBACK.clearCache) };
      }
    },

    async exportLogs() {
      set({ isSettingsWorking: true });
      let message: string;
      let path: string | null | undefined;
      try {
        ({ message, path } = await desktopApi.exportLogs());
      } catch (error) {
        set({ isSettingsWorking: false });
        return { error: toErrorMessage(error, FALLBACK.exportLogs) };
      }
      set({ isSettingsWorking: false });
      try {
        if (path) {
          await desktopApi.revealPath(path);
        }
        return { message };
      } catch (error) {
        return { message, error: toErrorMessage(error, FALLBACK.exportLogs) };
      }
    },

    async resetAppData() {
      set({ isSettingsWorking: true });
      let message: string;
      try {
        message = (await desktopApi.resetAppState()).message;
      } catch (error) {
        set({ isSettingsWorking: false });
        return { error: toErrorMessage(error, FALLBACK.resetAppData) };
      }
      set({
        isSettingsWorking: false,
        searchQuery: "",
        selectedCategory: DEFAULT_CATEGORY,
        catalogViewMode: "list",
        appUpdate: null,
        appUpdateStatus: "idle",
        appUpdateProgress: null,
        appUpdateDownloadFrom: null,
        dismissedAppUpdateVersion: null,
        installProgress: null,
        isInstallProgressVisible: false,
        lastInstallResponse: null,
        lastInstallRequest: null,
        cancelingInstallPluginId: null,
      });
      writeStored(CATALOG_VIEW_MODE_KEY, "list");
      removeStored(DISMISSED_APP_UPDATE_KEY);
      return { message };
    },

    async installPlugin(pluginId, options = {}) {
      const bootstrap = get().bootstrap;
      const entry = findEntry(bootstrap, pluginId);
      const record = findRecord(bootstrap, pluginId);

      set({
        installProgress: preparingRecord(pluginId),
        isInstallProgressVisible: true,
        lastInstallResponse: null,
        lastInstallRequest: { pluginId, options },
        cancelingInstallPluginId: null,
      });
      trackEvent(
        "plugin_install_start",
        pluginEventProperties(entry, bootstrap, record, {
          overwrite: Boolean(options.overwrite),
          packageId: options.packageId ?? null,
          githubAssetName: options.githubAssetName ?? null,
          installSource: installSourceOf(options),
        }),
      );

      let reply: InstallResponse;
      try {
        reply = await desktopApi.installPlugin(installRequestOf(pluginId, options));
      } catch (error) {
        const text = toErrorMessage(error, FALLBACK.installPlugin);
        set({ cancelingInstallPluginId: null, installProgress: failedRecord(pluginId, text) });
        trackEvent(
          "plugin_install_fail",
          pluginEventProperties(entry, get().bootstrap, record, { code: "unexpected-error", message: text }),
        );
        return { error: text };
      }

      if (!reply.success && reply.code === "CANCELED") {
        const shown = get().installProgress;
        const canceledShown = shown?.pluginId === pluginId && shown.stage === "canceled";
        set({
          lastInstallResponse: reply,
          cancelingInstallPluginId: null,
          ...(canceledShown ? {} : { installProgress: canceledRecord(pluginId, reply) }),
        });
        void get().loadApp({ silent: true });
        return { reply };
      }

      if (!reply.success) {
        set({ lastInstallResponse: reply });
        trackEvent(
          "plugin_install_fail",
          pluginEventProperties(entry, get().bootstrap, record, {
            code: reply.code ?? "unknown",
            message: reply.message,
          }),
        );
        return { reply };
      }

      set({ lastInstallResponse: reply });
      const installed = reply.installedPlugin;
      if (installed) {
        patchBootstrap((held) => ({
          ...held,
          installedPlugins: [
            ...held.installedPlugins.filter((item) => item.pluginId !== installed.pluginId),
            installed,
          ],
        }));
      }
      const successRecord = installed ?? record;
      trackEvent(
        "plugin_install_success",
        pluginEventProperties(entry, get().bootstrap, successRecord, {
          installerStarted: Boolean(reply.installerStarted),
          requiresRestart: reply.requiresRestart,
          installKind: installed?.installKind ?? null,
          sourceType: installed?.sourceType ?? null,
        }),
      );
      void get().loadApp({ silent: true });
      set({ cancelingInstallPluginId: null });
      return { reply };
    },

    async cancelInstall(pluginId) {
      set({ cancelingInstallPluginId: pluginId });
      try {
        const reply = await desktopApi.cancelPluginInstall(pluginId);
        if (!reply.canceled) {
          set({ cancelingInstallPluginId: null });
          return { error: toErrorMessage(reply.message, FALLBACK.cancelInstall) };
        }
        return {};
      } catch (error) {
        set({ cancelingInstallPluginId: null });
        return { error: toErrorMessage(error, FALLBACK.cancelInstall) };
      }
    },

    async uninstallPlugin(pluginId) {
      const bootstrap = get().bootstrap;
      const entry = findEntry(bootstrap, pluginId);
      const record = findRecord(bootstrap, pluginId);
      set({ uninstallingPluginId: pluginId });
      try {
        const reply = await desktopApi.uninstallPlugin(pluginId);
        const name = entry?.name || pluginId;
        const row: InstallHistoryEntry = {
          pluginId,
          pluginName: name,
          version: record?.installedVersion ?? null,
          action: "uninstall",
          managed: record ? record.managed : true,
          installLocation: record?.installLocation ?? null,
          message: reply.message,
          timestamp: new Date().toISOString(),
          fileCount: reply.removedFiles,
          backupRoot: record?.backup?.backupRoot ?? null,
          verificationStatus: record?.verificationStatus ?? null,
        };
        set({ uninstallingPluginId: null });
        patchBootstrap((held) => ({
          ...held,
          installedPlugins: held.installedPlugins.filter((item) => item.pluginId !== pluginId),
          installHistory: [...held.installHistory, row],
        }));
        return { value: reply, message: `${name} was deleted.` };
      } catch (error) {
        set({ uninstallingPluginId: null });
        return { error: toErrorMessage(error, FALLBACK.uninstallPlugin) };
      }
    },

    async adoptInstallation(pluginId) {
      set({ adoptingPluginId: pluginId });
      try {
        await desktopApi.adoptInstallation(pluginId);
      } catch (error) {
        set({ adoptingPluginId: null });
        return { error: toErrorMessage(error, FALLBACK.adoptInstallation) };
      }
      set({ adoptingPluginId: null });
      return { message: `This installation is now managed by ${APP_NAME}.` };
    },

    openExternal: (url) => attempt(() => desktopApi.openExternal(url), FALLBACK.openExternal),

    openLocalPath: (path) => attempt(() => desktopApi.openLocalPath(path), FALLBACK.openLocalPath),

    revealPath: (path) => attempt(() => desktopApi.revealPath(path), FALLBACK.revealPath),

    setSearchQuery(query) {
      set({ searchQuery: query });
    },

    setSelectedCategory(category) {
      set({ selectedCategory: category });
    },

    setCatalogViewMode(mode) {
      writeStored(CATALOG_VIEW_MODE_KEY, mode);
      set({ catalogViewMode: mode });
    },

    showInstallProgress() {
      set((state) => ({ isInstallProgressVisible: state.installProgress !== null }));
    },

    hideInstallProgress() {
      set({ isInstallProgressVisible: false });
    },

    clearInstallProgress() {
      set({
        installProgress: null,
        isInstallProgressVisible: false,
        lastInstallResponse: null,
        lastInstallRequest: null,
        cancelingInstallPluginId: null,
      });
    },

    handleInstallProgress(event) {
      const shown = get().installProgress;
      const samePlugin = shown?.pluginId === event.pluginId;
      if (samePlugin && shown?.stage === "canceled" && shown.terminal === true) {
        // A late event after a cancellation does not overwrite the canceled record.
        set({ cancelingInstallPluginId: null });
        return;
      }
      set((state) => ({
        installProgress: event,
        isInstallProgressVisible: samePlugin ? state.isInstallProgressVisible : true,
        cancelingInstallPluginId: event.terminal === true ? null : state.cancelingInstallPluginId,
      }));
    },

    handleAppUpdateProgress(event) {
      console.debug("handleAppUpdateProgress:", event);
      set({ appUpdateProgress: event, appUpdateStatus: event.stage === "finished" ? "ready-to-restart" : "downloading" });
    },
  };
});

/** Puts every field back to its starting value (the stored keys are read again); used by tests. */
export function resetAppStore(): void {
  runningLoad = null;
  appStore.setState(initialAppFields());
}
