import { Button } from "../components/Button";
import { OVERLAY_BACKDROP, OVERLAY_LAYER } from "../components/overlayLayers";
import { classNames } from "../lib/classNames";
import type { AppUpdateProgressEvent, AppUpdateSnapshot } from "../lib/types";
import type { AppUpdateStatus } from "../store/appUpdate";

export interface UpdateDialogProps {
  snapshot: AppUpdateSnapshot | null;
  status: AppUpdateStatus;
  progress: AppUpdateProgressEvent | null;
  applying: boolean;
  required: boolean;
  onDismiss: () => void;
  onDownload: () => void;
  onInstall: () => void;
  onRetry: () => void;
}

/** Stands in for the app update dialog: the snapshot's message and the action of its status. */
export function PlaceholderUpdateDialog({
  snapshot,
  status,
  applying,
  required,
  onDismiss,
  onDownload,
  onInstall,
  onRetry,
}: UpdateDialogProps) {
  if (!snapshot || status === "no-update" || status === "disabled" || status === "idle" || status === "checking") {
    return null;
  }
  return (
    <div className={classNames(OVERLAY_BACKDROP, OVERLAY_LAYER.appUpdateDialog, "flex items-end justify-end p-6")}>
      <section
        role="dialog"
        aria-label="App update"
        data-testid="app-update-dialog"
        data-status={status}
        className="w-full max-w-md rounded-2xl border border-white/10 bg-background-dark p-5 shadow-panel"
      >
        <p className="text-sm text-slate-300">{snapshot.message}</p>
        <p className="mt-2 text-xs text-slate-500">
          {`v${snapshot.currentVersion}${snapshot.latestVersion ? ` → v${snapshot.latestVersion}` : ""}`}
        </p>
        <div className="mt-4 flex justify-end gap-2">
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
          {status === "downloading" ? <Button disabled>Downloading update...</Button> : null}
          {status === "ready-to-restart" ? (
            <Button disabled={applying} onClick={onInstall}>
              {applying ? "Applying update..." : "Restart to finish updating"}
            </Button>
          ) : null}
          {status === "failed" ? <Button onClick={onRetry}>Retry</Button> : null}
        </div>
      </section>
    </div>
  );
}
