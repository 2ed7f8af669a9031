import { useEffect, useId, useRef, useState, type MouseEvent } from "react";
import { useNavigate } from "react-router-dom";
import { appActions } from "../../components/appActions";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { DialogCloseButton } from "../../components/DialogCloseButton";
import { useModalFocus } from "../../components/modalFocus";
import { OVERLAY_BACKDROP, OVERLAY_LAYER } from "../../components/overlayLayers";
import { useToastClearance } from "../../components/toastPlacement";
import { panelButtons } from "./panelButtons";
import { PHASE_VIEWS } from "./phaseViews";
import { useInstallPlugin } from "../../components/installFlow";
import { classNames } from "../../lib/classNames";
import type { InstallResponse, PluginCatalogEntry } from "../../lib/types";
import { appStore, type InstallProgressRecord, type LastInstallRequest } from "../../store";
import {
  cancelTexts,
  installPanelSubtitle,
  installPanelTitle,
  installPhase,
  installSourceUrl,
  isInstallRunning,
  textOrNull,
} from "./installRules";

export interface InstallPanelViewProps {
  open: boolean;
  progress: InstallProgressRecord | null;
  /** The catalog entry of the record's plugin; may be missing. */
  plugin?: PluginCatalogEntry | null;
  lastReply: InstallResponse | null;
  lastRequest?: LastInstallRequest | null;
  canceling: boolean;
  onClear: () => void;
  onHide: () => void;
  onCancelInstall?: () => void;
  onRetry?: () => void;
  onOpenLocation?: (path: string) => void;
  onOpenInstaller?: () => void;
  onOpenSource?: () => void;
  onViewPlugin?: () => void;
}

/**
 * The modal panel over the window that follows one install from its start to
 * its outcome. Its inputs are the store's install fields and actions; optional
 * actions that are not wired leave their buttons out.
 */
export function InstallPanelView(props: InstallPanelViewProps) {
  const { open, progress, plugin: entry, lastReply: reply, lastRequest, canceling } = props;
  const [confirmOpen, setConfirmOpen] = useState(false);
  const titleId = useId();
  const toastClearance = useToastClearance();
  const overlay = useRef<HTMLDivElement>(null);
  const pluginId = progress?.pluginId ?? null;
  // Escape is the frame's: it hides or clears the panel by the install's state.
  useModalFocus("install-panel", open && progress !== null, overlay);

  // The cancel confirmation belongs to one plugin's install on show.
  useEffect(() => {
    setConfirmOpen(false);
  }, [pluginId, open]);

  if (!open || !progress) {
    return null;
  }

  // A refusal without a final event (existing files, for one) has no view of
  // its own: the last event's view stays, no longer running.
  const phase = installPhase(progress, reply);
  const running = isInstallRunning(progress, reply, lastRequest);
  const cancel = cancelTexts(phase);
  const title = installPanelTitle(phase, entry, reply);

  const close = () => {
    if (canceling) {
      return;
    }
    if (running) {
      props.onHide();
    } else {
      props.onClear();
    }
  };
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) {
      close();
    }
  };

  const PhaseView = PHASE_VIEWS[phase];
  const body = (
    <PhaseView
      progress={progress}
      entry={entry}
      reply={reply}
      buttons={panelButtons({
        entry,
        reply,
        canceling,
        onClose: close,
        onViewPlugin: props.onViewPlugin,
        onOpenSource: props.onOpenSource,
        onOpenLocation: props.onOpenLocation,
      })}
      onRetry={props.onRetry}
      onOpenSource={props.onOpenSource}
      onOpenInstaller={props.onOpenInstaller}
      onOpenLocation={props.onOpenLocation}
      onAskCancel={running && props.onCancelInstall ? () => setConfirmOpen(true) : undefined}
      canceling={canceling}
      cancelLabel={cancel.label}
    />
  );

  return (
    <>
      <div
        ref={overlay}
        data-testid="install-panel"
        data-phase={phase}
        data-stage={progress.stage}
        onClick={onBackdrop}
        className={classNames(OVERLAY_BACKDROP, OVERLAY_LAYER.installPanel, "flex items-center justify-center p-4 sm:p-6")}
      >
        <div
          ref={toastClearance}
          role="dialog"
          aria-modal="true"
          aria-labelledby={titleId}
          className="flex max-h-full w-full max-w-3xl flex-col overflow-hidden rounded-2xl border border-white/10 bg-background-dark shadow-panel"
        >
          <div className="flex items-start gap-4 border-b border-white/10 px-6 py-5">
            <div className="min-w-0 flex-1">
              <h2 id={titleId} data-testid="install-title" className="text-lg font-semibold text-white">
                {title}
              </h2>
              <p data-testid="install-subtitle" className="mt-1 truncate text-sm text-slate-400">
                {installPanelSubtitle(entry, reply)}
              </p>
            </div>
            <DialogCloseButton testId="install-close" onClick={close} disabled={canceling} className="h-9 w-9 shrink-0" />
          </div>
          <p
            role="status"
            aria-live="polite"
            data-testid="install-stage"
            data-stage={progress.stage}
            data-phase={phase}
            className="sr-only"
          >
            {progress.message}
          </p>
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-6 py-5">{body}</div>
        </div>
      </div>
      <ConfirmDialog
        open={confirmOpen && running}
        tone="danger"
        title={cancel.label}
        description={cancel.description}
        confirmLabel={cancel.label}
        cancelLabel="Keep installing"
        onCancel={() => setConfirmOpen(false)}
        onConfirm={() => {
          setConfirmOpen(false);
          props.onCancelInstall?.();
        }}
      />
    </>
  );
}

// ---- Wired to the store -------------------------------------------------------------

/**
 * The install panel wired to the store. Mount it once in the application frame;
 * it shows itself while the store's `isInstallProgressVisible` is set.
 */
export function InstallPanel() {
  const navigate = useNavigate();
  const open = appStore((state) => state.isInstallProgressVisible);
  const progress = appStore((state) => state.installProgress);
  const lastReply = appStore((state) => state.lastInstallResponse);
  const lastRequest = appStore((state) => state.lastInstallRequest);
  const cancelingId = appStore((state) => state.cancelingInstallPluginId);
  const plugins = appStore((state) => state.bootstrap?.plugins);
  const actions = appStore.getState();
  const { retryLastInstall } = useInstallPlugin();

  const pluginId = progress?.pluginId ?? null;
  const entry = pluginId ? plugins?.find((item) => item.id === pluginId) ?? null : null;
  const sourceUrl = installSourceUrl(entry, lastReply);
  const installerPath =
    lastReply?.canOpenInstallerManually === true ? textOrNull(lastReply.manualInstallerPath) : null;

  return (
    <InstallPanelView
      open={open}
      progress={progress}
      plugin={entry}
      lastReply={lastReply}
      lastRequest={lastRequest}
      canceling={pluginId !== null && cancelingId === pluginId}
      onClear={actions.clearInstallProgress}
      onHide={actions.hideInstallProgress}
      onCancelInstall={pluginId ? () => void appActions.cancelInstall(pluginId) : undefined}
      onRetry={() => void retryLastInstall()}
      onOpenLocation={(path) => void appActions.revealPath(path)}
      onOpenInstaller={installerPath ? () => void appActions.openLocalPath(installerPath) : undefined}
      onOpenSource={sourceUrl ? () => void appActions.openExternal(sourceUrl) : undefined}
      onViewPlugin={
        pluginId
          ? () => {
              actions.clearInstallProgress();
              navigate(`/plugin/${encodeURIComponent(pluginId)}`);
            }
          : undefined
      }
    />
  );
}
