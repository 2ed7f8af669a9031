import type { MouseEvent } from "react";
import { CircleCheck, LoaderCircle, TriangleAlert, X } from "lucide-react";
import { classNames } from "../../lib/classNames";
import type { InstallResponse } from "../../lib/types";
import { appStore, type InstallProgressRecord, type LastInstallRequest } from "../../store";
import {
  installStatusSummary,
  isEndedWithoutEvent,
  isInstallProgressTerminal,
  progressBarWidth,
  type InstallTone,
} from "./installRules";

const BAR_COLOURS: Record<InstallTone, string> = {
  success: "bg-emerald-500",
  danger: "bg-red-500",
  warning: "bg-amber-500",
  active: "bg-primary",
};

const ICON_COLOURS: Record<InstallTone, string> = {
  success: "text-emerald-400",
  danger: "text-red-400",
  warning: "text-amber-400",
  active: "text-primary",
};

export interface InstallStatusBannerProps {
  /** The catalog entry's name, else the record's plugin id. */
  pluginName: string;
  progress: InstallProgressRecord;
  lastReply: InstallResponse | null;
  lastRequest?: LastInstallRequest | null;
  onOpenDetails: () => void;
  /** Wired only once the install has ended. */
  onDismiss?: () => void;
}

/** The strip under the header that follows the install on show until it is dismissed. */
export function InstallStatusBanner({
  pluginName,
  progress,
  lastReply,
  lastRequest,
  onOpenDetails,
  onDismiss,
}: InstallStatusBannerProps) {
  const summary = installStatusSummary(pluginName, progress, lastReply);
  const terminal = isInstallProgressTerminal(progress) || isEndedWithoutEvent(progress, lastReply, lastRequest);
  const Icon = summary.tone === "success" ? CircleCheck : summary.tone === "active" ? LoaderCircle : TriangleAlert;

  const dismiss = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onDismiss?.();
  };

  // A click anywhere on the strip opens the details; by keyboard its main
  // part is the button that does it, and the dismiss button sits beside it.
  return (
    <div
      data-testid="install-banner"
      data-tone={summary.tone}
      data-stage={progress.stage}
      onClick={onOpenDetails}
      className="group relative cursor-pointer rounded-2xl border border-white/10 bg-white/[0.03] px-4 py-3 shadow-panel transition-colors hover:bg-white/[0.05]"
    >
      <div className="flex items-start gap-3">
        <Icon
          aria-hidden="true"
          className={classNames(
            "mt-0.5 h-5 w-5 shrink-0",
            ICON_COLOURS[summary.tone],
            summary.tone === "active" && "animate-spin",
          )}
        />
        <button
          type="button"
          data-testid="install-banner-open"
          className="block min-w-0 flex-1 rounded-lg text-left outline-none focus-visible:ring-2 focus-visible:ring-primary/40"
        >
          <span className="flex flex-wrap items-baseline justify-between gap-x-3 gap-y-1">
            <span dir="auto" className="min-w-0 truncate text-sm font-semibold text-white">
              {summary.label}
            </span>
            <span data-testid="install-banner-percent" className="text-[12px] font-semibold text-slate-300">
              {summary.percentLabel}
            </span>
          </span>
          <span data-testid="install-banner-status" className="mt-0.5 block text-[13px] text-slate-300">
            {summary.statusLine}
          </span>
          <span className="mt-2 block h-1.5 w-full overflow-hidden rounded-full bg-slate-500/30">
            <span
              className={classNames("block h-full rounded-full transition-all", BAR_COLOURS[summary.tone])}
              style={{ width: `${progressBarWidth(progress, terminal)}%` }}
            />
          </span>
          {summary.detail ? (
            <span className="mt-2 block break-words text-[12px] text-slate-400">{summary.detail}</span>
          ) : null}
          <span data-testid="install-banner-footer" className="mt-1 block text-[12px] text-slate-500">
            {"Click to "}
            {terminal ? "review details" : "reopen progress"}
          </span>
        </button>
        {onDismiss ? (
          <button
            type="button"
            title="Dismiss install status"
            aria-label="Dismiss install status"
            data-testid="install-banner-dismiss"
            onClick={dismiss}
            className="ui-button-ghost inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-lg"
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        ) : null}
      </div>
    </div>
  );
}

/** The banner wired to the store; renders nothing while no progress record is held. */
export function InstallBanner() {
  const progress = appStore((state) => state.installProgress);
  const lastReply = appStore((state) => state.lastInstallResponse);
  const lastRequest = appStore((state) => state.lastInstallRequest);
  const plugins = appStore((state) => state.bootstrap?.plugins);
  if (!progress) {
    return null;
  }
  const entry = plugins?.find((item) => item.id === progress.pluginId);
  const terminal = isInstallProgressTerminal(progress) || isEndedWithoutEvent(progress, lastReply, lastRequest);
  const { showInstallProgress, clearInstallProgress } = appStore.getState();
  return (
    <InstallStatusBanner
      pluginName={entry?.name || progress.pluginId}
      progress={progress}
      lastReply={lastReply}
      lastRequest={lastRequest}
      onOpenDetails={showInstallProgress}
      onDismiss={terminal ? clearInstallProgress : undefined}
    />
  );
}
