// Installing an add-on: the install itself, its cancellation, and the
// progress record that the install panel and banner show.

import { pluginEventProperties, trackEvent } from "../lib/analytics";
import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import type { InstallProgressEvent, InstallRequest, InstallResponse } from "../lib/types";
import {
  canceledRecord,
  failedRecord,
  installSourceOf,
  preparingRecord,
  type InstallOptions,
  type InstallProgressRecord,
  type LastInstallRequest,
} from "./installProgress";
import { FALLBACK, findEntry, findRecord, patchBootstrap, type ActionOutcome, type AppSlice } from "./sliceKit";

/** How an install ended: the back end's reply, or the text of the rejected call. */
export type InstallOutcome = { reply: InstallResponse; error?: undefined } | { reply?: undefined; error: string };

export interface InstallFields {
  cancelingInstallPluginId: string | null;
  installProgress: InstallProgressRecord | null;
  isInstallProgressVisible: boolean;
  lastInstallResponse: InstallResponse | null;
  lastInstallRequest: LastInstallRequest | null;
}

export interface InstallActions {
  installPlugin(pluginId: string, options?: InstallOptions): Promise<InstallOutcome>;
  cancelInstall(pluginId: string): Promise<ActionOutcome>;
  showInstallProgress(): void;
  hideInstallProgress(): void;
  clearInstallProgress(): void;
  handleInstallProgress(event: InstallProgressEvent): void;
}

export type InstallSlice = InstallFields & InstallActions;

export function initialInstallFields(): InstallFields {
  return {
    cancelingInstallPluginId: null,
    installProgress: null,
    isInstallProgressVisible: false,
    lastInstallResponse: null,
    lastInstallRequest: null,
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

export const createInstallSlice: AppSlice<InstallSlice> = (set, get) => ({
  ...initialInstallFields(),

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
      patchBootstrap(set, (held) => ({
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
});
