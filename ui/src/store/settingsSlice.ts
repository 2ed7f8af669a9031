// The user's settings and the housekeeping of the settings screen: clearing
// the cache, exporting diagnostics, resetting the local app data.

import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import type { AppSettings } from "../lib/types";
import { DISMISSED_APP_UPDATE_KEY } from "./appUpdateSlice";
import { CATALOG_VIEW_MODE_KEY, DEFAULT_CATEGORY } from "./browseSlice";
import { FALLBACK, patchBootstrap, type ActionOutcome, type AppSlice } from "./sliceKit";
import { removeStored, writeStored } from "./storage";

export interface SettingsFields {
  isSettingsWorking: boolean;
}

export interface SettingsActions {
  updateSettings(patch: Partial<AppSettings>): Promise<ActionOutcome>;
  clearCache(): Promise<ActionOutcome>;
  /** Exports the diagnostics and reveals the written file in the file manager. */
  exportLogs(): Promise<ActionOutcome>;
  /** Resets the back end's and the page's state; the caller then loads the app again. */
  resetAppData(): Promise<ActionOutcome>;
}

export type SettingsSlice = SettingsFields & SettingsActions;

export function initialSettingsFields(): SettingsFields {
  return { isSettingsWorking: false };
}

export const createSettingsSlice: AppSlice<SettingsSlice> = (set, get) => {
  const withSettings = (settings: AppSettings) => patchBootstrap(set, (bootstrap) => ({ ...bootstrap, settings }));

  return {
    ...initialSettingsFields(),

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
  };
};
