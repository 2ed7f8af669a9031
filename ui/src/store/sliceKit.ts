// What the slices of the page store share: the slice type, how an action
// tells how it ended, the fallback texts of failed calls, and the lookups in
// the held bootstrap reply.

import type { StateCreator, StoreApi } from "zustand";
import { toErrorMessage } from "../lib/desktopApi";
import type { BootstrapPayload } from "../lib/types";
import type { AppStore } from "./appStore";

/** One concern's fields and actions; it is given the whole store's `set`, `get` and api. */
export type AppSlice<T> = StateCreator<AppStore, [], [], T>;

type SetAppStore = StoreApi<AppStore>["setState"];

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

/** Runs one back-end call whose only result is whether it failed. */
export async function attempt(call: () => Promise<unknown>, fallback: string): Promise<ActionOutcome> {
  try {
    await call();
    return {};
  } catch (error) {
    return { error: toErrorMessage(error, fallback) };
  }
}

/** Replaces part of the held bootstrap; nothing happens without one. */
export function patchBootstrap(set: SetAppStore, change: (bootstrap: BootstrapPayload) => BootstrapPayload): void {
  set((state) => (state.bootstrap ? { bootstrap: change(state.bootstrap) } : {}));
}

export function findEntry(bootstrap: BootstrapPayload | null, pluginId: string) {
  return bootstrap?.plugins.find((entry) => entry.id === pluginId);
}

export function findRecord(bootstrap: BootstrapPayload | null, pluginId: string) {
  return bootstrap?.installedPlugins.find((record) => record.pluginId === pluginId);
}
