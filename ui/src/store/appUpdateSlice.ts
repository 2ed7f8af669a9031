// The application's own update: the held snapshot and its status, checks,
// the download and its progress, the install, and what the user put away.

import { baseEventProperties, trackEvent } from "../lib/analytics";
import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import type { AppUpdateProgressEvent, AppUpdateSnapshot } from "../lib/types";
import { failedSnapshot, type AppUpdateStatus } from "./appUpdate";
import { FALLBACK, type ActionOutcome, type AppSlice } from "./sliceKit";
import { readStored, removeStored, writeStored } from "./storage";

// The version rule of update snapshots (it brings the semver package) is
// asked for as a module of its own. The desktop build puts it in the entry
// script (vite.config.ts), so there it is in at once; where it comes as a
// script of its own, a check or download that comes back before it is in
// waits for it, and one that cannot load fails that check or download.
const updateRule = import("./updateClassify");
updateRule.catch(() => {});

export const DISMISSED_APP_UPDATE_KEY = "kestrova.dismissed-app-update-version";

/** How an update check ended: the snapshot on success, the text of the failure otherwise. */
export type UpdateCheckOutcome = { snapshot: AppUpdateSnapshot; error?: undefined } | { snapshot?: undefined; error: string };

export interface CheckOptions {
  silent?: boolean;
  forcePrompt?: boolean;
  /** The reply of a check already asked for (the desktop window's start-up check), taken instead of asking again. */
  reply?: Promise<AppUpdateSnapshot>;
}

export interface AppUpdateFields {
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
  /**
   * The failure text whose form the user put away. A failed check would
   * otherwise keep the whole window covered (an offline start, for instance);
   * the form stays away while later checks fail with the same text, and comes
   * back for a different failure or once a check gives any other result.
   */
  dismissedAppUpdateFailure: string | null;
}

export interface AppUpdateActions {
  checkForAppUpdate(options?: CheckOptions): Promise<UpdateCheckOutcome>;
  downloadAppUpdate(): Promise<ActionOutcome<AppUpdateSnapshot>>;
  /** Stops the running update download; the dialog then goes away and nothing downloaded is kept. */
  cancelAppUpdateDownload(): Promise<ActionOutcome>;
  installAppUpdate(): Promise<ActionOutcome>;
  dismissAppUpdate(): void;
  /** Puts the failed form away while checks keep failing with this text. */
  dismissAppUpdateFailure(message: string): void;
  handleAppUpdateProgress(event: AppUpdateProgressEvent): void;
}

export type AppUpdateSlice = AppUpdateFields & AppUpdateActions;

/** The fields as the page starts, with the stored dismissed version read now. */
export function initialAppUpdateFields(): AppUpdateFields {
  return {
    appUpdate: null,
    appUpdateStatus: "idle",
    appUpdateProgress: null,
    appUpdateDownloadFrom: null,
    isCheckingAppUpdate: false,
    isApplyingAppUpdate: false,
    isCancelingAppUpdate: false,
    dismissedAppUpdateVersion: readStored(DISMISSED_APP_UPDATE_KEY),
    dismissedAppUpdateFailure: null,
  };
}

export const createAppUpdateSlice: AppSlice<AppUpdateSlice> = (set, get, api) => {
  // A put-away failure holds only while checks keep failing: any other status
  // the store takes, however it is set, brings the form back for the next one.
  api.subscribe((state, previous) => {
    const status = state.appUpdateStatus;
    if (status !== previous.appUpdateStatus && status !== "failed" && status !== "checking") {
      if (get().dismissedAppUpdateFailure !== null) {
        set({ dismissedAppUpdateFailure: null });
      }
    }
  });

  return {
    ...initialAppUpdateFields(),

    async checkForAppUpdate(options = {}) {
      const { forcePrompt = false } = options;
      set({ appUpdateStatus: "checking", appUpdateProgress: null, isCheckingAppUpdate: true });
      try {
        const [snapshot, { classifyAppUpdate }] = await Promise.all([options.reply ?? desktopApi.checkAppUpdate(), updateRule]);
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

    dismissAppUpdateFailure(message) {
      set({ dismissedAppUpdateFailure: message });
    },

    handleAppUpdateProgress(event) {
      console.debug("handleAppUpdateProgress:", event);
      set({ appUpdateProgress: event, appUpdateStatus: event.stage === "finished" ? "ready-to-restart" : "downloading" });
    },
  };
};
