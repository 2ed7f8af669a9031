import type { AppUpdateSnapshot } from "../lib/types";

/**
 * The page's update status: "idle", "checking", "downloading", a classified
 * result ("no-update", "update-available", "update-required", "disabled",
 * "failed", "ready-to-restart") or a back-end status passed through.
 */
export type AppUpdateStatus =
  | "idle"
  | "checking"
  | "downloading"
  | "no-update"
  | "update-available"
  | "update-required"
  | "disabled"
  | "failed"
  | "ready-to-restart"
  | (string & {});

/** A snapshot standing in for a failed check when none was held before. */
export function failedSnapshot(message: string, currentVersion: string, betaUpdates: boolean): AppUpdateSnapshot {
  return {
    status: "failed",
    message,
    currentVersion,
    latestVersion: null,
    minimumSupportedVersion: null,
    releaseNotes: null,
    publishedAt: null,
    updateChannel: betaUpdates ? "beta" : "stable",
    releaseTag: null,
    releaseUrl: null,
    selectedAssetName: null,
    selectedAssetReason: null,
    selectedAssetUrl: null,
    selectedAssetSize: null,
    manualFallbackName: null,
    manualFallbackReason: null,
    manualFallbackUrl: null,
    manualFallbackSize: null,
  };
}

const DIALOG_STATUSES = new Set(["update-available", "update-required", "downloading", "ready-to-restart"]);

/** Whether the app update dialog is laid over the window. */
export function shouldShowAppUpdateDialog(snapshot: AppUpdateSnapshot | null, status: AppUpdateStatus): boolean {
  if (!snapshot) {
    return false;
  }
  if (DIALOG_STATUSES.has(status)) {
    return true;
  }
  return (
    status === "failed" &&
    Boolean(snapshot.latestVersion || snapshot.manualFallbackUrl || snapshot.selectedAssetUrl || snapshot.status === "failed")
  );
}

/** Whether an update is pending that the user must act on. */
export function isAppUpdatePending(status: AppUpdateStatus): boolean {
  return status === "update-available" || status === "update-required";
}

/**
 * Whether the dialog shows the required form: for a required update, and
 * while a download started from one runs or waits for the restart. An
 * optional update can always be put off.
 */
export function isAppUpdateRequired(status: AppUpdateStatus, downloadFrom: AppUpdateStatus | null): boolean {
  if (status === "update-required") {
    return true;
  }
  return (status === "downloading" || status === "ready-to-restart") && downloadFrom === "update-required";
}

/** Whether the user put this optional update off with "Remind me later". */
export function isAppUpdatePutOff(
  snapshot: AppUpdateSnapshot | null,
  status: AppUpdateStatus,
  dismissedVersion: string | null,
): boolean {
  return (
    status === "update-available" &&
    dismissedVersion !== null &&
    Boolean(snapshot?.latestVersion) &&
    snapshot?.latestVersion === dismissedVersion
  );
}

/** Background checks stay away while a downloaded or downloading update waits, so it is not thrown away. */
export function blocksBackgroundCheck(status: AppUpdateStatus, isApplying: boolean): boolean {
  return isApplying || status === "downloading" || status === "ready-to-restart";
}
