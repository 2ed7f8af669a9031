// The install flow as the screens run it: the store installs and records the
// reply; here the user is asked before files are overwritten, a manual-only
// add-on's page is opened, and the outcome is told as a toast.

import { appActions } from "./appActions";
import { notify } from "./notify";
import type { InstallResponse } from "../lib/types";
import { toErrorMessage } from "../lib/desktopApi";
import { appStore, FALLBACK, type InstallOptions } from "../store";

/** The text of the overwrite question for a FILE_CONFLICT reply (at most six files listed). */
function conflictConfirmationText(reply: InstallResponse): string {
  const files = (reply.conflicts ?? []).slice(0, 6);
  return `${reply.message}\n\n${files.join("\n")}\n\nContinue and overwrite these files?`;
}

function textMember(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

/** The page to open for an add-on that only installs by hand: its manual install page, else its homepage. */
function manualInstallPage(pluginId: string): string | undefined {
  const entry = appStore.getState().bootstrap?.plugins.find((item) => item.id === pluginId);
  return entry ? textMember(entry.manualInstallUrl) ?? textMember(entry.homepageUrl) : undefined;
}

function announceSuccess(reply: InstallResponse): void {
  if (reply.installerStarted) {
    notify.success(reply.message);
  } else if (reply.manualInstallerPath) {
    notify.plain(reply.message);
  } else if (reply.installedPlugin) {
    notify.success(reply.message);
  }
}

/** Installs a plugin; resolves with the back end's reply, or nothing when the call failed. */
export async function installPlugin(pluginId: string, options: InstallOptions = {}): Promise<InstallResponse | undefined> {
  const outcome = await appStore.getState().installPlugin(pluginId, options);
  if (outcome.error !== undefined) {
    notify.error(outcome.error);
    return undefined;
  }
  const { reply } = outcome;
  if (reply.success) {
    announceSuccess(reply);
    return reply;
  }
  switch (reply.code) {
    case "CANCELED":
    case "REVIEW_REQUIRED":
      return reply;
    case "MANUAL_ONLY": {
      const url = manualInstallPage(pluginId);
      if (url) {
        await appActions.openExternal(url);
      }
      return reply;
    }
    case "FILE_CONFLICT":
      if (!options.overwrite && window.confirm(conflictConfirmationText(reply))) {
        return installPlugin(pluginId, { ...options, overwrite: true });
      }
      break;
  }
  notify.error(toErrorMessage(reply.message, FALLBACK.installPlugin));
  return reply;
}

/** Runs the last install again with its options; does nothing when none was started. */
export async function retryLastInstall(): Promise<InstallResponse | undefined> {
  const last = appStore.getState().lastInstallRequest;
  return last ? installPlugin(last.pluginId, last.options) : undefined;
}

const installFlow = { installPlugin, retryLastInstall };

/** The install flow for a component: stable functions, the same on every render. */
export function useInstallPlugin(): typeof installFlow {
  return installFlow;
}
