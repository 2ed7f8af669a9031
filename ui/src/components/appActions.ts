// The store's actions as the screens run them: each shows how it ended as a
// toast (the store itself only keeps state and calls the back end).

import { appStore, onLoadFailure, type ActionOutcome, type CheckOptions, type LoadOptions } from "../store";
import type { AppSettings } from "../lib/types";
import { notify } from "./notify";

// Every failed load is told as an error toast, also the reloads that actions start on their own.
onLoadFailure((text) => notify.error(text));

/** Shows an outcome: the success message first, then the failure's text. */
export function showOutcome<T>(outcome: ActionOutcome<T>): T | undefined {
  if (outcome.message !== undefined) {
    notify.success(outcome.message);
  }
  if (outcome.error !== undefined) {
    notify.error(outcome.error);
  }
  return outcome.value;
}

const store = () => appStore.getState();

async function run<T>(outcome: Promise<ActionOutcome<T>>): Promise<T | undefined> {
  return showOutcome(await outcome);
}

export const appActions = {
  loadApp: (options?: LoadOptions) => store().loadApp(options),

  /** A check the user asked for tells its result; a silent one shows nothing. */
  async checkForAppUpdate(options: CheckOptions = {}) {
    const outcome = await store().checkForAppUpdate(options);
    if (!options.silent) {
      if (outcome.error !== undefined) {
        notify.error(outcome.error);
      } else {
        const status = store().appUpdateStatus;
        if (status === "no-update") {
          notify.success("You are already on the latest desktop app build.");
        } else if (status === "disabled") {
          notify.plain(outcome.snapshot.message);
        } else if (status === "failed") {
          notify.error(outcome.snapshot.message);
        }
      }
    }
    return outcome.snapshot;
  },

  downloadAppUpdate: () => run(store().downloadAppUpdate()),
  cancelAppUpdateDownload: () => run(store().cancelAppUpdateDownload()),
  installAppUpdate: () => run(store().installAppUpdate()),
  detectObs: () => run(store().detectObs()),
  chooseObsDirectory: () => run(store().chooseObsDirectory()),
  saveObsPath: (path: string) => run(store().saveObsPath(path)),
  updateSettings: (patch: Partial<AppSettings>) => run(store().updateSettings(patch)),
  clearCache: () => run(store().clearCache()),
  exportLogs: () => run(store().exportLogs()),

  async resetAppData() {
    const outcome = await store().resetAppData();
    showOutcome(outcome);
    if (outcome.error === undefined) {
      await store().loadApp();
    }
  },

  cancelInstall: (pluginId: string) => run(store().cancelInstall(pluginId)),

  async uninstallPlugin(pluginId: string) {
    const reply = await run(store().uninstallPlugin(pluginId));
    if (reply) {
      void store().loadApp({ silent: true });
    }
    return reply;
  },

  async adoptInstallation(pluginId: string) {
    const outcome = await store().adoptInstallation(pluginId);
    showOutcome(outcome);
    if (outcome.error === undefined) {
      await store().loadApp();
    }
  },

  openExternal: (url: string) => run(store().openExternal(url)),
  openLocalPath: (path: string) => run(store().openLocalPath(path)),
  revealPath: (path: string) => run(store().revealPath(path)),
};
