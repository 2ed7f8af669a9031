import { useEffect, useId, useState, type MouseEvent, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { CircleCheck, ExternalLink, FolderOpen, Info, PlayCircle, ShieldCheck, TriangleAlert, X } from "lucide-react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { CopyablePath } from "../../components/CopyablePath";
import { InstalledLocationsCard } from "../../components/InstalledLocationsCard";
import { OVERLAY_BACKDROP, OVERLAY_LAYER } from "../../components/overlayLayers";
import { useToastClearance } from "../../components/toastPlacement";
import {
  installLocations,
  isThemeEntry,
  primaryEntryLocations,
  primaryInstallLocation,
  themeFormat,
} from "../../lib/catalogRules";
import { classNames } from "../../lib/classNames";
import type { InstallResponse, PluginCatalogEntry } from "../../lib/types";
import { appStore } from "../../store/appStore";
import type { InstallProgressRecord, LastInstallRequest } from "../../store/installProgress";
import { InstallErrorCard } from "./InstallErrorCard";
import { InstallStepper } from "./InstallStepper";
import {
  CANCELED_SENTENCE,
  cancelTexts,
  copyableLogs,
  formatPercent,
  installPanelSubtitle,
  installPanelTitle,
  installPhase,
  installSourceUrl,
  isFollowUpNeeded,
  isInstallRunning,
  isScriptInstall,
  progressBarWidth,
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

type BoxTone = "success" | "warning" | "info";

const BOX_CLASSES: Record<BoxTone, string> = {
  success: "border-emerald-500/30 bg-emerald-500/10",
  warning: "border-amber-500/30 bg-amber-500/10",
  info: "border-primary/30 bg-primary/10",
};

const BOX_ICONS: Record<BoxTone, { icon: typeof CircleCheck; colour: string }> = {
  success: { icon: CircleCheck, colour: "text-emerald-400" },
  warning: { icon: TriangleAlert, colour: "text-amber-400" },
  info: { icon: Info, colour: "text-primary" },
};

function OutcomeBox({ tone, testId, children }: { tone: BoxTone; testId?: string; children: ReactNode }) {
  const { icon: Icon, colour } = BOX_ICONS[tone];
  return (
    <div data-testid={testId} data-tone={tone} className={classNames("flex gap-3 rounded-xl border p-4", BOX_CLASSES[tone])}>
      <Icon className={classNames("mt-0.5 h-5 w-5 shrink-0", colour)} aria-hidden="true" />
      <div className="min-w-0 flex-1 space-y-1 break-words text-sm text-slate-300">{children}</div>
    </div>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap items-center justify-end gap-3 pt-1">{children}</div>;
}

function SectionCard({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} className="rounded-2xl border border-white/10 bg-white/[0.03] p-5">
      <h3 className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">{title}</h3>
      <div className="mt-3 space-y-3">{children}</div>
    </section>
  );
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard?.writeText(text);
  } catch {
    // Nothing to report: the logs stay on screen to copy by hand.
  }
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
  const pluginId = progress?.pluginId ?? null;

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
  const theme = Boolean(entry && isThemeEntry(entry));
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

  const closeButton = (
    <Button variant="secondary" onClick={close} disabled={canceling} data-testid="install-close-action">
      Close
    </Button>
  );
  const viewPluginButton = props.onViewPlugin ? (
    <Button variant="secondary" onClick={props.onViewPlugin}>
      View Plugin Details
    </Button>
  ) : null;
  const sourceButton = (label: string) =>
    props.onOpenSource ? (
      <Button variant="outline" onClick={props.onOpenSource}>
        <ExternalLink className="h-4 w-4" aria-hidden="true" />
        {label}
      </Button>
    ) : null;

  const installedRecord = reply?.installedPlugin ?? null;
  const primaryLocation = primaryInstallLocation(entry, installedRecord);
  const openLocationButton =
    primaryLocation && props.onOpenLocation ? (
      <Button variant="primary" onClick={() => props.onOpenLocation?.(primaryLocation.path)}>
        <FolderOpen className="h-4 w-4" aria-hidden="true" />
        {primaryLocation.openLabel}
      </Button>
    ) : null;

  let body: ReactNode;
  if (phase === "success" && isScriptInstall(entry, reply)) {
    const filePath =
      installedRecord?.sourceType === "script" ? textOrNull(reply?.downloadPath) ?? textOrNull(installedRecord.downloadPath) : null;
    body = (
      <>
        <OutcomeBox tone="success" testId="install-outcome">
          <p>The script was copied to your OBS scripts directory.</p>
          <p>
            {"In OBS: "}
            <strong className="font-semibold text-white">Tools → Scripts → + → select the file</strong>
            {"."}
          </p>
        </OutcomeBox>
        {installedRecord?.sourceType === "script" ? (
          <SectionCard title="Installed file path" testId="install-script-path">
            {filePath ? <CopyablePath value={filePath} /> : null}
          </SectionCard>
        ) : null}
        <Actions>
          {openLocationButton}
          {viewPluginButton}
          {closeButton}
        </Actions>
      </>
    );
  } else if (phase === "success") {
    const followUp = isFollowUpNeeded(reply);
    const locations = installLocations(entry, installedRecord);
    const locationsDescription = theme
      ? themeFormat(installedRecord) === "legacy-qss"
        ? "Installed as an OBS theme package in your OBS themes folder. This package uses the legacy .qss theme format."
        : "Installed as an OBS theme package in your OBS themes folder."
      : "These are the tracked install locations for the completed install.";
    const followupSteps = entry?.obsFollowupSteps ?? [];
    const entryFiles = primaryEntryLocations(entry, installedRecord);
    body = (
      <>
        <OutcomeBox tone={followUp ? "warning" : "success"} testId="install-outcome">
          <p className="font-semibold text-white">{textOrNull(reply?.message) ?? "The install completed successfully."}</p>
          {textOrNull(progress.detail) ?? textOrNull(progress.message) ? (
            <p>{textOrNull(progress.detail) ?? progress.message}</p>
          ) : null}
        </OutcomeBox>
        {locations.length > 0 ? (
          <InstalledLocationsCard
            title="Installed location"
            description={locationsDescription}
            locations={locations}
            onOpen={props.onOpenLocation}
          />
        ) : null}
        {followupSteps.length > 0 || entryFiles.length > 0 ? (
          <SectionCard title="OBS setup steps" testId="install-setup-steps">
            {followupSteps.length > 0 ? (
              <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-300">
                {followupSteps.map((step, index) => (
                  <li key={`${index}-${step}`}>{step}</li>
                ))}
              </ol>
            ) : null}
            {entryFiles.map((file) => (
              <div key={file.role} className="space-y-2">
                <p className="text-sm font-medium text-white">{file.label}</p>
                <CopyablePath value={file.absolutePath} displayValue={file.absolutePath} />
                <CopyablePath value={file.fileUrl} copyLabel="file URL" />
              </div>
            ))}
          </SectionCard>
        ) : null}
        <Actions>
          {openLocationButton}
          {viewPluginButton}
          {closeButton}
        </Actions>
      </>
    );
  } else if (phase === "failed") {
    const logs = copyableLogs(progress);
    body = (
      <InstallErrorCard
        pluginName={entry?.name}
        message={progress.message}
        logs={textOrNull(progress.detail) ?? textOrNull(progress.message)}
        onRetry={props.onRetry}
        onCopyLogs={logs ? () => void copyText(logs) : undefined}
        onReportIssue={props.onOpenSource}
      />
    );
  } else if (phase === "cancelled") {
    const detail = textOrNull(progress.detail);
    body = (
      <>
        <OutcomeBox tone="warning" testId="install-outcome">
          <p className="font-semibold text-white">Download canceled</p>
          <p>{CANCELED_SENTENCE}</p>
          {detail && detail !== CANCELED_SENTENCE ? <p>{detail}</p> : null}
        </OutcomeBox>
        <Actions>
          {viewPluginButton}
          {closeButton}
        </Actions>
      </>
    );
  } else if (phase === "review") {
    const plan = reply?.reviewPlan ?? null;
    const summary = textOrNull(plan?.summary) ?? textOrNull(progress.detail) ?? textOrNull(progress.message);
    body = (
      <>
        <OutcomeBox tone="warning" testId="install-outcome">
          <p className="font-semibold text-white">
            {theme ? "This archive looks like an OBS theme package and needs review." : "The package needs review."}
          </p>
          {summary ? <p>{summary}</p> : null}
        </OutcomeBox>
        {plan && plan.items.length > 0 ? <ReviewPlanItems items={plan.items} /> : null}
        <Actions>
          {sourceButton("Open Source Page")}
          {viewPluginButton}
          {closeButton}
        </Actions>
      </>
    );
  } else if (phase === "manual") {
    const detail = textOrNull(progress.detail) ?? textOrNull(progress.message);
    body = (
      <>
        <OutcomeBox tone="info" testId="install-outcome">
          <p className="font-semibold text-white">
            {reply?.installerStarted ? "The installer is running outside the app." : "The installer is ready to open manually."}
          </p>
          {detail ? <p>{detail}</p> : null}
        </OutcomeBox>
        <Actions>
          {props.onOpenInstaller ? (
            <Button variant="primary" onClick={props.onOpenInstaller}>
              <PlayCircle className="h-4 w-4" aria-hidden="true" />
              Open installer manually
            </Button>
          ) : null}
          {sourceButton("View Source Page")}
          {viewPluginButton}
          {closeButton}
        </Actions>
      </>
    );
  } else {
    const detail = textOrNull(progress.detail);
    const width = progressBarWidth(progress, false);
    body = (
      <>
        <div className="rounded-xl border border-white/10 bg-white/[0.02] p-4">
          <p className="text-sm font-semibold text-white">{progress.message}</p>
          {detail ? <p className="mt-1 break-words text-sm text-slate-400">{detail}</p> : null}
        </div>
        <InstallStepper stage={progress.stage} />
        <div>
          <div className="flex items-center justify-between text-[13px]">
            <span className="text-slate-400">Progress</span>
            <span data-testid="install-percent" className="font-semibold text-white">
              {formatPercent(progress.progress)}
            </span>
          </div>
          <div className="mt-2 h-2 w-full overflow-hidden rounded-full bg-white/10">
            <div className="h-full rounded-full bg-primary transition-all" style={{ width: `${Math.max(0, Math.min(100, width))}%` }} />
          </div>
        </div>
        <div className="flex flex-wrap items-center justify-between gap-3">
          <Badge tone="success">
            <ShieldCheck className="h-3.5 w-3.5" aria-hidden="true" />
            Safe install workflow
          </Badge>
          {running && props.onCancelInstall ? (
            <Button
              variant="outline"
              onClick={() => setConfirmOpen(true)}
              disabled={canceling}
              data-testid="install-cancel"
            >
              {canceling ? "Canceling…" : cancel.label}
            </Button>
          ) : null}
        </div>
      </>
    );
  }

  return (
    <>
      <div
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
          <header className="flex items-start gap-4 border-b border-white/10 px-6 py-5">
            <div className="min-w-0 flex-1">
              <h2 id={titleId} data-testid="install-title" className="text-lg font-semibold text-white">
                {title}
              </h2>
              <p data-testid="install-subtitle" className="mt-1 truncate text-sm text-slate-400">
                {installPanelSubtitle(entry, reply)}
              </p>
            </div>
            <button
              type="button"
              aria-label="Close"
              data-testid="install-close"
              onClick={close}
              disabled={canceling}
              className="ui-button-ghost inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg disabled:cursor-not-allowed"
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </button>
          </header>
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

function ReviewPlanItems({ items }: { items: NonNullable<InstallResponse["reviewPlan"]>["items"] }) {
  return (
    <SectionCard title="Proposed files" testId="install-review-items">
      <ul className="space-y-2">
        {items.map((item, index) => (
          <li
            key={`${index}-${item.sourcePath}`}
            className="rounded-xl border border-white/10 bg-white/[0.02] p-3 text-[13px] text-slate-300"
          >
            <p className="break-all font-mono text-[12px] text-white">{item.sourcePath}</p>
            <p className="break-all font-mono text-[12px] text-slate-400">{`→ ${item.proposedDestination}`}</p>
            {textOrNull(item.reason) ? <p className="mt-1 break-words">{item.reason}</p> : null}
          </li>
        ))}
      </ul>
    </SectionCard>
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
      onCancelInstall={pluginId ? () => void actions.cancelInstall(pluginId) : undefined}
      onRetry={() => void actions.retryLastInstall()}
      onOpenLocation={(path) => void actions.revealPath(path)}
      onOpenInstaller={installerPath ? () => void actions.openLocalPath(installerPath) : undefined}
      onOpenSource={sourceUrl ? () => void actions.openExternal(sourceUrl) : undefined}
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
