// The installed library: removing a tracked add-on, adopting one installed by
// other means, and opening what is on disk or on the web.

import { APP_NAME } from "../lib/appInfo";
import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import type { InstallHistoryEntry, UninstallPluginResponse } from "../lib/types";
import { attempt, FALLBACK, findEntry, findRecord, patchBootstrap, type ActionOutcome, type AppSlice } from "./sliceKit";

export interface LibraryFields {
  uninstallingPluginId: string | null;
  adoptingPluginId: string | null;
}

export interface LibraryActions {
  uninstallPlugin(pluginId: string): Promise<ActionOutcome<UninstallPluginResponse>>;
  /** Puts an installation under management; the caller then loads the app again. */
  adoptInstallation(pluginId: string): Promise<ActionOutcome>;
  openExternal(url: string): Promise<ActionOutcome>;
  openLocalPath(path: string): Promise<ActionOutcome>;
  revealPath(path: string): Promise<ActionOutcome>;
}

export type LibrarySlice = LibraryFields & LibraryActions;

export function initialLibraryFields(): LibraryFields {
  return { uninstallingPluginId: null, adoptingPluginId: null };
}

export const createLibrarySlice: AppSlice<LibrarySlice> = (set, get) => ({
  ...initialLibraryFields(),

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
      patchBootstrap(set, (held) => ({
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
});
