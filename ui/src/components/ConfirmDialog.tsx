import { useId, useRef } from "react";
import { createPortal } from "react-dom";
import { TriangleAlert } from "lucide-react";
import { classNames } from "../lib/classNames";
import { Button } from "./Button";
import { DialogCloseButton } from "./DialogCloseButton";
import { AUTOFOCUS_ATTRIBUTE, useModalFocus } from "./modalFocus";
import { OVERLAY_BACKDROP, OVERLAY_LAYER } from "./overlayLayers";
import { useToastClearance } from "./toastPlacement";

export type ConfirmDialogTone = "danger" | "primary";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  description: string;
  confirmLabel: string;
  cancelLabel?: string;
  busy?: boolean;
  tone?: ConfirmDialogTone;
  onCancel: () => void;
  onConfirm: () => void;
}

/**
 * A centred confirmation card over the window. It never closes itself: the
 * owner decides what cancel and confirm do, and closes it.
 */
export function ConfirmDialog({
  open,
  title,
  description,
  confirmLabel,
  cancelLabel = "Cancel",
  busy = false,
  tone = "danger",
  onCancel,
  onConfirm,
}: ConfirmDialogProps) {
  const titleId = useId();
  const descriptionId = useId();
  const toastClearance = useToastClearance();
  const overlay = useRef<HTMLDivElement>(null);
  const latest = useRef({ busy, onCancel });
  latest.current = { busy, onCancel };
  useModalFocus("confirm", open, overlay, {
    onEscape: () => {
      if (!latest.current.busy) {
        latest.current.onCancel();
      }
    },
  });
  if (!open) {
    return null;
  }
  const danger = tone === "danger";
  // On the body, so no layout of the opener's screen (a parent's spacing, a
  // scrolling or transformed box) shifts or clips the layer over the window.
  return createPortal(
    <div
      ref={overlay}
      data-testid="confirm-dialog"
      className={classNames(OVERLAY_BACKDROP, OVERLAY_LAYER.confirmDialog, "flex items-center justify-center p-6")}
    >
      <div
        ref={toastClearance}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        className="relative w-full max-w-md rounded-2xl border border-white/10 bg-background-dark p-6 shadow-panel"
      >
        <DialogCloseButton onClick={onCancel} disabled={busy} className="absolute right-4 top-4 h-8 w-8" />
        <div className="flex items-start gap-4 pr-8">
          <div
            className={classNames(
              "flex h-10 w-10 shrink-0 items-center justify-center rounded-xl",
              danger ? "bg-red-500/10 text-red-500" : "bg-primary/10 text-primary",
            )}
          >
            <TriangleAlert className="h-5 w-5" aria-hidden="true" />
          </div>
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-base font-semibold text-white">
              {title}
            </h2>
            <p id={descriptionId} className="mt-1 text-sm text-slate-400">
              {description}
            </p>
          </div>
        </div>
        <div className="mt-6 flex flex-wrap items-center justify-end gap-3">
          <Button variant="secondary" onClick={onCancel} disabled={busy} {...{ [AUTOFOCUS_ATTRIBUTE]: "" }}>
            {cancelLabel}
          </Button>
          {danger ? (
            <button
              type="button"
              onClick={onConfirm}
              disabled={busy}
              data-tone="danger"
              className="inline-flex h-10 shrink-0 items-center justify-center gap-2 rounded-lg border border-red-600 bg-red-600 px-4 text-sm font-medium text-on-accent transition-colors hover:border-red-700 hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-60"
            >
              {busy ? "Working…" : confirmLabel}
            </button>
          ) : (
            <Button variant="outline" onClick={onConfirm} disabled={busy} data-tone={tone}>
              {busy ? "Working…" : confirmLabel}
            </Button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
