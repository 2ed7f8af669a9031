import { useRef } from "react";
import { LoaderCircle } from "lucide-react";
import { Button } from "../../components/Button";
import { useModalFocus } from "../../components/modalFocus";
import { OVERLAY_BACKDROP, OVERLAY_LAYER } from "../../components/overlayLayers";
import { useToastClearance } from "../../components/toastPlacement";
import { classNames } from "../../lib/classNames";
import type { AppUpdateProgressEvent, AppUpdateSnapshot } from "../../lib/types";
import { appStore, type AppUpdateStatus } from "../../store";
import { notify } from "../../components/notify";
import { appActions } from "../../components/appActions";

const BYTES_PER_MB = 1_048_576;

/** The download's progress as the dialog writes it. */
export function updateProgressLabel(progress: AppUpdateProgressEvent | null | undefined): string {
  if (!progress) {
    return "Preparing update…";
  }
  if (typeof progress.progressPercent === "number" && Number.isFinite(progress.progressPercent)) {
    return `${Math.round(progress.progressPercent)}%`;
  }
  if (typeof progress.totalBytes === "number" && progress.totalBytes > 0) {
    const downloaded = (progress.downloadedBytes / BYTES_PER_MB).toFixed(1);
    const total = (progress.totalBytes / BYTES_PER_MB).toFixed(1);
    return `${downloaded} MB / ${total} MB`;
  }
  return progress.message;
}

/** Width of the progress bar in percent: at least 8, so the bar is always visible. */
export function updateProgressWidth(progress: AppUpdateProgressEvent | null | undefined, status: AppUpdateStatus): number {
  const percent = progress?.progressPercent;
  if (typeof percent === "number" && Number.isFinite(percent)) {
    return Math.min(100, Math.max(8, percent));
  }
  return status === "ready-to-restart" ? 100 : 8;
}

export const NO_UPDATE_URL_MESSAGE =
  "This app update is no longer available. Check for updates again to refresh the release metadata.";

/** Whether a snapshot offers a page to download the update by hand. */
export function hasManualDownload(snapshot: AppUpdateSnapshot | null | undefined): boolean {
  return Boolean(snapshot?.manualFallbackUrl || snapshot?.selectedAssetUrl);
}

/**
 * Refreshes the release data with a silent check, then opens the manual
 * download (or the selected asset) in the system's browser.
 */
export async function runManualDownload(): Promise<void> {
  const refreshed = await appActions.checkForAppUpdate({ silent: true });
  const snapshot = refreshed ?? appStore.getState().appUpdate;
  const url = snapshot?.manualFallbackUrl || snapshot?.selectedAssetUrl;
  if (!url) {
    notify.error(snapshot?.message || NO_UPDATE_URL_MESSAGE);
    return;
  }
  await appActions.openExternal(url);
}

// ---- Dialog --------------------------------------------------------------------------

const HIDDEN_STATUSES = new Set(["no-update", "disabled", "idle", "checking"]);

export const UPDATE_FAILED_LABEL = "Update failed";
export const UPDATE_FAILED_TITLE = "The app update could not go on";

export interface AppUpdateDialogProps {
  snapshot: AppUpdateSnapshot | null;
  status: AppUpdateStatus;
  progress: AppUpdateProgressEvent | null;
  applying: boolean;
  required: boolean;
  onDismiss: () => void;
  onDownload: () => void;
  onInstall: () => void;
  onRetry: () => void;
  /** Opens the manual download; by default the refreshing sequence above, offered when the snapshot has a URL. */
  onManualDownload?: () => void;
  /** Stops the running download; offered while downloading when wired. */
  onCancelDownload?: () => void;
  /** A cancel was asked for and the download is stopping. */
  canceling?: boolean;
}

/** The newer-build notice at the bottom right, over a layer that covers the window. */
export function AppUpdateDialog({
  snapshot,
  status,
  progress,
  applying,
  required,
  onDismiss,
  onDownload,
  onInstall,
  onRetry,
  onManualDownload,
  onCancelDownload,
  canceling = false,
}: AppUpdateDialogProps) {
  const dismissedFailure = appStore((state) => state.dismissedAppUpdateFailure);
  const toastClearance = useToastClearance();
  const overlay = useRef<HTMLDivElement>(null);

  const shown =
    snapshot !== null &&
    !HIDDEN_STATUSES.has(status) &&
    !(status === "failed" && dismissedFailure !== null && dismissedFailure === snapshot.message);
  // Escape does what the dialog's own put-off button does, where it has one.
  const offersLater = (status === "update-available" || status === "update-required") && !required;
  const escape = !shown
    ? undefined
    : status === "failed"
      ? () => appStore.getState().dismissAppUpdateFailure(snapshot.message)
      : offersLater
        ? onDismiss
        : undefined;
  useModalFocus("app-update", shown, overlay, { onEscape: escape });

  if (!snapshot || !shown) {
    return null;
  }
  const failed = status === "failed";

  const showsDownload = status === "downloading" || status === "ready-to-restart";
  const manualDownload = hasManualDownload(snapshot)
    ? (onManualDownload ?? (() => void runManualDownload()))
    : undefined;
  const label = failed ? UPDATE_FAILED_LABEL : required ? "Update required" : "Update available";
  const title =
    status === "ready-to-restart"
      ? "Restart to finish updating"
      : failed
        ? UPDATE_FAILED_TITLE
        : required
          ? "This app build needs an update"
          : "A newer app build is ready";

  return (
    <div
      ref={overlay}
      className={classNames(OVERLAY_BACKDROP, OVERLAY_LAYER.appUpdateDialog, "flex items-end justify-end p-6")}
    >
      <section
        ref={toastClearance}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid="app-update-dialog"
        data-status={status}
        className="flex max-h-[calc(100vh-3rem)] w-full max-w-md flex-col rounded-2xl border border-white/10 bg-background-dark p-5 shadow-panel"
      >
        <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">
          {label}
        </p>
        <h2 className="mt-1 text-lg font-semibold text-white">{title}</h2>
        {/* The body scrolls, so a long message or notes never push the buttons out of the window. */}
        <div data-testid="app-update-body" className="-mr-2 min-h-0 flex-1 overflow-y-auto pr-2">
          {snapshot.message ? (
            <p data-testid="app-update-message" className="mt-2 break-words text-sm text-slate-300">
              {snapshot.message}
            </p>
          ) : null}

          <div
            data-testid="app-update-info"
            className="mt-4 space-y-1.5 rounded-xl border border-white/10 bg-white/[0.03] p-3 text-[13px]"
          >
            <p className="font-medium text-white">
              {`v${snapshot.currentVersion}${snapshot.latestVersion ? ` → v${snapshot.latestVersion}` : ""}`}
            </p>
            <p className="text-slate-400">{`Channel: ${snapshot.updateChannel}`}</p>
            {snapshot.selectedAssetName ? (
              <span className="inline-flex max-w-full truncate rounded-full border border-white/10 bg-white/[0.04] px-2 py-0.5 font-mono text-[11px] text-slate-300">
                {snapshot.selectedAssetName}
              </span>
            ) : null}
            {snapshot.selectedAssetReason ? <p className="text-slate-400">{snapshot.selectedAssetReason}</p> : null}
          </div>

          {showsDownload ? (
            <div data-testid="app-update-progress" className="mt-4">
              <div className="flex items-center justify-between text-[12px]">
                <span className="font-medium text-slate-300">Download</span>
                <span className="text-slate-400">{updateProgressLabel(progress)}</span>
              </div>
              <div className="mt-1.5 h-2 w-full overflow-hidden rounded-full bg-slate-500/30">
                <div
                  data-testid="app-update-progress-bar"
                  className="h-full rounded-full bg-primary transition-all"
                  style={{ width: `${updateProgressWidth(progress, status)}%` }}
                />
              </div>
            </div>
          ) : null}

          {snapshot.releaseNotes ? (
            <div
              data-testid="app-update-notes"
              className="mt-4 max-h-48 min-h-0 overflow-y-auto whitespace-pre-wrap break-words rounded-xl border border-white/10 bg-white/[0.02] p-3 text-[13px] leading-5 text-slate-300"
            >
              {snapshot.releaseNotes}
            </div>
          ) : null}
        </div>

        <div className="mt-5 flex flex-wrap items-center justify-end gap-2">
          {status === "update-available" || status === "update-required" ? (
            <>
              {!required ? (
                <Button variant="secondary" onClick={onDismiss}>
                  Remind me later
                </Button>
              ) : null}
              <Button onClick={onDownload}>Update</Button>
            </>
          ) : null}
          {status === "downloading" && onCancelDownload ? (
            <Button variant="secondary" disabled={canceling} onClick={onCancelDownload}>
              {canceling ? "Canceling…" : "Cancel download"}
            </Button>
          ) : null}
          {status === "downloading" ? (
            <Button disabled>
              <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
              Downloading update...
            </Button>
          ) : null}
          {status === "ready-to-restart" ? (
            <Button disabled={applying} onClick={onInstall}>
              {applying ? "Applying update..." : "Restart to finish updating"}
            </Button>
          ) : null}
          {failed ? (
            <>
              <Button variant="ghost" onClick={() => appStore.getState().dismissAppUpdateFailure(snapshot.message)}>
                Dismiss
              </Button>
              {manualDownload ? (
                <Button variant="secondary" onClick={manualDownload}>
                  Manual download
                </Button>
              ) : null}
              <Button onClick={onRetry}>Retry</Button>
            </>
          ) : null}
        </div>
      </section>
    </div>
  );
}
