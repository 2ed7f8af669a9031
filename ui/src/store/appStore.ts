// The page's single state store: the last bootstrap reply that every screen
// renders from, the state several screens share, and every action that changes
// back-end state. Actions never reject; failures become error toasts.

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
import { classifyAppUpdate, failedSnapshot, type AppUpdateStatus } from "./appUpdate";
import {
  canceledRecord,
  conflictConfirmationText,
  failedRecord,
  installSourceOf,
  preparingRecord,
  type InstallOptions,
  type InstallProgressRecord,
  type LastInstallRequest,
} from "./installProgress";
import { notify } from "./notify";
import { readStored, removeStored, writeStored } from "./storage";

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
  isCheckingAppUpdate: boolean;
  isApplyingAppUpdate: boolean;
  dismissedAppUpdateVersion: string | null;
  installProgress: InstallProgressRecord | null;
  isInstallProgressVisible: boolean;
  lastInstallResponse: InstallResponse | null;
  lastInstallRequest: LastInstallRequest | null;
}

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
  checkForAppUpdate(options?: CheckOptions): Promise<AppUpdateSnapshot | undefined>;
  downloadAppUpdate(): Promise<AppUpdateSnapshot | undefined>;
  installAppUpdate(): Promise<void>;
  dismissAppUpdate(): void;
  applyDetection(detection: ObsDetectionState): void;
  detectObs(): Promise<void>;
  chooseObsDirectory(): Promise<void>;
  saveObsPath(path: string): Promise<void>;
  updateSettings(patch: Partial<AppSettings>): Promise<void>;
  clearCache(): Promise<void>;
  exportLogs(): Promise<void>;
  resetAppData(): Promise<void>;
  installPlugin(pluginId: string, options?: InstallOptions): Promise<InstallResponse | undefined>;
  retryLastInstall(): Promise<InstallResponse | undefined>;
  cancelInstall(pluginId: string): Promise<void>;
  uninstallPlugin(pluginId: string): Promise<UninstallPluginResponse | undefined>;
  adoptInstallation(pluginId: string): Promise<void>;
  openExternal(url: string): Promise<void>;
  openLocalPath(path: string): Promise<void>;
  revealPath(path: string): Promise<void>;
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
    isCheckingAppUpdate: false,
    isApplyingAppUpdate: false,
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

function textMember(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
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
          notify.error(text);
        } finally {
          runningLoad = null;
        }
      })();
      runningLoad = load;
      return load;
    },

    async checkForAppUpdate(options = {}) {
      const { silent = false, forcePrompt = false } = options;
      set({ appUpdateStatus: "checking", appUpdateProgress: null, isCheckingAppUpdate: true });
      try {
        const snapshot = await desktopApi.checkAppUpdate();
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
        if (!silent) {
          if (status === "no-update") {
            notify.success("You are already on the latest desktop app build.");
          } else if (status === "disabled") {
            notify.plain(snapshot.message);
          } else if (status === "failed") {
            notify.error(snapshot.message);
          }
        }
        return snapshot;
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
        if (!silent) {
          notify.error(text);
        }
        return undefined;
      }
    },

    async downloadAppUpdate() {
      const held = get().appUpdate;
      if (!held) {
        return undefined;
      }
      set({ appUpdateStatus: "downloading", appUpdateProgress: null });
      try {
        const snapshot = await desktopApi.downloadAppUpdate();
        const status = classifyAppUpdate(snapshot);
        set({ appUpdate: snapshot, appUpdateStatus: status, appUpdateProgress: null });
        trackEvent("update_success", {
          ...baseEventProperties(get().bootstrap),
          phase: "download",
          status,
          latestVersion: snapshot.latestVersion ?? null,
          updateChannel: snapshot.updateChannel,
        });
        return snapshot;
      } catch (error) {
        const text = toErrorMessage(error, FALLBACK.downloadAppUpdate);
        set({ appUpdate: { ...held, status: "failed", message: text }, appUpdateStatus: "failed" });
        notify.error(text);
        return undefined;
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
      } catch (error) {
        const text = toErrorMessage(error, FALLBACK.installAppUpdate);
        const held = get().appUpdate;
        set({
          isApplyingAppUpdate: false,
          appUpdate: held ? { ...held, status: "failed", message: text } : null,
          appUpdateStatus: "failed",
        });
        notify.error(text);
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
      } catch (error) {
        notify.error(toErrorMessage(error, FALLBACK.detectObs));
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
      } catch (error) {
        notify.error(toErrorMessage(error, FALLBACK.chooseObsDirectory));
      } finally {
        set({ isSetupWorking: false });
      }
    },

    async saveObsPath(path) {
      set({ isSetupWorking: true });
      try {
        const detection = await desktopApi.saveObsPath(path);
        get().applyDetection(detection);
        if (detection.storedPath) {
          await get().loadApp();
        } else {
          notify.error(toErrorMessage(detection.message, FALLBACK.saveObsPath));
        }
      } catch (error) {
        notify.error(toErrorMessage(error, FALLBACK.saveObsPath));
      } finally {
        set({ isSetupWorking: false });
      }
    },

    async updateSettings(patch) {
      const bootstrap = get().bootstrap;
      if (!bootstrap) {
        return;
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
        notify.error(toErrorMessage(error, FALLBACK.saveAppSettings));
        return;
      }
      withSettings(saved);
      set({ isSettingsWorking: false });

      if ("installScope" in patch) {
        // The settings are saved by now; a failed detection must not roll them back.
        try {
          get().applyDetection(await desktopApi.detectObs());
        } catch (error) {
          notify.error(toErrorMessage(error, FALLBACK.saveAppSettings));
        }
      }
    },

    async clearCache() {
      set({ isSettingsWorking: true });
      try {
        const reply = await desktopApi.clearAppCache();
        set({ isSettingsWorking: false });
        notify.success(reply.message);
      } catch (error) {
        set({ isSettingsWorking: false });
        notify.error(toErrorMessage(error, FALLBACK.clearCache));
      }
    },

    async exportLogs() {
      set({ isSettingsWorking: true });
      try {
        const reply = await desktopApi.exportLogs();
        set({ isSettingsWorking: false });
        notify.success(reply.message);
        if (reply.path) {
          await desktopApi.revealPath(reply.path);
        }
      } catch (error) {
        set({ isSettingsWorking: false });
        notify.error(toErrorMessage(error, FALLBACK.exportLogs));
      }
    },

    async resetAppData() {
      set({ isSettingsWorking: true });
      let message: string;
      try {
        message = (await desktopApi.resetAppState()).message;
      } catch (error) {
        set({ isSettingsWorking: false });
        notify.error(toErrorMessage(error, FALLBACK.resetAppData));
        return;
      }
      set({
        isSettingsWorking: false,
        searchQuery: "",
        selectedCategory: DEFAULT_CATEGORY,
        catalogViewMode: "list",
        appUpdate: null,
        appUpdateStatus: "idle",
        appUpdateProgress: null,
        dismissedAppUpdateVersion: null,
        installProgress: null,
        isInstallProgressVisible: false,
        lastInstallResponse: null,
        lastInstallRequest: null,
        cancelingInstallPluginId: null,
      });
      writeStored(CATALOG_VIEW_MODE_KEY, "list");
      removeStored(DISMISSED_APP_UPDATE_KEY);
      notify.success(message);
      await get().loadApp();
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
        notify.error(text);
        return undefined;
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
        return reply;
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
        if (reply.code === "MANUAL_ONLY") {
          const current = findEntry(get().bootstrap, pluginId);
          const url = textMember(current?.manualInstallUrl) ?? textMember(current?.homepageUrl);
          if (current && url) {
            await get().openExternal(url);
          }
          return reply;
        }
        if (reply.code === "FILE_CONFLICT" && !options.overwrite) {
          if (window.confirm(conflictConfirmationText(reply))) {
            return get().installPlugin(pluginId, { ...options, overwrite: true });
          }
        }
        if (reply.code !== "REVIEW_REQUIRED") {
          notify.error(toErrorMessage(reply.message, FALLBACK.installPlugin));
        }
        return reply;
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
      if (reply.installerStarted) {
        notify.success(reply.message);
      } else if (reply.manualInstallerPath) {
        notify.plain(reply.message);
      } else if (installed) {
        notify.success(reply.message);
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
      return reply;
    },

    async retryLastInstall() {
      const last = get().lastInstallRequest;
      if (!last) {
        return undefined;
      }
      return get().installPlugin(last.pluginId, last.options);
    },

    async cancelInstall(pluginId) {
      set({ cancelingInstallPluginId: pluginId });
      try {
        const reply = await desktopApi.cancelPluginInstall(pluginId);
        if (!reply.canceled) {
          set({ cancelingInstallPluginId: null });
          notify.error(toErrorMessage(reply.message, FALLBACK.cancelInstall));
        }
      } catch (error) {
        set({ cancelingInstallPluginId: null });
        notify.error(toErrorMessage(error, FALLBACK.cancelInstall));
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
        notify.success(`${name} was deleted.`);
        void get().loadApp({ silent: true });
        return reply;
      } catch (error) {
        set({ uninstallingPluginId: null });
        notify.error(toErrorMessage(error, FALLBACK.uninstallPlugin));
        return undefined;
      }
    },

    async adoptInstallation(pluginId) {
      set({ adoptingPluginId: pluginId });
      try {
        await desktopApi.adoptInstallation(pluginId);
      } catch (error) {
        set({ adoptingPluginId: null });
        notify.error(toErrorMessage(error, FALLBACK.adoptInstallation));
        return;
      }
      set({ adoptingPluginId: null });
      notify.success(`This installation is now managed by ${APP_NAME}.`);
      await get().loadApp();
    },

    async openExternal(url) {
      try {
        await desktopApi.openExternal(url);
      } catch (error) {
        notify.error(toErrorMessage(error, FALLBACK.openExternal));
      }
    },

    async openLocalPath(path) {
      try {
        await desktopApi.openLocalPath(path);
      } catch (error) {
        notify.error(toErrorMessage(error, FALLBACK.openLocalPath));
      }
    },

    async revealPath(path) {
      try {
        await desktopApi.revealPath(path);
      } catch (error) {
        notify.error(toErrorMessage(error, FALLBACK.revealPath));
      }
    },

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
